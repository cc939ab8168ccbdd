// Effects whose every failure is an exception thrown and caught inside their
// module, for checking that the module's unwinder works where it is loaded.
#pragma once

#include "descriptor.h"
#include "plugin.h"

#include <stdexcept>

namespace oldglibc {

inline constexpr mpc::PluginDescriptor kThrowingDescriptor = [] {
    mpc::PluginDescriptor d;
    d.id = "tests.throwing";
    d.name = "Throwing Effect";
    d.vendor = "Framework Tests";
    d.version = {1, 0, 0};
    d.vst2.uniqueId = 0x74546872;  // "tThr"
    return d;
}();

inline constexpr mpc::PluginDescriptor kRefusingDescriptor = [] {
    mpc::PluginDescriptor d = kThrowingDescriptor;
    d.id = "tests.refusing";
    d.name = "Refusing Effect";
    d.vst2.uniqueId = 0x74526566;  // "tRef"
    return d;
}();

// Passes its input through. While "fail" is on, process throws from a few
// calls deep (the block comes out silent); setting "refuse" throws from
// parameterChanged (the value is stored all the same).
class ThrowingEffect : public mpc::Plugin {
public:
    enum : std::int32_t { kFail, kRefuse };

    ThrowingEffect() : Plugin(kThrowingDescriptor) {
        mpc::ParamInfo p;
        p.type = mpc::ParamType::Bool;
        p.id = "fail";
        p.name = "Fail";
        addParameter(p);
        p.id = "refuse";
        p.name = "Refuse";
        addParameter(p);
    }

    void process(mpc::ProcessContext& context) override {
        for (std::int32_t c = 0; c < context.numOutputs; ++c) {
            float* out = context.outputs[c];
            if (out == nullptr) continue;
            const float* in = context.inputs != nullptr && c < context.numInputs ? context.inputs[c] : nullptr;
            for (std::int32_t s = 0; s < context.numSamples; ++s) out[s] = in != nullptr ? in[s] : 0.0f;
        }
        checkFail(plainValue(kFail));
    }

    void parameterChanged(std::int32_t index, float plainValue) override {
        if (index == kRefuse && plainValue > 0.5f) throw std::invalid_argument("refused");
    }

private:
    // Out of line, so the exception crosses frames of its own.
    [[gnu::noinline]] static void checkFail(float fail) {
        if (fail > 0.5f) raise();
    }
    [[gnu::noinline]] [[noreturn]] static void raise() { throw std::runtime_error("failed block"); }
};

// Declares one id twice: the framework throws DeclarationError from the
// constructor, so no instance can ever be made.
class RefusingEffect : public mpc::Plugin {
public:
    RefusingEffect() : Plugin(kRefusingDescriptor) {
        mpc::ParamInfo p;
        p.id = "twice";
        p.name = "Twice";
        addParameter(p);
        addParameter(p);
    }

    void process(mpc::ProcessContext&) override {}
};

}  // namespace oldglibc
