// Small helpers for driving one QUARNCrush instance through its processing cycle.
#pragma once

#include "quarn_crush.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace crushtest {

// One block of stereo audio, channel 0 and channel 1.
struct Stereo {
    std::vector<float> ch[2];

    Stereo() = default;
    explicit Stereo(std::size_t frames, float value = 0.0f) {
        ch[0].assign(frames, value);
        ch[1].assign(frames, value);
    }
    std::size_t frames() const { return ch[0].size(); }
};

inline std::uint32_t bitsOf(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Deterministic noise in [-1, 1), exact floats (multiples of 2^-23).
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> out(frames);
    std::uint32_t x = seed != 0 ? seed : 1u;
    for (float& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<float>(static_cast<std::int32_t>(x >> 8) - (1 << 23)) * (1.0f / 8388608.0f);
    }
    return out;
}

inline Stereo noiseBlock(std::size_t frames, std::uint32_t seed) {
    Stereo s;
    s.ch[0] = noise(frames, seed);
    s.ch[1] = noise(frames, seed * 2654435761u + 7u);
    return s;
}

// Concatenation of blocks, channel by channel.
inline Stereo join(const std::vector<Stereo>& blocks) {
    Stereo all;
    for (const Stereo& b : blocks) {
        for (int k = 0; k < 2; ++k) all.ch[k].insert(all.ch[k].end(), b.ch[k].begin(), b.ch[k].end());
    }
    return all;
}

inline Stereo slice(const Stereo& s, std::size_t begin, std::size_t count) {
    Stereo out;
    for (int k = 0; k < 2; ++k) {
        out.ch[k].assign(s.ch[k].begin() + static_cast<std::ptrdiff_t>(begin),
                         s.ch[k].begin() + static_cast<std::ptrdiff_t>(begin + count));
    }
    return out;
}

// Bit-for-bit equality of two sample vectors (NaN included, -0 != +0).
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

inline bool sameBits(const Stereo& a, const Stereo& b) {
    return sameBits(a.ch[0], b.ch[0]) && sameBits(a.ch[1], b.ch[1]);
}

// One instance, driven through Plugin::processBlock with plain parameter values.
struct Rig {
    quarn::QUARNCrush fx;

    void set(float bits, float downsample, float tone, float mix) {
        fx.setParameterPlain(quarn::QUARNCrush::kBits, bits);
        fx.setParameterPlain(quarn::QUARNCrush::kDownsample, downsample);
        fx.setParameterPlain(quarn::QUARNCrush::kTone, tone);
        fx.setParameterPlain(quarn::QUARNCrush::kMix, mix);
    }

    // Separate output buffers.
    Stereo run(const Stereo& in) {
        Stereo copy = in;
        Stereo out(in.frames(), 0.0f);
        float* inputs[2] = {copy.ch[0].data(), copy.ch[1].data()};
        float* outputs[2] = {out.ch[0].data(), out.ch[1].data()};
        fx.processBlock(inputs, outputs, static_cast<std::int32_t>(in.frames()));
        return out;
    }

    // The same signal in blocks of `blockSize` frames (the last one may be shorter).
    Stereo runInBlocks(const Stereo& in, std::size_t blockSize) {
        std::vector<Stereo> outs;
        for (std::size_t at = 0; at < in.frames(); at += blockSize) {
            const std::size_t n = in.frames() - at < blockSize ? in.frames() - at : blockSize;
            outs.push_back(run(slice(in, at, n)));
        }
        return join(outs);
    }
};

}  // namespace crushtest
