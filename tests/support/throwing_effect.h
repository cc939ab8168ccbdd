// The throwing test effect every test of failures shares, in process and as
// a module of its own (tests/vst2, tests/oldglibc), so that its exceptions
// are thrown and caught inside a loaded library too. It passes its input
// through times "gain" and sends one note per block. While "fail" is on,
// process scribbles over its outputs, changes the rounding mode and throws
// from a few frames deep; setting "refuse" throws from parameterChanged (the
// value is stored all the same); the display text of "fail" always throws;
// and an instance made with a Stage throws once from that stage.
#pragma once

#include "recording_effect.h"

#include <cfenv>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace testsupport {

class ThrowingEffect : public RecordingEffect {
public:
    enum : std::int32_t { kFail, kRefuse, kGain };
    enum class Stage { None, Prepare, Reset, Process };

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d = kRecordingDescriptor;
        d.id = "tests.throwing";
        d.name = "Throwing Effect";
        d.vendor = "Framework Tests";
        d.version = {1, 0, 0};
        d.vst2.uniqueId = 0x74546872;  // 'tThr'
        d.receivesMidi = true;
        d.sendsMidi = true;
        return d;
    }();

    explicit ThrowingEffect(Stage once = Stage::None) : RecordingEffect(kDescriptor), once_(once) {
        mpc::ParamInfo p;
        p.id = "fail";
        p.name = "Fail";
        p.type = mpc::ParamType::Bool;
        addParameter(p);
        p.id = "refuse";
        p.name = "Refuse";
        addParameter(p);
        p = mpc::ParamInfo{};
        p.id = "gain";
        p.name = "Gain";
        p.maxValue = 2.0f;
        p.defaultValue = 1.0f;
        addParameter(p);
        addPreset("Doubled", {{"gain", 2.0f}});
    }

    void prepare(double sampleRate, std::int32_t maxBlockSize) override {
        RecordingEffect::prepare(sampleRate, maxBlockSize);
        throwOnce(Stage::Prepare);
    }
    void reset() override {
        RecordingEffect::reset();
        throwOnce(Stage::Reset);
    }
    void process(mpc::ProcessContext& context) override {
        RecordingEffect::process(context);
        const bool fail = plainValue(kFail) >= 0.5f;
        const float gain = plainValue(kGain);
        for (std::int32_t c = 0; c < context.numOutputs; ++c) {
            float* out = context.outputs[c];
            if (out == nullptr) continue;
            const float* in = context.inputs != nullptr && c < context.numInputs ? context.inputs[c] : nullptr;
            for (std::int32_t i = 0; i < context.numSamples; ++i) {
                out[i] = fail ? 1.0e6f : (in != nullptr ? in[i] * gain : 0.0f);
            }
        }
        mpc::MidiMessage note;
        note.offset = 3;
        note.data[0] = 0x90;
        note.data[1] = 60;
        note.data[2] = 100;
        note.size = 3;
        sendMidi(note);
        throwOnce(Stage::Process);
        if (fail) {
            std::fesetround(FE_UPWARD);
            raiseDeep();
        }
    }
    void parameterChanged(std::int32_t index, float plainValue) override {
        RecordingEffect::parameterChanged(index, plainValue);
        if (index == kRefuse && plainValue > 0.5f) throw std::invalid_argument("refused on purpose");
    }
    bool formatParameter(std::int32_t index, float, std::string& text) override {
        if (index == kFail) throw std::runtime_error("no text on purpose");
        text.clear();
        return false;
    }

    static const char* stageName(Stage stage) {
        switch (stage) {
        case Stage::Prepare: return "InPrepare";
        case Stage::Reset: return "InReset";
        case Stage::Process: return "InProcess";
        default: return "Never";
        }
    }

private:
    void throwOnce(Stage stage) {
        if (stage != once_ || thrown_) return;
        thrown_ = true;
        throw std::runtime_error(stageName(stage));
    }
    // Out of line, so the exception crosses frames of its own.
    [[gnu::noinline]] static void raiseDeep() { raise(); }
    [[gnu::noinline]] [[noreturn]] static void raise() { throw std::runtime_error("process failed on purpose"); }

    Stage once_;
    bool thrown_ = false;
};

// For test names and messages.
inline void PrintTo(ThrowingEffect::Stage stage, std::ostream* os) { *os << ThrowingEffect::stageName(stage); }

}  // namespace testsupport
