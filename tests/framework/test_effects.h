// Small effects that exercise what the framework offers beyond the crusher:
// every parameter kind and degenerate range, instruments, odd pin counts,
// long texts, programs with gaps, custom display texts. Plus a host-side
// handle that opens an instance and closes it again.
#pragma once

#include "plugin.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace testfx {

// Forty characters each: longer than the 31- and 32-character text limits.
inline constexpr char kLongEffectName[] = "Framework Test Instrument, Long Name 40c";
inline constexpr char kLongParamName[] = "Reversed Range Parameter With Long Name!";
inline constexpr char kLongUnit[] = "units of a rather long name, forty chars";
// Seventy characters: longer than the 63-character property label.
inline constexpr char kVeryLongParamName[] =
    "Fixed Parameter Whose Name Is Far Too Long For Any Property Label 70ch";
static_assert(sizeof kLongEffectName == 41 && sizeof kLongParamName == 41 && sizeof kLongUnit == 41);
static_assert(sizeof kVeryLongParamName == 71);

struct Change {
    std::int32_t index;
    float plain;
};

// Records every parameterChanged call.
class RecordingEffect : public mpc::Plugin {
public:
    void process(mpc::ProcessContext&) override {}
    void parameterChanged(std::int32_t index, float plain) override { changes.push_back({index, plain}); }

    std::vector<Change> changes;
};

// An instrument with three outputs and no programs, declaring one parameter
// of every kind and range through a single reused descriptor.
class ParamZoo : public RecordingEffect {
public:
    enum : std::int32_t {
        kLevel,      // Float -1..1, 2 decimals
        kCurve,      // Float 0..100, skew 2
        kCutoff,     // Float 20..20000, logarithmic
        kVoices,     // Int 1..16
        kOffset,     // Int -2.5..3.7 (fractional bounds)
        kEnabled,    // Bool
        kShape,      // Choice of three
        kNoChoice,   // Choice without entries
        kOneChoice,  // Choice with one entry
        kReversed,   // Float 10..0, long name and unit, not automatable
        kFixed,      // Float 5..5, very long name
        kCount
    };
    static constexpr std::int32_t kUniqueId = 0x745A6F6F;

    ParamZoo() {
        effectName = kLongEffectName;
        vendorName = "Framework Tests";
        uniqueId = kUniqueId;
        version = 1234;
        isSynth = true;
        numOutputs = 3;
        initialDelay = 7;

        mpc::ParamInfo p;
        auto declare = [&](const char* id, const char* name) {
            p.id = id;
            p.name = name;
            addParameter(p);
            p = mpc::ParamInfo{};
        };
        p.minValue = -1.0f;
        p.unit = "dB";
        declare("level", "Level");
        p.maxValue = 100.0f;
        p.skew = 2.0f;
        p.defaultValue = 25.0f;
        p.unit = "%";
        declare("curve", "Curve");
        p.minValue = 20.0f;
        p.maxValue = 20000.0f;
        p.logarithmic = true;
        p.defaultValue = 1000.0f;
        p.unit = "Hz";
        declare("cutoff", "Cutoff");
        p.type = mpc::ParamType::Int;
        p.minValue = 1.0f;
        p.maxValue = 16.0f;
        p.defaultValue = 4.0f;
        declare("voices", "Voices");
        p.type = mpc::ParamType::Int;
        p.minValue = -2.5f;
        p.maxValue = 3.7f;
        declare("offset", "Offset");
        p.type = mpc::ParamType::Bool;
        declare("enabled", "Enabled");
        p.type = mpc::ParamType::Choice;
        p.maxValue = 2.0f;
        p.choices = {"Sine", "Square", "Saw"};
        declare("shape", "Shape");
        p.type = mpc::ParamType::Choice;
        declare("nochoice", "No Choice");
        p.type = mpc::ParamType::Choice;
        p.choices = {"Only"};
        declare("onechoice", "One Choice");
        p.minValue = 10.0f;
        p.maxValue = 0.0f;
        p.defaultValue = 10.0f;
        p.unit = kLongUnit;
        p.automatable = false;
        declare("reversed", kLongParamName);
        p.minValue = 5.0f;
        p.maxValue = 5.0f;
        p.defaultValue = 5.0f;
        declare("fixed", kVeryLongParamName);
    }
};

// An effect with four outputs and programs: complete, clamped with surplus
// values, short, and with NaN gaps.
class ProgramEffect : public RecordingEffect {
public:
    enum : std::int32_t { kGain, kSteps, kMode, kActive, kCount };
    enum : std::int32_t { kFull, kClamped, kShort, kGaps, kNumPrograms };
    static constexpr char kLongProgramName[] = "Program Name Beyond Twenty-Four Characters";

    ProgramEffect() {
        effectName = "Program Test";
        vendorName = "Framework Tests";
        numOutputs = 4;

        mpc::ParamInfo p;
        p.id = "gain";
        p.name = "Gain";
        p.maxValue = 100.0f;
        p.defaultValue = 50.0f;
        addParameter(p);
        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Int;
        p.id = "steps";
        p.name = "Steps";
        p.minValue = 1.0f;
        p.maxValue = 16.0f;
        p.defaultValue = 8.0f;
        addParameter(p);
        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Choice;
        p.id = "mode";
        p.name = "Mode";
        p.choices = {"A", "B", "C"};
        addParameter(p);
        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Bool;
        p.id = "active";
        p.name = "Active";
        p.defaultValue = 1.0f;
        addParameter(p);

        const float nan = std::numeric_limits<float>::quiet_NaN();
        addPreset("Full", {60.0f, 4.0f, 2.0f, 0.0f});
        addPreset(kLongProgramName, {250.0f, -3.0f, 7.0f, 1.0f, 99.0f});
        addPreset("Short", {10.0f});
        addPreset("Gaps", {nan, 12.0f, 1.0f, nan});
    }
};

// Custom display texts: used, discarded (false), empty, and over-long.
class CustomTextEffect : public RecordingEffect {
public:
    enum : std::int32_t { kUsed, kDiscarded, kEmpty, kLong, kCount };

    CustomTextEffect() {
        mpc::ParamInfo p;
        p.maxValue = 100.0f;
        p.defaultValue = 25.0f;
        for (const char* id : {"used", "discarded", "empty", "long"}) {
            p.id = id;
            p.name = id;
            addParameter(p);
        }
    }

    bool formatParameter(std::int32_t index, float plain, std::string& text) override {
        seenPlain = plain;
        switch (index) {
        case kUsed: text = "custom " + std::to_string(static_cast<int>(plain)); return true;
        case kDiscarded: text = "never shown"; return false;
        case kEmpty: return true;
        default: text = kLongParamName; return true;
        }
    }

    float seenPlain = -1.0f;
};

// Runs out of memory halfway through its constructor.
class ThrowingEffect : public RecordingEffect {
public:
    ThrowingEffect() {
        mpc::ParamInfo p;
        p.id = "first";
        addParameter(p);
        addPreset("First", {0.5f});
        throw std::bad_alloc();
    }
};

template <class Effect>
mpc::Plugin* make() {
    return new Effect();
}

// One instance as a host holds it: opened through openInstance, driven
// through the record's callbacks, closed through effClose.
class Instance {
public:
    explicit Instance(mpc::PluginFactory factory, vst::audioMasterCallback host = nullptr)
        : effect_(mpc::openInstance(factory, host)) {}
    ~Instance() {
        if (effect_ != nullptr) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst::AEffect* effect() const { return effect_; }
    template <class Effect>
    Effect& plugin() const {
        return *static_cast<Effect*>(static_cast<mpc::Plugin*>(effect_->object));
    }

    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f) const {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void set(vst::VstInt32 index, float value) const { effect_->setParameter(effect_, index, value); }
    float get(vst::VstInt32 index) const { return effect_->getParameter(effect_, index); }

    // Text written by a text opcode into a roomy buffer.
    std::string text(vst::VstInt32 opcode, vst::VstInt32 index = 0) const {
        char buffer[128] = {};
        dispatch(opcode, index, 0, buffer);
        return buffer;
    }

private:
    vst::AEffect* effect_;
};

// A host buffer pre-filled with a marker byte, to see exactly what was written.
template <std::size_t N>
struct MarkedBuffer {
    static constexpr char kMark = '\x7f';
    MarkedBuffer() { bytes.fill(kMark); }
    bool untouched() const {
        for (char c : bytes) {
            if (c != kMark) return false;
        }
        return true;
    }
    char* data() { return bytes.data(); }
    std::array<char, N> bytes;
};

}  // namespace testfx
