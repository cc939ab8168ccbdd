// The paths of crushBlock, one per instruction set; see crush_kernel_paths.h.
#pragma once

#include "crush_kernel.h"

#include <cstddef>
#include <cstdint>

namespace quarn {
namespace detail {

// Whether an output starts less than four frames after an input, at any
// byte (0 < o - x < 16): then a frame's output is a later frame's input
// within one group of four, which a vector path reads at once before it
// writes the group, while the portable path writes each frame before it
// reads the next. Any other layout gives the same bits both ways: an output
// on an input exactly, or behind it, is read before it is written in both;
// one a group or more ahead is written before it is read in both. Null
// pointers are never ahead of each other, nor of real buffers.
inline bool aheadOfInput(const void* o0, const void* o1, const void* x0, const void* x1) noexcept {
    const auto ahead = [](const void* o, const void* x) {
        const auto d = reinterpret_cast<std::uintptr_t>(o) - reinterpret_cast<std::uintptr_t>(x);
        return d - 1 < 15;
    };
    return ahead(o0, x0) || ahead(o0, x1) || ahead(o1, x0) || ahead(o1, x1);
}

// The usual block's four channels: two inputs and two outputs, none null.
struct UsualChannels {
    const float* x0;
    const float* x1;
    float* o0;
    float* o1;
};

// Whether the block is the usual one that the vector paths run in one
// piece: two inputs, two outputs, none null, and no output a few frames
// ahead of an input. Its channels in `c` then.
__attribute__((always_inline)) inline bool usualChannels(const CrushBuffers& buffers, UsualChannels& c) noexcept {
    float* const* const ins = buffers.inputs;
    float* const* const outs = buffers.outputs;
    if (buffers.numInputs < 2 || buffers.numOutputs < 2 || ins == nullptr || outs == nullptr) return false;
    const float* const x0 = ins[0];
    const float* const x1 = ins[1];
    float* const o0 = outs[0];
    float* const o1 = outs[1];
    if (x0 == nullptr || x1 == nullptr || o0 == nullptr || o1 == nullptr || aheadOfInput(o0, o1, x0, x1)) {
        return false;
    }
    c = {x0, x1, o0, o1};
    return true;
}

// The block's channels as a vector path takes them (at most two, missing
// ones null, in `in` and `out`); false when an output lies just ahead of an
// input (aheadOfInput): such a block is left to a scalar path.
inline bool vectorChannels(const CrushBuffers& buffers, std::int32_t channels, const float* (&in)[2],
                           float* (&out)[2]) noexcept {
    for (std::int32_t k = 0; k < channels; ++k) {
        if (buffers.inputs != nullptr && buffers.numInputs > k) in[k] = buffers.inputs[k];
        out[k] = buffers.outputs != nullptr ? buffers.outputs[k] : nullptr;
    }
    return !aheadOfInput(out[0], out[1], in[0], in[1]);
}

// The end of every path: a state poisoned by an infinite or NaN input starts clean.
inline void settle(CrushState& state) noexcept {
    if (!state.finite()) state = CrushState{};
}

// The signal path, written once for the scalar paths: Math supplies fma and
// round (std::fma and std::round, or exact stand-ins for them). Always
// inlined, so that each path's function is compiled for its own instruction set.
template <class Math>
__attribute__((always_inline)) inline void crushLoop(const CrushSettings& settings,
                                                     CrushState& state,
                                                     const CrushBuffers& buffers,
                                                     std::int32_t frames) {
    const float f = settings.factor;
    const float s = settings.steps;
    const float c = settings.coeff;
    const float m = settings.wet;
    const float d = settings.dry;
    const std::int32_t channels = buffers.numOutputs >= 2 ? 2 : (buffers.numOutputs >= 1 ? 1 : 0);

    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    for (std::int32_t k = 0; k < channels; ++k) {
        if (buffers.inputs != nullptr && buffers.numInputs > k) in[k] = buffers.inputs[k];
        out[k] = buffers.outputs != nullptr ? buffers.outputs[k] : nullptr;
    }

    // A null output pointer for a processed channel is not written, but the
    // channel's state still runs on, so it stays in step with the other channel.
    // Both inputs of a frame are read before either output of it is written:
    // a host may pass one buffer as both inputs, or as an input and the other
    // channel's output.
    float phase = state.phase;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float u = phase + 1.0f;
        const bool capture = u >= f;
        phase = capture ? u - f : u;
        float frame[2] = {0.0f, 0.0f};
        for (std::int32_t k = 0; k < channels; ++k) {
            if (in[k] != nullptr) frame[k] = in[k][i];
        }
        for (std::int32_t k = 0; k < channels; ++k) {
            const float x = frame[k];
            if (capture) state.held[k] = Math::round(s * x) / s;
            const float difference = state.held[k] - state.filter[k];
            float y = Math::fma(c, difference, state.filter[k]);
            if (__builtin_fabsf(y) < 1e-20f) y = 0.0f;
            state.filter[k] = y;
            if (out[k] != nullptr) out[k][i] = Math::fma(x, d, m * y);
        }
    }
    state.phase = phase;
    settle(state);
}

using CrushBlockFn = void (*)(const CrushSettings&, CrushState&, const CrushBuffers&,
                              std::int32_t);
using RoundFn = void (*)(const float*, float*, std::size_t);

void crushBlockPortable(const CrushSettings& settings, CrushState& state,
                        const CrushBuffers& buffers, std::int32_t frames);
void roundPortable(const float* in, float* out, std::size_t count);

#if defined(__x86_64__)
bool x86FmaSupported();
void crushBlockX86Fma(const CrushSettings& settings, CrushState& state,
                      const CrushBuffers& buffers, std::int32_t frames);
void roundX86Fma(const float* in, float* out, std::size_t count);
void crushSegmentsX86Fma(const CrushSegment* segments, std::int32_t count, CrushState& state,
                         const CrushBuffers& buffers);
#endif
// crushSegments by crushBlock on each segment (crush_kernel.cpp).
void crushSegmentsEach(const CrushSegment* segments, std::int32_t count, CrushState& state,
                       const CrushBuffers& buffers);

#if defined(__arm__)
bool armVfpv4Supported();
void crushBlockArmVfpv4(const CrushSettings& settings, CrushState& state,
                        const CrushBuffers& buffers, std::int32_t frames);
void roundArmVfpv4(const float* in, float* out, std::size_t count);
bool armNeonSupported();
// The baseline (VFPv3-D16): std::fma mostly without the library call.
void crushBlockArmVfpv3(const CrushSettings& settings, CrushState& state,
                        const CrushBuffers& buffers, std::int32_t frames);
void roundArmVfpv3(const float* in, float* out, std::size_t count);
bool fmaOnArmVfpv3ForTesting(const float* a, const float* b, const float* c, float* out,
                             std::size_t count);
#endif

#if defined(__aarch64__) || defined(__arm__)
// Advanced SIMD on arm64, NEON with VFPv4 on 32-bit ARM (crush_kernel_neon.cpp).
void crushBlockNeon(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                    std::int32_t frames);
void roundNeon(const float* in, float* out, std::size_t count);
void crushSegmentsNeon(const CrushSegment* segments, std::int32_t count, CrushState& state,
                       const CrushBuffers& buffers);
#endif

}  // namespace detail
}  // namespace quarn
