// QUARN Crush: a stereo bit crusher. Sample-and-hold down-sampling by a
// fractional factor, rounding to 2^(bits - 1) steps per unit, a one-pole
// low-pass "tone" and a dry/wet mix.
#pragma once

#include "plugin.h"

namespace quarn {

class QUARNCrush : public mpc::Plugin {
public:
    enum ParamIndex : std::int32_t { kBits = 0, kDownsample = 1, kTone = 2, kMix = 3 };

    QUARNCrush();

    void prepare(double sampleRate, std::int32_t maxBlockSize) override;
    void reset() override;
    void process(mpc::ProcessContext& context) override;
    void parameterChanged(std::int32_t index, float plainValue) override;

    // Signal state, carried from block to block.
    float heldSample[2] = {0.0f, 0.0f};
    float filterState[2] = {0.0f, 0.0f};
    float phase = 0.0f;  // frames since the last capture; never negative
};

}  // namespace quarn
