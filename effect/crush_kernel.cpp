#include "crush_kernel.h"

#include <cmath>

namespace quarn {
namespace {

float limit(float v, float lo, float hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

}  // namespace

CrushSettings crushSettings(float bits, float downsample, float tone, float mix) {
    CrushSettings s{};
    const float b = limit(bits, 1.0f, 16.0f);
    s.factor = limit(downsample, 1.0f, 64.0f);
    const float t = limit(tone * 0.01f, 0.0f, 1.0f);
    s.wet = limit(mix * 0.01f, 0.0f, 1.0f);
    s.steps = std::exp2(b) * 0.5f;
    s.coeff = limit(t * t, 0.02f, 1.0f);
    s.dry = 1.0f - s.wet;
    return s;
}

bool CrushState::finite() const {
    return std::isfinite(held[0]) && std::isfinite(held[1]) && std::isfinite(filter[0]) &&
           std::isfinite(filter[1]) && std::isfinite(phase);
}

// A null output pointer for a processed channel is not written, but the
// channel's state still runs on, so it stays in step with the other channel.
void crushBlock(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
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

    float phase = state.phase;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float u = phase + 1.0f;
        const bool capture = u >= f;
        phase = capture ? u - f : u;
        for (std::int32_t k = 0; k < channels; ++k) {
            const float x = in[k] != nullptr ? in[k][i] : 0.0f;
            if (capture) state.held[k] = std::round(s * x) / s;
            const float difference = state.held[k] - state.filter[k];
            float y = std::fma(c, difference, state.filter[k]);
            if (std::fabs(y) < 1e-20f) y = 0.0f;
            state.filter[k] = y;
            if (out[k] != nullptr) out[k][i] = std::fma(x, d, m * y);
        }
    }
    state.phase = phase;
}

}  // namespace quarn
