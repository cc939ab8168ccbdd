// A test plug-in that fails on demand, built as a module of its own so that
// its exceptions are thrown and caught inside a loaded library. While "fail"
// is on, process scribbles over its outputs, changes the rounding mode and
// throws; the display text of "fail" always throws. Otherwise it passes its
// input through, times "gain".
#include "plugin.h"
#include "plugin_factory.h"

#include <cfenv>
#include <stdexcept>
#include <string>

namespace {

class ThrowingEffect final : public mpc::Plugin {
public:
    enum : std::int32_t { kFail, kGain };

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d;
        d.id = "tests.throwing";
        d.name = "Throwing Effect";
        d.vendor = "Framework Tests";
        d.vst2.uniqueId = 0x74546872;  // 'tThr'
        return d;
    }();

    ThrowingEffect() : Plugin(kDescriptor) {
        mpc::ParamInfo p;
        p.id = "fail";
        p.name = "Fail";
        p.type = mpc::ParamType::Bool;
        addParameter(p);
        p = mpc::ParamInfo{};
        p.id = "gain";
        p.name = "Gain";
        p.maxValue = 2.0f;
        p.defaultValue = 1.0f;
        addParameter(p);
    }

    void process(mpc::ProcessContext& context) override {
        const bool fail = plainValue(kFail) >= 0.5f;
        const float gain = plainValue(kGain);
        for (std::int32_t c = 0; c < context.numOutputs; ++c) {
            float* out = context.outputs[c];
            if (out == nullptr) continue;
            const float* in = context.inputs != nullptr ? context.inputs[c] : nullptr;
            for (std::int32_t i = 0; i < context.numSamples; ++i) {
                out[i] = fail ? 1.0e6f : (in != nullptr ? in[i] * gain : 0.0f);
            }
        }
        if (fail) {
            std::fesetround(FE_UPWARD);
            throw std::runtime_error("process failed on purpose");
        }
    }

    bool formatParameter(std::int32_t index, float, std::string& text) override {
        if (index == kFail) throw std::runtime_error("no text on purpose");
        text.clear();
        return false;
    }
};

}  // namespace

const mpc::PluginFactory& mpc::pluginFactory() noexcept {
    static const PluginFactory factory{ThrowingEffect::kDescriptor, &createEffect<ThrowingEffect>};
    return factory;
}
