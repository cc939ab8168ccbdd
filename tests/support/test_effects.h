// Small effects that exercise what the framework offers beyond the crusher:
// every parameter kind and degenerate range, an instrument with odd pin
// counts, long texts, programs with gaps, custom display texts.
#pragma once

#include "recording_effect.h"

#include <limits>
#include <string>

namespace testsupport {

// Forty characters each: longer than the 31- and 32-character text limits.
inline constexpr char kLongEffectName[] = "Framework Test Instrument, Long Name 40c";
inline constexpr char kLongParamName[] = "Reversed Range Parameter With Long Name!";
inline constexpr char kLongUnit[] = "units of a rather long name, forty chars";
// Seventy characters: longer than the 63-character property label.
inline constexpr char kVeryLongParamName[] =
    "Fixed Parameter Whose Name Is Far Too Long For Any Property Label 70ch";
static_assert(sizeof kLongEffectName == 41 && sizeof kLongParamName == 41 && sizeof kLongUnit == 41);
static_assert(sizeof kVeryLongParamName == 71);

// An instrument with three outputs, latency and no programs, declaring one
// parameter of every kind and range through a single reused descriptor.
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
        kOneChoice,  // Choice with one entry
        kReversed,   // Float 10..0, long name and unit, not automatable
        kFixed,      // Float 5..5, very long name
        kCount
    };

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d;
        d.id = "tests.zoo";
        d.name = kLongEffectName;
        d.vendor = "Framework Tests";
        d.version = {1, 2, 34};
        d.vst2.uniqueId = fourCC("tZoo");
        d.category = mpc::PluginCategory::Instrument;
        d.numOutputs = 3;
        d.latency = 7;
        return d;
    }();

    ParamZoo() : RecordingEffect(kDescriptor) {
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
        p.maxValue = 0.0f;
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

// An effect with four outputs and programs: complete, clamped out of range,
// short (naming one parameter), and with NaN gaps.
class ProgramEffect : public RecordingEffect {
public:
    enum : std::int32_t { kGain, kSteps, kMode, kActive, kCount };
    enum : std::int32_t { kFull, kClamped, kShort, kGaps, kNumPrograms };
    static constexpr char kLongProgramName[] = "Program Name Beyond Twenty-Four Characters";

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d = kRecordingDescriptor;
        d.id = "tests.programs";
        d.name = "Program Test";
        d.vst2.uniqueId = fourCC("tPrg");
        d.numOutputs = 4;
        return d;
    }();

    ProgramEffect() : RecordingEffect(kDescriptor) {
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
        p.maxValue = 2.0f;
        p.choices = {"A", "B", "C"};
        addParameter(p);
        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Bool;
        p.id = "active";
        p.name = "Active";
        p.defaultValue = 1.0f;
        addParameter(p);

        const float nan = std::numeric_limits<float>::quiet_NaN();
        addPreset("Full", {{"gain", 60.0f}, {"steps", 4.0f}, {"mode", 2.0f}, {"active", 0.0f}});
        addPreset(kLongProgramName, {{"gain", 250.0f}, {"steps", -3.0f}, {"mode", 7.0f}, {"active", 1.0f}});
        addPreset("Short", {{"gain", 10.0f}});
        addPreset("Gaps", {{"gain", nan}, {"steps", 12.0f}, {"mode", 1.0f}, {"active", nan}});
    }
};

// Custom display texts: used, discarded (false), empty, and over-long.
class CustomTextEffect : public RecordingEffect {
public:
    enum : std::int32_t { kUsed, kDiscarded, kEmpty, kLong, kCount };

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d = kRecordingDescriptor;
        d.id = "tests.custom-text";
        d.name = "Custom Text";
        d.vst2.uniqueId = fourCC("tTxt");
        return d;
    }();

    CustomTextEffect() : RecordingEffect(kDescriptor) {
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

}  // namespace testsupport
