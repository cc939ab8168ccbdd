// The crusher's signal path, free of any framework type.
#pragma once

#include <cstdint>

namespace quarn {

// Block constants, derived once per block from the plain parameter values.
struct CrushSettings {
    float factor;     // f: down-sampling factor in frames, 1 to 64
    float steps;      // s: quantizer steps per unit of amplitude, 2^(bits - 1)
    float coeff;      // c: low-pass coefficient, 0.02 to 1
    float wet;        // m: wet gain, 0 to 1
    float dry;        // d: dry gain, 1 - m
};

CrushSettings crushSettings(float bits, float downsample, float tone, float mix);

// Each setting from its own parameter, as crushSettings works it out (so
// that a change of one parameter derives only its own).
namespace settings {
inline float limited(float v, float lo, float hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}
float steps(float bits);  // the one with an exponential, out of line
inline float factor(float downsample) { return limited(downsample, 1.0f, 64.0f); }
inline float coeff(float tone) {
    const float t = limited(tone * 0.01f, 0.0f, 1.0f);
    return limited(t * t, 0.02f, 1.0f);
}
inline float wet(float mix) { return limited(mix * 0.01f, 0.0f, 1.0f); }
}  // namespace settings

struct CrushState {
    float held[2] = {0.0f, 0.0f};
    float filter[2] = {0.0f, 0.0f};
    float phase = 0.0f;

    // Whether no value is infinite or NaN. x - x is +0 for every finite x
    // and NaN for infinities and NaN, and a NaN carries through the sum.
    bool finite() const {
        const float z = (held[0] - held[0]) + (held[1] - held[1]) + (filter[0] - filter[0]) +
                        (filter[1] - filter[1]) + (phase - phase);
        return z == z;
    }
};

struct CrushBuffers {
    float* const* inputs;   // may be null, as may single channels
    float* const* outputs;  // null or numOutputs entries; null entries are not written
    std::int32_t numInputs;
    std::int32_t numOutputs;
};

// Processes `frames` frames (none when below 1) of up to two channels, on the
// fastest path that the processor supports (chosen at the first call; see
// crush_kernel_paths.h). Every path gives the same bits. Allocates nothing.
// A state that the block leaves infinite or NaN (from such an input) starts
// clean: it would poison the filter for good.
void crushBlock(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                std::int32_t frames);

// One stretch of a block under its own settings.
struct CrushSegment {
    CrushSettings settings;
    std::int32_t frames;
};

// The block as `count` consecutive segments, each under its own settings:
// the same bits as crushBlock on each in turn with the buffers moved on by
// the frames before it, with the state carried from one to the next but set
// up once. Allocates nothing.
void crushSegments(const CrushSegment* segments, std::int32_t count, CrushState& state,
                   const CrushBuffers& buffers);

}  // namespace quarn
