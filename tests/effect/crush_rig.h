// One crusher driven through its processing cycle, and the signal kernel
// driven directly, both on the stereo blocks of tests/support.
#pragma once

#include "crush_kernel.h"
#include "fp_environment.h"
#include "quarn_crush.h"
#include "signals.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace testsupport {

// For failure messages: the length and the first frame.
inline void PrintTo(const Stereo& s, std::ostream* os) {
    *os << s.frames() << " frames";
    if (s.frames() > 0) *os << ", first " << s.ch[0][0] << " | " << s.ch[1][0];
}

}  // namespace testsupport

namespace crushtest {

using testsupport::Stereo;

// One instance, set with plain values and run block by block.
struct Rig {
    quarn::QUARNCrush fx;

    void set(float bits, float downsample, float tone, float mix) {
        fx.setParameterPlain(quarn::QUARNCrush::kBits, bits);
        fx.setParameterPlain(quarn::QUARNCrush::kDownsample, downsample);
        fx.setParameterPlain(quarn::QUARNCrush::kTone, tone);
        fx.setParameterPlain(quarn::QUARNCrush::kMix, mix);
    }

    // What the effect's blocks run with: its plain values (60 % comes back
    // as 60.000004) through crushSettings.
    quarn::CrushSettings settings() const {
        return quarn::crushSettings(fx.parameterPlainValue(quarn::QUARNCrush::kBits),
                                    fx.parameterPlainValue(quarn::QUARNCrush::kDownsample),
                                    fx.parameterPlainValue(quarn::QUARNCrush::kTone),
                                    fx.parameterPlainValue(quarn::QUARNCrush::kMix));
    }

    void process(float** inputs, float** outputs, std::size_t frames) {
        fx.processBlock(mpc::AudioBlock{inputs, outputs, static_cast<std::int32_t>(frames)},
                        mpc::TransportInfo{});
    }

    // Separate output buffers.
    Stereo run(const Stereo& in) {
        Stereo copy = in;
        Stereo out(in.frames());
        float* inputs[2] = {copy.ch[0].data(), copy.ch[1].data()};
        float* outputs[2] = {out.ch[0].data(), out.ch[1].data()};
        process(inputs, outputs, in.frames());
        return out;
    }

    // The same signal in blocks of `blockSize` frames (the last one may be shorter).
    Stereo runInBlocks(const Stereo& in, std::size_t blockSize) {
        Stereo all;
        for (std::size_t at = 0; at < in.frames(); at += blockSize) {
            const std::size_t n = in.frames() - at < blockSize ? in.frames() - at : blockSize;
            testsupport::append(all, run(testsupport::slice(in, at, n)));
        }
        return all;
    }
};

// crushBlock over one stereo block with separate outputs (`outputs` channels
// of them, the rest left as `out` held them), under flush-to-zero as in the
// processing cycle.
inline void crush(const quarn::CrushSettings& settings, quarn::CrushState& state,
                  const Stereo& in, Stereo& out, std::int32_t outputs = 2) {
    Stereo copy = in;
    float* inputs[2] = {copy.ch[0].data(), copy.ch[1].data()};
    float* outs[2] = {out.ch[0].data(), out.ch[1].data()};
    mpc::ScopedFpEnvironment flushToZero;
    quarn::crushBlock(settings, state, {inputs, outs, 2, outputs},
                      static_cast<std::int32_t>(in.frames()));
}

inline Stereo crush(const quarn::CrushSettings& settings, quarn::CrushState& state,
                    const Stereo& in) {
    Stereo out(in.frames());
    crush(settings, state, in, out);
    return out;
}

}  // namespace crushtest
