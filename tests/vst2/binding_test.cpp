// The VST 2.4 binding with the small test effects, for what the crusher does
// not show: an instrument with odd pin counts and long texts, every parameter
// kind, programs with long names, and the transport the host reports.
#include "expect.h"
#include "in_process.h"
#include "recording_effect.h"
#include "test_effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::InProcess;
using testsupport::ParamZoo;
using testsupport::ProgramEffect;
using testsupport::RecordingEffect;

template <class Record>
Record canaryFilled() {
    // Fills the whole record with a known byte, so that a test can tell bytes the binding wrote
    // from bytes it left alone. Record must be a plain C structure, since its memory is
    // overwritten directly.
    Record record;
    std::memset(&record, host::LoadedPlugin::kCanary, sizeof record);
    return record;
}

template <class Record>
bool sameBytes(const Record& a, const Record& b) {
    // Compares the raw memory, reserved fields and padding included; the records must therefore be
    // prepared with memset or canaryFilled, not just by assigning members.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- The record and identity --------------------------------------------------------

struct RecordRow {
    // Names the case in failure messages; the remaining fields are expected values.
    const char* what;
    vst::VstInt32 numPrograms;
    vst::VstInt32 numParams;
    vst::VstInt32 numOutputs;
    vst::VstInt32 flags;
    vst::VstInt32 initialDelay;
    vst::VstInt32 uniqueID;
    vst::VstInt32 version;
    vst::VstIntPtr category;
    vst::VstIntPtr receivesMidi;  // canDo receiveVstEvents
    vst::VstIntPtr midiInputs;    // MIDI input channels
};

void expectRecord(host::LoadedPlugin& instance, const RecordRow& row) {
    SCOPED_TRACE(row.what);
    const vst::AEffect* e = instance.effect();
    EXPECT_EQ(e->numPrograms, row.numPrograms);
    EXPECT_EQ(e->numParams, row.numParams);
    // The same for both effects, as neither descriptor sets a number of inputs.
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, row.numOutputs);
    EXPECT_EQ(e->flags, row.flags);
    EXPECT_EQ(e->initialDelay, row.initialDelay);
    EXPECT_EQ(e->uniqueID, row.uniqueID);
    EXPECT_EQ(e->version, row.version);
    // The version is given twice, in the record and as an answer to the dispatcher, and the two
    // must agree.
    EXPECT_EQ(instance.dispatch(vst::effGetVendorVersion), row.version);
    EXPECT_EQ(instance.dispatch(vst::effGetPlugCategory), row.category);
    EXPECT_EQ(instance.canDo("receiveVstEvents"), row.receivesMidi);
    EXPECT_EQ(instance.dispatch(vst::effGetNumMidiInputChannels), row.midiInputs);
}

TEST(Record, FollowsTheDescriptor) {
    InProcess<ParamZoo> zoo;
    // Version {1, 2, 34} becomes 1 * 1000 + 2 * 100 + 34 = 1234. The effect declares no programs
    // but must report one, and as an instrument it receives MIDI on 16 channels although its
    // descriptor does not ask for MIDI.
    expectRecord(zoo, {"instrument without programs", 1, ParamZoo::kCount, 3, 0x130, 7,
                       testsupport::fourCC("tZoo"), 1234, vst::kPlugCategSynth, 1, 16});
    InProcess<ProgramEffect> programs;
    // Version {1, 2, 3} becomes 1203, not 123, because the last part takes two decimal digits.
    // Without the instrument category the 0x100 flag is gone, and so is MIDI: canDo answers -1 and
    // there are no input channels.
    expectRecord(programs, {"effect with programs", ProgramEffect::kNumPrograms, ProgramEffect::kCount, 4, 0x30, 0,
                            testsupport::fourCC("tPrg"), 1203, vst::kPlugCategEffect, -1, 0});
}

TEST(Identity, NamesAreCutAtTheirLimits) {
    InProcess<ParamZoo> zoo;
    const host::TextReply name = zoo.effectName();
    EXPECT_EQ(name.result, 1);
    // The source name has 40 characters, so a missing cut would show as eight more.
    EXPECT_EQ(name.text, std::string(testsupport::kLongEffectName, 32));
    EXPECT_EQ(name.extent, 33u) << "32 characters and the NUL";

    const host::TextReply product = zoo.productString();
    EXPECT_EQ(product.text, testsupport::kLongEffectName) << "the product string has room for 64";
    // All 40 characters and the NUL fit, so 41 bytes are written.
    EXPECT_EQ(product.extent, sizeof testsupport::kLongEffectName);
    EXPECT_EQ(zoo.vendorString().text, "Framework Tests");
}

TEST(Pins, PairFromTheFirst) {
    struct Row {
        const char* what;
        vst::VstInt32 opcode;
        const char* word;
        std::vector<vst::VstInt32> flags;
    };
    InProcess<ParamZoo> zoo;
    InProcess<ProgramEffect> programs;
    // Flag value 3 marks the first pin of a stereo pair and 1 a pin that is merely active. With
    // three outputs the third has no partner and gets 1; with four, pin 2 starts a second pair.
    const std::pair<host::LoadedPlugin*, Row> table[] = {
        {&zoo, {"two inputs", vst::effGetInputProperties, "In", {3, 1}}},
        {&zoo, {"three outputs", vst::effGetOutputProperties, "Out", {3, 1, 1}}},
        {&programs, {"four outputs", vst::effGetOutputProperties, "Out", {3, 1, 3, 1}}},
    };
    for (const auto& [instance, row] : table) {
        SCOPED_TRACE(row.what);
        const int count = static_cast<int>(row.flags.size());
        for (int pin = 0; pin < count; ++pin) {
            SCOPED_TRACE(pin);
            vst::VstPinProperties want;
            // The expected record starts as zeros, which also ends both labels and covers the
            // fields that are not set below.
            std::memset(&want, 0, sizeof want);
            // Pins count from 0 but labels from 1: input pin 0 is "In 1", and "In1" in short.
            const std::string label = std::string(row.word) + " " + std::to_string(pin + 1);
            const std::string shortLabel = std::string(row.word) + std::to_string(pin + 1);
            std::memcpy(want.label, label.c_str(), label.size());
            std::memcpy(want.shortLabel, shortLabel.c_str(), shortLabel.size());
            want.flags = row.flags[static_cast<std::size_t>(pin)];

            // Starting from canary bytes shows whether the binding clears the record itself; a
            // field it skipped would still hold the canary.
            auto got = canaryFilled<vst::VstPinProperties>();
            ASSERT_EQ(instance->dispatch(row.opcode, pin, 0, &got), 1);
            EXPECT_STREQ(got.label, want.label);
            EXPECT_EQ(got.flags, want.flags);
            EXPECT_TRUE(sameBytes(got, want)) << "the rest must be zero";
        }
        // One below and one above the valid pins: the answer is 0 and the caller's record keeps
        // each byte.
        for (int pin : {-1, count}) {
            auto record = canaryFilled<vst::VstPinProperties>();
            EXPECT_EQ(instance->dispatch(row.opcode, pin, 0, &record), 0);
            EXPECT_TRUE(sameBytes(record, canaryFilled<vst::VstPinProperties>())) << "pin " << pin;
        }
    }
}

// --- Parameters -----------------------------------------------------------------------

TEST(ParameterTexts, AreCutAt31AndBadRequestsWriteNothing) {
    // Two effects are needed: the zoo has long names and units, and the custom one supplies a
    // display text of its own that is too long.
    InProcess<ParamZoo> zoo;
    InProcess<testsupport::CustomTextEffect> custom;
    struct Row {
        host::LoadedPlugin* instance;
        vst::VstInt32 opcode;
        vst::VstInt32 index;
        // The text before any cut; the loop derives the expected 31 characters from it.
        std::string full;
    };
    // Long and short texts are mixed, so that the cut is tested along with texts it must leave
    // alone. "10.00" is the reversed parameter's default shown with two decimals, and Voices has
    // no unit, which gives an empty string.
    const Row table[] = {
        {&zoo, vst::effGetParamName, ParamZoo::kReversed, testsupport::kLongParamName},
        {&zoo, vst::effGetParamLabel, ParamZoo::kReversed, testsupport::kLongUnit},
        {&zoo, vst::effGetParamDisplay, ParamZoo::kReversed, "10.00"},
        {&custom, vst::effGetParamDisplay, testsupport::CustomTextEffect::kLong, testsupport::kLongParamName},
        {&zoo, vst::effGetParamName, ParamZoo::kLevel, "Level"},
        {&zoo, vst::effGetParamLabel, ParamZoo::kLevel, "dB"},
        {&zoo, vst::effGetParamLabel, ParamZoo::kVoices, ""},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.full);
        const host::TextReply reply = row.instance->text(row.opcode, row.index);
        // These opcodes answer 0 even when they write a text, so success shows only in the buffer.
        EXPECT_EQ(reply.result, 0);
        // For texts of up to 31 characters substr returns the whole text, so one check serves both
        // kinds of row.
        EXPECT_EQ(reply.text, row.full.substr(0, 31));
        EXPECT_EQ(reply.extent, reply.text.size() + 1) << "wrote past the terminator";
    }
    for (vst::VstInt32 opcode : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay}) {
        // With ten parameters the valid indices are 0 to 9, so -1 and 10 are the nearest bad ones.
        // An extent of 0 means that not even a terminator was written.
        for (int index : {-1, static_cast<int>(ParamZoo::kCount)}) {
            const host::TextReply reply = zoo.text(opcode, index);
            EXPECT_EQ(reply.result, 0);
            EXPECT_EQ(reply.extent, 0u) << "opcode " << opcode << " index " << index;
        }
        // The index is valid here, so the missing buffer is the only thing wrong with the request.
        EXPECT_EQ(zoo.dispatch(opcode, ParamZoo::kLevel, 0, nullptr), 0);
    }
}

TEST(ParameterProperties, DescribeEachKind) {
    InProcess<ParamZoo> zoo;
    struct Row {
        int index;
        const char* shortLabel;
        vst::VstInt32 flags;
        vst::VstInt32 minInteger;
        vst::VstInt32 maxInteger;
    };
    const vst::VstInt32 intFlags = vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
    // Pins the combined value of the two constants, 0x2 and 0x8, so the rows test the bits a host
    // sees and not just matching names.
    ASSERT_EQ(intFlags, 0xA);
    // Float parameters carry no flags and no integer range, a switch has only its own flag, and
    // choices count as integers from 0 to the last entry. The short labels keep 7 characters: "One
    // Choice" becomes "One Cho".
    const Row table[] = {
        {ParamZoo::kLevel, "Level", 0, 0, 0},
        {ParamZoo::kCutoff, "Cutoff", 0, 0, 0},
        {ParamZoo::kVoices, "Voices", intFlags, 1, 16},
        {ParamZoo::kOffset, "Offset", intFlags, -2, 3},  // truncated toward zero
        {ParamZoo::kEnabled, "Enabled", vst::kVstParameterIsSwitch, 0, 0},
        {ParamZoo::kShape, "Shape", intFlags, 0, 2},
        {ParamZoo::kOneChoice, "One Cho", intFlags, 0, 0},
        {ParamZoo::kReversed, "Reverse", 0, 0, 0},
        {ParamZoo::kFixed, "Fixed P", 0, 0, 0},  // the label is cut at 63
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.index);
        // The name comes from the effect itself; only the last parameter, with 70 characters, is
        // really shortened here.
        const std::string label = zoo.effect().parameterInfo(row.index).name.substr(0, 63);
        vst::VstParameterProperties want;
        std::memset(&want, 0, sizeof want);  // everything not named below is zero
        std::memcpy(want.label, label.data(), label.size());
        // Copies without the terminator; the zeros set above supply it.
        std::memcpy(want.shortLabel, row.shortLabel, std::strlen(row.shortLabel));
        want.flags = row.flags;
        want.minInteger = row.minInteger;
        want.maxInteger = row.maxInteger;
        // Integer and choice parameters move in steps of one; for the others both step fields stay
        // zero.
        if (row.flags == intFlags) want.stepInteger = want.largeStepInteger = 1;

        auto got = canaryFilled<vst::VstParameterProperties>();
        ASSERT_EQ(zoo.dispatch(vst::effGetParameterProperties, row.index, 0, &got), 1);
        // The single checks come before the comparison of the whole record, so that a failure
        // names the field that differs. The last check then catches stray bytes in the remaining
        // ones.
        EXPECT_EQ(std::string(got.label), label);
        EXPECT_STREQ(got.shortLabel, row.shortLabel);
        EXPECT_EQ(got.flags, row.flags);
        EXPECT_EQ(got.minInteger, row.minInteger);
        EXPECT_EQ(got.maxInteger, row.maxInteger);
        EXPECT_TRUE(sameBytes(got, want));
    }
    for (int index : {-1, static_cast<int>(ParamZoo::kCount)}) {
        // A refused request must leave the record as it was, so it is compared with a fresh canary
        // record.
        auto record = canaryFilled<vst::VstParameterProperties>();
        EXPECT_EQ(zoo.dispatch(vst::effGetParameterProperties, index, 0, &record), 0);
        EXPECT_TRUE(sameBytes(record, canaryFilled<vst::VstParameterProperties>())) << "index " << index;
    }
    EXPECT_EQ(zoo.dispatch(vst::effGetParameterProperties, ParamZoo::kLevel, 0, nullptr), 0);
}

TEST(ParameterAutomation, FollowsTheDeclaration) {
    InProcess<ParamZoo> zoo;
    EXPECT_EQ(zoo.dispatch(vst::effCanBeAutomated, ParamZoo::kLevel), 1);
    // kFixed is declared right after the parameter that turns automation off; it answers 1 because
    // the effect resets its ParamInfo after each declaration.
    EXPECT_EQ(zoo.dispatch(vst::effCanBeAutomated, ParamZoo::kFixed), 1);
    EXPECT_EQ(zoo.dispatch(vst::effCanBeAutomated, ParamZoo::kReversed), 0);
    // An index out of range gets the same 0 as a parameter that is not automatable.
    EXPECT_EQ(zoo.dispatch(vst::effCanBeAutomated, -1), 0);
    EXPECT_EQ(zoo.dispatch(vst::effCanBeAutomated, ParamZoo::kCount), 0);
}

TEST(String2Parameter, AnswersWhatTheCoreAccepted) {
    struct Row {
        int index;
        const char* text;
        bool accepted;
        // Normalized, not plain.
        float stored;  // when accepted
    };
    // The parsing itself is the core's (tests/core); here: the answer and the
    // stored value follow it, and the text reaches it unchanged.
    const Row table[] = {
        {ParamZoo::kLevel, "0.5 dB", true, 0.75f},
        {ParamZoo::kLevel, "dB", false, 0},
        {ParamZoo::kLevel, "nan", false, 0},
        {ParamZoo::kEnabled, "On", false, 0},
        {ParamZoo::kShape, "Saw", true, 1.0f},
        {ParamZoo::kShape, "saw", false, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.index) + " \"" + row.text + "\"");
        // A new instance for each row, so that the list of changes starts empty and earlier rows
        // leave no value behind.
        InProcess<ParamZoo> instance;
        ParamZoo& zoo = instance.effect();
        const float before = instance.getParameter(row.index);
        // The dispatcher takes a writable pointer, which the row's literal cannot give.
        std::string text = row.text;

        const vst::VstIntPtr answer = instance.dispatch(vst::effString2Parameter, row.index, 0, text.data());

        if (row.accepted) {
            EXPECT_EQ(answer, 1);
            EXPECT_NEAR(instance.getParameter(row.index), row.stored, 1e-6f);
            // One accepted text means one notification, and the plain value it carries must be the
            // one the core now reports.
            ASSERT_EQ(zoo.changes.size(), 1u);
            EXPECT_EQ(zoo.changes[0].index, row.index);
            EXPECT_EQ(zoo.changes[0].plain, zoo.parameterPlainValue(row.index));
        } else {
            EXPECT_EQ(answer, 0);
            // A refusal must leave the value exactly as it was and must not notify the effect.
            EXPECT_EQ(instance.getParameter(row.index), before);
            EXPECT_TRUE(zoo.changes.empty());
        }
    }
}

TEST(String2Parameter, RefusesBadIndexAndNullText) {
    InProcess<ParamZoo> zoo;
    char text[] = "0.5";
    EXPECT_EQ(zoo.dispatch(vst::effString2Parameter, -1, 0, text), 0);
    EXPECT_EQ(zoo.dispatch(vst::effString2Parameter, ParamZoo::kCount, 0, text), 0);
    EXPECT_EQ(zoo.dispatch(vst::effString2Parameter, ParamZoo::kLevel, 0, nullptr), 0);
    EXPECT_TRUE(zoo.effect().changes.empty());
    // Still the default: plain 0 in the middle of -1 to 1.
    EXPECT_EQ(zoo.getParameter(ParamZoo::kLevel), 0.5f);
}

// --- Programs -----------------------------------------------------------------------

TEST(Programs, NamesByIndexAreCutAt24) {
    InProcess<ProgramEffect> instance;
    // The first 24 characters are "Program Name Beyond Twen".
    const std::string cut = std::string(ProgramEffect::kLongProgramName).substr(0, 24);
    const std::string names[] = {"Full", cut, "Short", "Gaps"};
    for (int index = 0; index < ProgramEffect::kNumPrograms; ++index) {
        SCOPED_TRACE(index);
        // The category in `value` plays no part.
        const host::TextReply reply = instance.text(vst::effGetProgramNameIndexed, index, 7);
        EXPECT_EQ(reply.result, 1);
        EXPECT_EQ(reply.text, names[index]);
        EXPECT_EQ(reply.extent, reply.text.size() + 1) << "wrote past the terminator";
        // With a valid index the answer is 1 even without a buffer: it says whether the program
        // exists, not whether a name was copied.
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, index, 0, nullptr), 1);
    }
    // The smallest int is included because a check that subtracts from the index or negates it
    // would overflow there.
    for (int index : {-1, static_cast<int>(ProgramEffect::kNumPrograms), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        const host::TextReply reply = instance.programNameIndexed(index);
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(reply.extent, 0u);
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, index, 0, nullptr), 0);
    }
}

TEST(Programs, CurrentNameFollowsTheSelection) {
    InProcess<ProgramEffect> instance;
    // Program 0 is current as soon as the instance is open.
    EXPECT_EQ(instance.programName().text, "Full");

    instance.dispatch(vst::effSetProgram, 0, ProgramEffect::kClamped);
    EXPECT_EQ(instance.dispatch(vst::effGetProgram), ProgramEffect::kClamped);
    const host::TextReply name = instance.programName();
    // Unlike the request by index, which answers 1, this one answers 0 although it writes the
    // name.
    EXPECT_EQ(name.result, 0);
    EXPECT_EQ(name.text, std::string(ProgramEffect::kLongProgramName).substr(0, 24));
    EXPECT_EQ(name.extent, 25u) << "24 characters and the NUL";
    EXPECT_EQ(instance.dispatch(vst::effGetProgramName, 0, 0, nullptr), 0);

    // Names cannot be changed.
    char renamed[] = "Renamed";
    // The buffer is a valid name, so the refusal is not due to bad input; the next line checks
    // that the name is unchanged.
    EXPECT_EQ(instance.dispatch(vst::effSetProgramName, 0, 0, renamed), 0);
    EXPECT_EQ(instance.programName().text, name.text);
}

TEST(Programs, BadNumbersChangeNothing) {
    InProcess<ProgramEffect> instance;
    // Starts from a program other than 0, so that a bad number falling back to the first program
    // would be noticed.
    instance.dispatch(vst::effSetProgram, 0, ProgramEffect::kShort);
    // Forgets the notifications of the valid selection above, so that the final check counts only
    // the refused ones.
    instance.effect().changes.clear();
    std::vector<float> before;
    for (int i = 0; i < ProgramEffect::kCount; ++i) before.push_back(instance.getParameter(i));

    // The values are VstIntPtr, the type of the dispatcher's argument. They cover both neighbours
    // of the valid range 0 to 3 and two numbers far outside it.
    for (vst::VstIntPtr number : {vst::VstIntPtr{-1}, vst::VstIntPtr{ProgramEffect::kNumPrograms}, vst::VstIntPtr{1000},
                                  vst::VstIntPtr{std::numeric_limits<std::int32_t>::min()}}) {
        SCOPED_TRACE(number);
        // The answer to effSetProgram does not separate success from refusal, so the program
        // number and the parameters are compared as well.
        EXPECT_EQ(instance.dispatch(vst::effSetProgram, 0, number), 0);
        EXPECT_EQ(instance.dispatch(vst::effGetProgram), ProgramEffect::kShort);
        for (int i = 0; i < ProgramEffect::kCount; ++i) EXPECT_EQ(instance.getParameter(i), before[i]);
    }
    EXPECT_TRUE(instance.effect().changes.empty());
}

TEST(Programs, EffectWithoutProgramsHasOneDefault) {
    InProcess<ParamZoo> zoo;
    // The record is asked for through the base class, as effect() on InProcess returns the C++
    // object instead.
    EXPECT_EQ(zoo.host::LoadedPlugin::effect()->numPrograms, 1);
    EXPECT_EQ(zoo.programName().text, "Default");
    const host::TextReply first = zoo.programNameIndexed(0);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.text, "Default");
    // Only index 0 has a name, although the effect itself declares no program.
    for (int index : {1, -1}) {
        const host::TextReply reply = zoo.programNameIndexed(index);
        EXPECT_EQ(reply.result, 0);
        EXPECT_EQ(reply.extent, 0u) << "index " << index;
    }
    // Selecting the single program again and selecting one that does not exist look alike from
    // outside: the answer is 0, program 0 stays current and no parameter is touched.
    for (vst::VstIntPtr number : {0, 1}) {
        EXPECT_EQ(zoo.dispatch(vst::effSetProgram, 0, number), 0);
        EXPECT_EQ(zoo.dispatch(vst::effGetProgram), 0);
    }
    EXPECT_TRUE(zoo.effect().changes.empty());
}

// --- The transport ------------------------------------------------------------------

// The host's record: every field differs from the defaults.
vst::VstTimeInfo hostTimeRecord(vst::VstInt32 flags) {
    // The fields are filled whatever the flags say. A binding that ignored the flags would pass on
    // tempo 90 where the test expects 120.
    vst::VstTimeInfo t{};
    t.samplePos = 4410.5;
    t.sampleRate = 48000.0;
    t.nanoSeconds = 1.0e9;
    t.ppqPos = 3.25;
    t.tempo = 90.0;
    t.barStartPos = 2.0;
    t.cycleStartPos = 1.5;
    t.cycleEndPos = 5.5;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;
    t.smpteOffset = 11;
    t.smpteFrameRate = 3;
    t.samplesToNextClock = 17;
    t.flags = flags;
    return t;
}

// The values for a host that gives no time information, each one spelled out.
mpc::TransportInfo noTransport() {
    // Written out instead of relying on the member defaults, so that a changed default in
    // TransportInfo makes the tests fail.
    mpc::TransportInfo t;
    t.valid = t.playing = t.recording = t.cycleActive = t.tempoValid = t.ppqPosValid = false;
    t.tempo = 120.0;
    t.ppqPos = t.barStartPos = t.cycleStartPos = t.cycleEndPos = t.samplePos = 0.0;
    t.timeSigNumerator = t.timeSigDenominator = 4;
    return t;
}

// What a host answer gives for the fields selected by `flags`.
mpc::TransportInfo snapshot(vst::VstInt32 flags) {
    // Starts from the values for a silent host, so a field whose flag is missing is expected at
    // its default, for example 4/4 instead of 7/8.
    mpc::TransportInfo t = noTransport();
    t.valid = true;
    // Taken whenever the host answers, as no flag guards the sample position.
    t.samplePos = 4410.5;
    t.playing = (flags & vst::kVstTransportPlaying) != 0;
    t.cycleActive = (flags & vst::kVstTransportCycleActive) != 0;
    t.recording = (flags & vst::kVstTransportRecording) != 0;
    // The tempo has a validity flag of its own in the snapshot, as does the ppq position below;
    // bar start, cycle and time signature only keep their defaults when the host does not vouch
    // for them.
    if (flags & vst::kVstTempoValid) {
        t.tempoValid = true;
        t.tempo = 90.0;
    }
    if (flags & vst::kVstPpqPosValid) {
        t.ppqPosValid = true;
        t.ppqPos = 3.25;
    }
    if (flags & vst::kVstBarsValid) t.barStartPos = 2.0;
    // One flag covers both ends of the cycle. Whether the cycle is active is a separate flag, so
    // the positions can be valid while it is off, and the other way round.
    if (flags & vst::kVstCyclePosValid) {
        t.cycleStartPos = 1.5;
        t.cycleEndPos = 5.5;
    }
    if (flags & vst::kVstTimeSigValid) {
        t.timeSigNumerator = 7;
        t.timeSigDenominator = 8;
    }
    return t;
}


struct TransportCase {
    const char* name;
    // When false, the test gives the host no time record and the flags are not used.
    bool hostAnswers;
    vst::VstInt32 flags;
    mpc::TransportInfo expected;
};

// GoogleTest finds this by argument type and prints the name; otherwise it would print the bytes
// of the structure.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Transport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transport, SnapshotTakesOnlyTheValidFields) {
    const TransportCase& c = GetParam();
    InProcess<RecordingEffect> instance;
    // Must be set before the block is processed, because the snapshot under test is the one that
    // block receives.
    if (c.hostAnswers) instance.setTimeInfo(hostTimeRecord(c.flags));
    std::vector<std::vector<float>> block(2, std::vector<float>(32));
    ASSERT_TRUE(instance.processBlock(block));
    // Guards the access to blocks[0] below: a failed ASSERT ends the test here.
    ASSERT_EQ(instance.effect().blocks.size(), 1u);
    testsupport::expectTransport(instance.effect().blocks[0].transport, c.expected);
}

// Sets the low 16 bits, including ones that snapshot() does not look at; those must have no effect
// on the result.
constexpr vst::VstInt32 kAllFlags = 0xFFFF;

// Each flag is tried alone, so that a field tied to the wrong flag shows up, then all are tried
// together. The two cases without flags differ: a host that does not answer leaves the snapshot
// invalid, while one that answers with flags 0 makes it valid and still supplies the sample
// position.
const TransportCase kTransportCases[] = {
    {"HostAnswersNull", false, kAllFlags, noTransport()},
    {"NoFlags", true, 0, snapshot(0)},
    {"TempoOnly", true, vst::kVstTempoValid, snapshot(vst::kVstTempoValid)},
    {"PpqPosOnly", true, vst::kVstPpqPosValid, snapshot(vst::kVstPpqPosValid)},
    {"BarsOnly", true, vst::kVstBarsValid, snapshot(vst::kVstBarsValid)},
    {"CyclePosOnly", true, vst::kVstCyclePosValid, snapshot(vst::kVstCyclePosValid)},
    {"TimeSigOnly", true, vst::kVstTimeSigValid, snapshot(vst::kVstTimeSigValid)},
    {"PlayingOnly", true, vst::kVstTransportPlaying, snapshot(vst::kVstTransportPlaying)},
    {"RecordingOnly", true, vst::kVstTransportRecording, snapshot(vst::kVstTransportRecording)},
    {"CycleActiveOnly", true, vst::kVstTransportCycleActive, snapshot(vst::kVstTransportCycleActive)},
    {"AllBits", true, kAllFlags, snapshot(kAllFlags)},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(TimeInfo, Transport, ::testing::ValuesIn(kTransportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransportWithoutHost, NoCallbackGivesDefaults) {
    // InProcess always opens with a host callback, so this test calls the entry directly and has
    // to close the record itself.
    vst::AEffect* e = testsupport::entryOf<RecordingEffect>(nullptr);
    ASSERT_NE(e, nullptr);
    // Fetched right after opening, as lastCreated holds only the newest instance of the class; the
    // reference must not be used after effClose.
    const RecordingEffect& effect = *testsupport::lastCreated<RecordingEffect>();
    std::vector<float> left(16), right(16);
    float* io[2] = {left.data(), right.data()};
    // The same buffers serve as input and output, as in the in-place processing hosts commonly
    // use.
    e->processReplacing(e, io, io, 16);
    ASSERT_EQ(effect.blocks.size(), 1u);
    testsupport::expectTransport(effect.blocks[0].transport, noTransport());
    // Comes last because closing ends the life of the effect whose recorded block was just read.
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
