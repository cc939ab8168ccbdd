// A fixed script of signals, settings and block layouts for comparing the
// signal paths: huge and tiny values, signed zeros, exact halves for the
// rounding, fractional settings, a factor lowered at a high phase, decays to
// the exact zero of the snap (one channel at a time, too), infinities and
// NaN, in-place processing, absent inputs, and block sizes around the
// internal group and chunk sizes of the vector path.
#pragma once

#include "bits.h"
#include "crush_kernel.h"
#include "fp_environment.h"
#include "quarn_crush.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pathtest {

using testsupport::bitsOf;
using testsupport::floatOf;

enum class Signal {
    Noise,           // white, amplitude 0.9
    Loud,            // white, amplitude 8
    Huge,            // noise mixed with values up to the largest float
    Tiny,            // subnormals and values down to 1e-38, and signed zeros
    Halves,          // (k + 0.5) / s: exact halves after scaling, for whole bit depths
    NegativeZero,    // -0.0 throughout
    Silence,         // +0.0 throughout
    LoudThenSilent,  // 300 frames of loud noise, then silence
    Impulses,        // 1 every 97 frames, else 0
    WithInfinity,    // noise with +inf at frame 100
    WithNaN,         // noise with a negative NaN with a payload at frame 50
};

enum class Layout { Separate, InPlace, NoInputs };

struct Segment {
    const char* what;
    int program;     // selected first; -1: none
    float plain[4];  // bits, downsample, tone, mix; NaN keeps the value
    Signal left;
    Signal right;
    std::int32_t frames;
    std::int32_t block;  // the last block of a segment may be shorter
    Layout layout;
};

constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();

// clang-format off
const Segment kScript[] = {
    {"program 0",                        0, {kKeep, kKeep, kKeep, kKeep},    Signal::Noise,          Signal::Noise,          2048, 128,  Layout::Separate},
    {"fractional bits and factor",      -1, {12.3f, 3.7f, 15.0f, 100.0f},    Signal::Noise,          Signal::Loud,           3001, 7,    Layout::Separate},
    {"halves at 8 bits",                -1, {8.0f, 1.0f, 100.0f, 100.0f},    Signal::Halves,         Signal::Halves,         1024, 256,  Layout::Separate},
    {"halves at 1 bit",                 -1, {1.0f, 1.0f, 100.0f, 100.0f},    Signal::Halves,         Signal::Halves,         600,  5,    Layout::Separate},
    {"halves at 16 bits, mix 50",       -1, {16.0f, 1.0f, 50.0f, 50.0f},     Signal::Halves,         Signal::Noise,          777,  64,   Layout::Separate},
    {"near-halves at 2.5 bits",         -1, {2.5f, 1.0f, 100.0f, 100.0f},    Signal::Halves,         Signal::Halves,         500,  257,  Layout::Separate},
    {"huge values",                     -1, {16.0f, 1.0f, 100.0f, 100.0f},   Signal::Huge,           Signal::Loud,           513,  255,  Layout::Separate},
    {"tiny values",                     -1, {16.0f, 1.0f, 0.0f, 100.0f},     Signal::Tiny,           Signal::Tiny,           1000, 100,  Layout::Separate},
    {"signed zeros",                    -1, {8.0f, 2.0f, 80.0f, 60.0f},      Signal::NegativeZero,   Signal::Silence,        300,  3,    Layout::Separate},
    {"factor 64 up to phase 50",        -1, {5.5f, 64.0f, 50.0f, 100.0f},    Signal::Noise,          Signal::Noise,          50,   50,   Layout::Separate},
    {"factor lowered to 1.5",           -1, {kKeep, 1.5f, kKeep, kKeep},     Signal::Noise,          Signal::Loud,           1000, 9,    Layout::Separate},
    {"factor 2.5, tone 10, mix 30",     -1, {10.0f, 2.5f, 10.0f, 30.0f},     Signal::Noise,          Signal::Impulses,       2000, 512,  Layout::Separate},
    {"both channels decay to zero",     -1, {8.0f, 1.0f, 10.0f, 100.0f},     Signal::LoudThenSilent, Signal::LoudThenSilent, 8192, 512,  Layout::Separate},
    {"left decays alone",               -1, {8.0f, 1.0f, 0.0f, 100.0f},      Signal::LoudThenSilent, Signal::Noise,          6000, 1000, Layout::Separate},
    {"right decays alone",              -1, {8.0f, 3.0f, 0.0f, 70.0f},       Signal::Noise,          Signal::LoudThenSilent, 6000, 256,  Layout::Separate},
    {"program 3",                        3, {kKeep, kKeep, kKeep, kKeep},    Signal::Noise,          Signal::Noise,          4096, 512,  Layout::Separate},
    {"in place",                        -1, {9.9f, 2.2f, 35.0f, 55.0f},      Signal::Noise,          Signal::Loud,           1500, 128,  Layout::InPlace},
    {"no inputs",                       -1, {kKeep, 3.0f, 20.0f, 100.0f},    Signal::Noise,          Signal::Noise,          2000, 333,  Layout::NoInputs},
    {"infinite input",                  -1, {10.0f, 1.0f, 60.0f, 50.0f},     Signal::WithInfinity,   Signal::Noise,          512,  128,  Layout::Separate},
    {"NaN input",                       -1, {10.0f, 2.0f, 60.0f, 50.0f},     Signal::Noise,          Signal::WithNaN,        512,  64,   Layout::Separate},
    {"mix 0",                           -1, {3.0f, 2.0f, 10.0f, 0.0f},       Signal::Noise,          Signal::Impulses,       2000, 4096, Layout::Separate},
    {"one frame per block",             -1, {7.5f, 1.25f, 90.0f, 75.0f},     Signal::Noise,          Signal::Loud,           300,  1,    Layout::Separate},
    {"program 4, long blocks",           4, {kKeep, kKeep, kKeep, kKeep},    Signal::Loud,           Signal::Noise,          8192, 4096, Layout::Separate},
};
// clang-format on

const float kLow[4] = {1.0f, 1.0f, 0.0f, 0.0f};
const float kHigh[4] = {16.0f, 64.0f, 100.0f, 100.0f};

inline float normalized(int param, float plain) {
    return (plain - kLow[param]) / (kHigh[param] - kLow[param]);
}

// Sample bits with every NaN made one: the sign and payload of a NaN are the
// processor's choice, not the effect's.
inline std::uint32_t comparable(float x) { return std::isnan(x) ? 0x7FC00000u : bitsOf(x); }

// The bits to compare: comparable ones, or with `exactNaNs` every bit.
inline std::uint32_t sampleBits(float x, bool exactNaNs) { return exactNaNs ? bitsOf(x) : comparable(x); }

// One channel of a segment, built on the shared noise. `steps` is
// 2^(bits - 1) of the segment, for Signal::Halves.
inline std::vector<float> signal(Signal kind, std::int32_t frames, std::uint32_t seed, float steps) {
    std::vector<float> x = testsupport::noise(static_cast<std::size_t>(frames), seed);
    for (std::size_t frame = 0; frame < x.size(); ++frame) {
        const float white = x[frame];
        float& v = x[frame];
        switch (kind) {
        case Signal::Noise: v = 0.9f * white; break;
        case Signal::Loud: v = 8.0f * white; break;
        case Signal::Huge: {
            const float big[] = {1e30f, -3e38f, std::numeric_limits<float>::max(), 65504.5f, -1e20f};
            if (frame % 3 == 0) v = big[(frame / 3) % 5];
            break;
        }
        case Signal::Tiny: {
            const float tiny[] = {1e-38f, -1e-39f, floatOf(1), floatOf(0x807FFFFFu), 1e-30f,
                                  -0.0f,  0.0f,    -1e-20f,    2e-20f};
            v = tiny[frame % 9] * (frame % 2 == 0 ? 1.0f : 0.5f);
            break;
        }
        case Signal::Halves: {
            // The noise's 24 bits as a whole number, folded to -300 .. 300.
            const auto bits = static_cast<std::uint32_t>((white + 1.0f) * 8388608.0f);
            const auto k = static_cast<float>(static_cast<std::int32_t>(bits % 601u) - 300);
            v = (k + 0.5f) / steps;
            break;
        }
        case Signal::NegativeZero: v = -0.0f; break;
        case Signal::Silence: v = 0.0f; break;
        case Signal::LoudThenSilent: v = frame < 300u ? 3.0f * white : 0.0f; break;
        case Signal::Impulses: v = frame % 97u == 0u ? 1.0f : 0.0f; break;
        case Signal::WithInfinity:
            v = frame == 100u ? std::numeric_limits<float>::infinity() : 0.9f * white;
            break;
        case Signal::WithNaN:
            v = frame == 50u ? floatOf(0xFFC01234u) : 0.9f * white;
            break;
        }
    }
    return x;
}

// Something the script can drive: the effect in this process, the kernel or the module.
class Target {
public:
    virtual ~Target() = default;
    virtual void selectProgram(int program) = 0;
    virtual void setNormalized(int param, float value) = 0;
    virtual void process(float** inputs, float** outputs, std::int32_t frames) = 0;
    // Appends what is to be compared after each block besides the outputs.
    virtual void appendState(std::vector<std::uint32_t>&) {}
};

// The crusher in process, driven through the framework's processing cycle.
class InProcess : public Target {
public:
    InProcess() {
        fx.setSampleRate(44100.0);
        fx.setBlockSize(4096);
        fx.resume();
    }
    void selectProgram(int program) override { fx.setProgram(program); }
    void setNormalized(int param, float value) override { fx.setNormalized(param, value); }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        fx.processBlock(mpc::AudioBlock{inputs, outputs, frames}, mpc::TransportInfo{});
    }

protected:
    quarn::QUARNCrush fx;
};

// The kernel on its own state, with the crusher's parameter model and its
// rules: a program starts from the zero state, a non-finite state is
// dropped after its block. The state is compared after each block.
class Kernel : public InProcess {
public:
    explicit Kernel(bool exactNaNs = false) : exactNaNs(exactNaNs) {}
    void selectProgram(int program) override {
        fx.setProgram(program);
        state = quarn::CrushState{};
    }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        const quarn::CrushSettings settings = quarn::crushSettings(
            fx.parameterPlainValue(quarn::QUARNCrush::kBits),
            fx.parameterPlainValue(quarn::QUARNCrush::kDownsample),
            fx.parameterPlainValue(quarn::QUARNCrush::kTone),
            fx.parameterPlainValue(quarn::QUARNCrush::kMix));
        {
            mpc::ScopedFpEnvironment flushToZero;  // as in the processing cycle
            quarn::crushBlock(settings, state, {inputs, outputs, 2, 2}, frames);
        }
        for (float v : {state.held[0], state.held[1], state.filter[0], state.filter[1], state.phase})
            blockState.push_back(sampleBits(v, exactNaNs));
        if (!state.finite()) state = quarn::CrushState{};
    }
    void appendState(std::vector<std::uint32_t>& out) override {
        out.insert(out.end(), blockState.begin(), blockState.end());
        blockState.clear();
    }

private:
    bool exactNaNs;
    quarn::CrushState state;
    std::vector<std::uint32_t> blockState;
};

// Runs the whole script; returns the comparable bits (with `exactNaNs`, all
// bits) of every output sample (channel 0 and 1 of each frame) and, after
// each block, of the target's state.
inline std::vector<std::uint32_t> render(Target& target, bool exactNaNs = false) {
    std::vector<std::uint32_t> result;
    std::uint32_t seed = 0x9E3779B9u;
    float bits = 8.0f;
    for (const Segment& seg : kScript) {
        if (seg.program >= 0) {
            target.selectProgram(seg.program);
            if (seg.program == 3) bits = 4.0f;
        }
        for (int p = 0; p < 4; ++p) {
            if (!std::isnan(seg.plain[p])) target.setNormalized(p, normalized(p, seg.plain[p]));
        }
        if (!std::isnan(seg.plain[0])) bits = seg.plain[0];
        const float steps = std::exp2(bits) * 0.5f;

        seed = seed * 1664525u + 1013904223u;
        const std::vector<float> left = signal(seg.left, seg.frames, seed, steps);
        const std::vector<float> right = signal(seg.right, seg.frames, ~seed, steps);
        for (std::int32_t done = 0; done < seg.frames; done += seg.block) {
            const std::int32_t n = std::min(seg.block, seg.frames - done);
            std::vector<float> in[2] = {std::vector<float>(left.begin() + done, left.begin() + done + n),
                                        std::vector<float>(right.begin() + done, right.begin() + done + n)};
            std::vector<float> out[2];
            for (int k = 0; k < 2; ++k) out[k].assign(static_cast<std::size_t>(n), 12345.0f);
            float* inputs[2] = {in[0].data(), in[1].data()};
            float* outputs[2] = {out[0].data(), out[1].data()};
            switch (seg.layout) {
            case Layout::Separate: target.process(inputs, outputs, n); break;
            case Layout::InPlace:
                target.process(inputs, inputs, n);
                out[0] = in[0];
                out[1] = in[1];
                break;
            case Layout::NoInputs: target.process(nullptr, outputs, n); break;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                result.push_back(sampleBits(out[0][i], exactNaNs));
                result.push_back(sampleBits(out[1][i], exactNaNs));
            }
            target.appendState(result);
        }
    }
    return result;
}

}  // namespace pathtest
