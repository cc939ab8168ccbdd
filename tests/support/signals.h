// Test signals: one deterministic noise generator and stereo blocks built from it.
#pragma once

#include "bits.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Deterministic noise in [-1, 1): exact floats (multiples of 2^-23), the same
// on every target.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> out(frames);
    // The shifts and xors below turn zero into zero for good, so seed 0 is replaced; seeds 0 and 1
    // give the same noise.
    std::uint32_t x = seed != 0 ? seed : 1u;
    for (float& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits, 0 to 16777215, are centred and scaled, and a float holds 24 bits
        // without rounding: 0 gives -1.0, 8388608 gives 0.0 and 12582912 gives 0.5.
        v = static_cast<float>(static_cast<std::int32_t>(x >> 8) - (1 << 23)) * (1.0f / 8388608.0f);
    }
    return out;
}

// Two channels of equal length.
struct Stereo {
    std::vector<float> ch[2];

    Stereo() = default;
    explicit Stereo(std::size_t frames, float value = 0.0f) {
        ch[0].assign(frames, value);
        ch[1].assign(frames, value);
    }
    std::size_t frames() const { return ch[0].size(); }
    bool operator==(const Stereo& other) const {
        return sameBits(ch[0], other.ch[0]) && sameBits(ch[1], other.ch[1]);
    }
    bool operator!=(const Stereo& other) const { return !(*this == other); }
};

inline Stereo noiseBlock(std::size_t frames, std::uint32_t seed) {
    Stereo s;
    s.ch[0] = noise(frames, seed);
    // The second seed is computed from the first modulo 2^32, so one seed reproduces both
    // channels.
    s.ch[1] = noise(frames, seed * 2654435761u + 7u);
    return s;
}

inline Stereo slice(const Stereo& s, std::size_t begin, std::size_t count) {
    Stereo out;
    for (int k = 0; k < 2; ++k) {
        // Nothing is clamped: begin + count must not exceed frames().
        out.ch[k].assign(s.ch[k].begin() + static_cast<std::ptrdiff_t>(begin),
                         s.ch[k].begin() + static_cast<std::ptrdiff_t>(begin + count));
    }
    return out;
}

inline void append(Stereo& to, const Stereo& block) {
    // The block must be a different object from the target, since a vector cannot insert a range
    // of itself.
    for (int k = 0; k < 2; ++k) to.ch[k].insert(to.ch[k].end(), block.ch[k].begin(), block.ch[k].end());
}

}  // namespace testsupport
