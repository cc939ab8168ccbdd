// QUARN Crush: a stereo bit crusher. Sample-and-hold down-sampling by a
// fractional factor, rounding to 2^(bits - 1) steps per unit, a one-pole
// low-pass "tone" and a dry/wet mix.
#pragma once

#include "crush_kernel.h"
#include "plugin.h"

namespace quarn {

class QUARNCrush final : public mpc::Plugin {
public:
    static constexpr const char* kClapFeatures[] = {"distortion", nullptr};
    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d;
        d.id = "quarn.crush";
        d.name = "QUARN Crush";
        d.vendor = "QUARN Audio";
        d.description = "Stereo bit crusher: bit depth, sample-and-hold, tone and mix";
        d.shortDescription = "Stereo bit crusher";
        d.license = "http://opensource.org/licenses/MIT";
        d.email = "packages@quarn-audio.example";
        d.version = {1, 0, 0};
        d.writesAllOutputs = true;
        d.readsTransport = false;
        d.takesParameterChanges = true;
        d.vst2.uniqueId = 0x51524B37;  // 'QRK7'
        d.lv2.pluginClass = "DistortionPlugin";
        d.clap.features = kClapFeatures;
        return d;
    }();

    enum ParamIndex : std::int32_t { kBits = 0, kDownsample = 1, kTone = 2, kMix = 3 };

    QUARNCrush();

    void prepare(double sampleRate, std::int32_t maxBlockSize) override;
    void reset() override;
    void process(mpc::ProcessContext& context) override;

private:
    void derive(std::int32_t index, float value);
    void refreshSettings();
    void crush(const mpc::ProcessContext& context);
    void crushInSegments(const mpc::ProcessContext& context);
    void refreshAndCrush(const mpc::ProcessContext& context);

    CrushState state_;  // carried from block to block
    // Derived from the parameters at generation settingsGeneration_.
    CrushSettings settings_{};
    std::uint32_t settingsGeneration_ = 0;
    CrushBuffers buffers_{};  // the block's, during process
    // The bits of the plain value each setting was worked out from; a NaN's
    // at first, which no parameter holds.
    std::uint32_t derivedFrom_[4] = {0x7FC00000u, 0x7FC00000u, 0x7FC00000u, 0x7FC00000u};
    // A block with parameter changes, as the kernel runs it.
    CrushSegment segments_[mpc::kMaxParameterChanges + 1];
};

}  // namespace quarn
