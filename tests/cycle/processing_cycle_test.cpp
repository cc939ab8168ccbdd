// The processing cycle as the host drives it: preparation and reset
// lifecycle, output clearing, missing buffers and the transport snapshot.
#include "plugin.h"
#include "process_context.h"
#include "quarn_crush.h"
#include "vst_abi.h"
#include "vst_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vst::AEffect;
using vst::VstInt32;
using vst::VstIntPtr;

// Longer than the longest block used here (512), so there are samples past the block to check for
// stray writes.
constexpr VstInt32 kBufferFrames = 1024;

// Logs each effect operation as a line of text and keeps what `process` got.
class RecordingEffect : public mpc::Plugin {
public:
    // Two presets make 0 and 1 the valid program numbers; the lifecycle cases use 2 and -1 as
    // invalid ones.
    RecordingEffect() {
        mpc::ParamInfo gain;
        gain.id = "gain";
        gain.name = "Gain";
        addParameter(gain);
        addPreset("First", {0.25f});
        addPreset("Second", {0.75f});
    }

    void prepare(double rate, std::int32_t blockSize) override {
        log.push_back("prepare " + number(rate) + " " + std::to_string(blockSize));
    }

    void reset() override { log.push_back("reset"); }

    // Writes nothing to the outputs, so any change in a host buffer comes from the code around the
    // effect.
    void process(mpc::ProcessContext& context) override {
        log.push_back("process " + std::to_string(context.numSamples) + " " + number(context.sampleRate));
        // The copy keeps the host's array pointers, not the arrays. Follow them only while the
        // caller's arrays still exist; after the fixture's processBlock returns, only the plain
        // values and null checks are usable.
        seen = context;
        // Starts each block with one empty vector per output, so a null channel stays empty and
        // nothing is left over from an earlier block.
        outputsAtEntry.assign(static_cast<std::size_t>(context.numOutputs), {});
        for (std::int32_t i = 0; i < context.numOutputs; ++i) {
            const float* out = context.outputs[i];
            if (out != nullptr) outputsAtEntry[static_cast<std::size_t>(i)].assign(out, out + context.numSamples);
        }
    }

    // With %g a whole rate prints without decimals, so 44100.0 becomes "44100" as the expected
    // logs spell it. Six significant digits are kept, enough for the rates used here.
    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    std::vector<std::string> log;
    mpc::ProcessContext seen;
    std::vector<std::vector<float>> outputsAtEntry;  // per output; empty for a null channel
};

mpc::Plugin* makeRecordingEffect() { return new RecordingEffect(); }
mpc::Plugin* makeCrusher() { return new quarn::QUARNCrush(); }

// --- A host that records every call and may answer the time query ----------

struct HostCallRecord {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// Stands in for the host. Tests set answersTime and time before processing a block, then read the
// recorded calls.
struct TestHost {
    std::vector<HostCallRecord> calls;
    bool answersTime = false;
    vst::VstTimeInfo time{};

    // Returns copies of the matching calls in the order they were made.
    std::vector<HostCallRecord> callsOf(VstInt32 opcode) const {
        std::vector<HostCallRecord> found;
        for (const HostCallRecord& call : calls) {
            if (call.opcode == opcode) found.push_back(call);
        }
        return found;
    }
};

// The callback has no argument for user data, so it finds its host here. This must be set before
// any instance that uses the callback is opened, and stay set until that instance is closed.
TestHost* activeHost = nullptr;

VstIntPtr testHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                           void* ptr, float opt) {
    // Recorded before any answer is chosen, so opcodes that get 0 are listed too.
    activeHost->calls.push_back({effect, opcode, index, value, ptr, opt});
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    if (opcode == vst::audioMasterGetTime && activeHost->answersTime) {
        // Hands out the address of the live record, so a test can change host.time up to the
        // moment the block runs. When answersTime is false the query falls through to 0, a null
        // record.
        return reinterpret_cast<VstIntPtr>(&activeHost->time);
    }
    return 0;
}

// --- Fixture: one recording instance and four host buffers -------------------

// Buffers A and B are the host's inputs; C and D are spare outputs.
enum class Buf { A, B, C, D, None };

class ProcessingCycle : public ::testing::Test {
protected:
    // Opens a fresh instance for each test and fills the four buffers with known data.
    void SetUp() override {
        activeHost = &host;
        effect = mpc::openInstance(&makeRecordingEffect, &testHostCallback);
        ASSERT_NE(effect, nullptr);
        // Forgets the calls made while opening, so tests can count those of their own blocks
        // exactly.
        host.calls.clear();
        for (std::size_t b = 0; b < 4; ++b) {
            buffers[b].resize(kBufferFrames);
            for (std::size_t i = 0; i < buffers[b].size(); ++i) {
                // Buffer A starts at 100 * 0.125 = 12.5, B at 25, C at 37.5 and D at 50, each
                // rising by 0.125 per frame. No sample is zero and no two buffers agree at the
                // same frame, so a cleared or swapped buffer shows. Multiples of 1/8 are exact in
                // float, which allows plain equality.
                buffers[b][i] = static_cast<float>(100 * (b + 1) + i) * 0.125f;
            }
            original[b] = buffers[b];
        }
    }

    // GoogleTest runs this even when SetUp failed, hence the null check. The instance is closed
    // before activeHost is cleared, because closing may still call the host.
    void TearDown() override {
        if (effect != nullptr) mpc::dispatch(effect, vst::effClose, 0, 0, nullptr, 0.0f);
        activeHost = nullptr;
    }

    // The cast holds because SetUp opened the instance with makeRecordingEffect.
    RecordingEffect& recorder() { return *static_cast<RecordingEffect*>(effect->object); }

    // The enumerators A to D double as indices 0 to 3 into buffers and original, so their order
    // must match. None has no buffer and gives a null pointer.
    float* buffer(Buf which) {
        return which == Buf::None ? nullptr : buffers[static_cast<std::size_t>(which)].data();
    }

    // Index and pointer are fixed, as no opcode sent through here needs them. The sample rate
    // travels in opt, the other settings in value.
    VstIntPtr dispatch(VstInt32 opcode, VstIntPtr value = 0, float opt = 0.0f) {
        return mpc::dispatch(effect, opcode, 0, value, nullptr, opt);
    }

    // One host block: inputs A, B and outputs C, D.
    void processBlock(VstInt32 frames) {
        float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
        float* out[2] = {buffer(Buf::C), buffer(Buf::D)};
        mpc::processReplacing(effect, in, out, frames);
    }

    TestHost host;
    AEffect* effect = nullptr;
    std::vector<float> buffers[4];
    // Untouched copy of the starting contents, against which tests compare the buffers after a
    // block.
    std::vector<float> original[4];
};

// --- Preparation and reset lifecycle -----------------------------------------

enum class Op { Block, SampleRate, BlockSize, Resume, Suspend, Program };

// One host action. The value is a frame count, a rate or a program number depending on op, and is
// ignored for Resume and Suspend.
struct Step {
    Op op;
    double value;
};

Step block(int frames) { return {Op::Block, static_cast<double>(frames)}; }
Step sampleRate(double rate) { return {Op::SampleRate, rate}; }
Step blockSize(int frames) { return {Op::BlockSize, static_cast<double>(frames)}; }
Step resume() { return {Op::Resume, 0.0}; }
Step suspend() { return {Op::Suspend, 0.0}; }
Step program(int number) { return {Op::Program, static_cast<double>(number)}; }

// A sequence of host actions, the effect calls it must cause, and the state the plugin must be in
// after the last step.
struct LifecycleCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;  // effect operations, in order
    bool prepared;
    bool resetPending;
    std::int32_t maxBlockSize;
    double sampleRate;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class Lifecycle : public ProcessingCycle, public ::testing::WithParamInterface<LifecycleCase> {
protected:
    // Translates a step into the call a host would make. Negative numbers pass through unchanged,
    // so invalid programs and block lengths reach the plugin.
    void apply(const Step& step) {
        const auto whole = static_cast<VstIntPtr>(step.value);
        switch (step.op) {
        case Op::Block: processBlock(static_cast<VstInt32>(step.value)); break;
        // The rate is narrowed to float on the way. The rates used are whole numbers that float
        // holds exactly, so the later comparison with a double can be exact.
        case Op::SampleRate: dispatch(vst::effSetSampleRate, 0, static_cast<float>(step.value)); break;
        case Op::BlockSize: dispatch(vst::effSetBlockSize, whole); break;
        case Op::Resume: dispatch(vst::effMainsChanged, 1); break;
        case Op::Suspend: dispatch(vst::effMainsChanged, 0); break;
        case Op::Program: dispatch(vst::effSetProgram, whole); break;
        }
    }
};

TEST_P(Lifecycle, CallsEffectOperationsInOrder) {
    const LifecycleCase& c = GetParam();
    for (const Step& step : c.steps) apply(step);

    // Hides the fixture's AEffect pointer of the same name; from here on, effect is the recording
    // plugin itself.
    RecordingEffect& effect = recorder();
    EXPECT_EQ(effect.log, c.log);
    EXPECT_EQ(effect.prepared, c.prepared);
    // A request still waiting for the next block, as opposed to a reset already in the log.
    EXPECT_EQ(effect.resetPending.load(), c.resetPending);
    EXPECT_EQ(effect.maxBlockSize, c.maxBlockSize);
    EXPECT_EQ(effect.sampleRate, c.sampleRate);
}

// A prepare caused by a new rate or block size waits for the next block or resume. With block size
// 0, a 256-frame block prepares with 256, but a resume before it prepares with 0 and a following
// 64-frame block only raises the maximum to 64. Likewise a 512-frame block after preparing with
// 128 raises the maximum without a new prepare. Resume resets at once and does not use up a
// requested reset: after program(1) and resume() the log shows one reset and another is still
// pending.
const LifecycleCase kLifecycleCases[] = {
    {"FirstBlockPreparesWithDefaults", {block(64)},
     {"prepare 44100 128", "process 64 44100"}, true, false, 128, 44100.0},
    {"ZeroBlockSizeLetsTheBlockChoose", {blockSize(0), block(256)},
     {"prepare 44100 256", "process 256 44100"}, true, false, 256, 44100.0},
    {"ResumeAfterZeroBlockSizePassesZero", {blockSize(0), resume(), block(64)},
     {"prepare 44100 0", "reset", "process 64 44100"}, true, false, 64, 44100.0},
    {"TwoRateChangesPrepareOnceWithTheLast", {sampleRate(48000.0), sampleRate(96000.0), block(32)},
     {"prepare 96000 128", "process 32 96000"}, true, false, 128, 96000.0},
    {"RateChangeRepreparesAtNextBlock", {block(64), sampleRate(48000.0), block(64)},
     {"prepare 44100 128", "process 64 44100", "prepare 48000 128", "process 64 48000"},
     true, false, 128, 48000.0},
    {"BlockSizeChangeRepreparesAtNextBlock", {block(64), blockSize(256), block(64)},
     {"prepare 44100 128", "process 64 44100", "prepare 44100 256", "process 64 44100"},
     true, false, 256, 44100.0},
    {"LongBlockRaisesMaximumWithoutPrepare", {block(128), block(512), block(64)},
     {"prepare 44100 128", "process 128 44100", "process 512 44100", "process 64 44100"},
     true, false, 512, 44100.0},
    {"TwoProgramSelectionsResetOnce", {block(64), program(1), program(0), block(64), block(64)},
     {"prepare 44100 128", "process 64 44100", "reset", "process 64 44100", "process 64 44100"},
     true, false, 128, 44100.0},
    {"PendingResetFollowsFirstPrepare", {program(1), block(64)},
     {"prepare 44100 128", "reset", "process 64 44100"}, true, false, 128, 44100.0},
    {"InvalidProgramRequestsNoReset", {block(64), program(2), program(-1), block(64)},
     {"prepare 44100 128", "process 64 44100", "process 64 44100"}, true, false, 128, 44100.0},
    {"ResumeWhilePreparedOnlyResets", {block(64), resume()},
     {"prepare 44100 128", "process 64 44100", "reset"}, true, false, 128, 44100.0},
    {"ResumeUnpreparedPreparesFirst", {resume(), block(64)},
     {"prepare 44100 128", "reset", "process 64 44100"}, true, false, 128, 44100.0},
    {"ResumeLeavesRequestedResetPending", {program(1), resume()},
     {"prepare 44100 128", "reset"}, true, true, 128, 44100.0},
    {"SuspendDoesNothing", {block(64), suspend(), block(64)},
     {"prepare 44100 128", "process 64 44100", "process 64 44100"}, true, false, 128, 44100.0},
    {"EmptyBlocksChangeNothing", {program(1), block(0), block(-5)},
     {}, false, true, 128, 44100.0},
};

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, Lifecycle, ::testing::ValuesIn(kLifecycleCases),
                         [](const ::testing::TestParamInfo<LifecycleCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Output clearing ------------------------------------------------------------

enum class AtEntry { Zeros, OwnData, Null };

// Says which buffers serve as the two outputs and what the effect must find in each when process
// starts.
struct ClearingCase {
    const char* name;
    bool withInputs;  // inputs A, B, or a null input array
    Buf out0, out1;
    AtEntry want0, want1;  // what `process` finds in each output
};

void PrintTo(const ClearingCase& c, std::ostream* os) { *os << c.name; }

class OutputClearing : public ProcessingCycle, public ::testing::WithParamInterface<ClearingCase> {};

// Two checks in one: what the effect saw on entry, and what the host's buffers hold afterwards.
TEST_P(OutputClearing, ClearsOnlyOutputsThatAreNotInputs) {
    const ClearingCase& c = GetParam();
    constexpr VstInt32 kBlock = 64;
    // These arrays live until the end of the test, so reading through seen.outputs below is valid.
    float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
    float* out[2] = {buffer(c.out0), buffer(c.out1)};
    mpc::processReplacing(effect, c.withInputs ? in : nullptr, out, kBlock);

    RecordingEffect& effect = recorder();
    // One prepare and one process. Stopping here on failure keeps the checks below from reading
    // outputs that were never recorded.
    ASSERT_EQ(effect.log.size(), 2u);
    ASSERT_EQ(effect.outputsAtEntry.size(), 2u);
    const Buf outs[2] = {c.out0, c.out1};
    const AtEntry wants[2] = {c.want0, c.want1};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        // The effect must get the host's own pointers, including null ones, and not substitutes.
        EXPECT_EQ(effect.seen.outputs[k], buffer(outs[k]));
        const std::vector<float>& seen = effect.outputsAtEntry[k];
        if (wants[k] == AtEntry::Null) {
            EXPECT_TRUE(seen.empty());
            // Must skip the rest: None has index 4, past the end of original.
            continue;
        }
        const std::vector<float>& own = original[static_cast<std::size_t>(outs[k])];
        // A kept output must show the first 64 starting samples of its own buffer, and a cleared
        // one 64 zeros.
        const std::vector<float> expected = wants[k] == AtEntry::Zeros
                                                ? std::vector<float>(kBlock, 0.0f)
                                                : std::vector<float>(own.begin(), own.begin() + kBlock);
        EXPECT_EQ(seen, expected);
    }
    // Inputs and everything past the block are left alone.
    for (Buf b : {Buf::A, Buf::B, Buf::C, Buf::D}) {
        const auto i = static_cast<std::size_t>(b);
        // Expected from the case itself. A and B count as cleared when they serve as outputs while
        // no input array is passed.
        const bool cleared = (b == c.out0 && c.want0 == AtEntry::Zeros) ||
                             (b == c.out1 && c.want1 == AtEntry::Zeros);
        SCOPED_TRACE("buffer " + std::to_string(i));
        // Frames 64 to 1023 must be unchanged in all four buffers, whether or not their start was
        // cleared.
        EXPECT_TRUE(std::equal(buffers[i].begin() + kBlock, buffers[i].end(), original[i].begin() + kBlock));
        if (!cleared) {
            EXPECT_EQ(buffers[i], original[i]);
        }
    }
}

// An output is kept if it matches any input, not just the one with its own index: output 0 using
// B, the second input, keeps its data. Without an input array A and B are plain outputs and are
// zeroed.
const ClearingCase kClearingCases[] = {
    {"DistinctOutputsAreZeroed", true, Buf::C, Buf::D, AtEntry::Zeros, AtEntry::Zeros},
    {"InPlaceOutputsKeepTheirInput", true, Buf::A, Buf::B, AtEntry::OwnData, AtEntry::OwnData},
    {"OutputSharingTheOtherInputIsKept", true, Buf::B, Buf::A, AtEntry::OwnData, AtEntry::OwnData},
    {"InPlaceAndDistinctMixed", true, Buf::A, Buf::D, AtEntry::OwnData, AtEntry::Zeros},
    {"NullOutputEntryIsSkipped", true, Buf::None, Buf::D, AtEntry::Null, AtEntry::Zeros},
    {"NullInputArrayClearsEveryOutput", false, Buf::A, Buf::B, AtEntry::Zeros, AtEntry::Zeros},
};

INSTANTIATE_TEST_SUITE_P(Buffers, OutputClearing, ::testing::ValuesIn(kClearingCases),
                         [](const ::testing::TestParamInfo<ClearingCase>& info) {
                             return std::string(info.param.name);
                         });

// The output count drops to 0 along with the null array, so a loop over numOutputs never touches
// the array. The inputs are passed on as usual.
TEST_F(ProcessingCycle, NullOutputArrayRunsTheEffectWithoutOutputs) {
    float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
    mpc::processReplacing(effect, in, nullptr, 48);

    RecordingEffect& effect = recorder();
    ASSERT_EQ(effect.log, (std::vector<std::string>{"prepare 44100 128", "process 48 44100"}));
    EXPECT_EQ(effect.seen.outputs, nullptr);
    EXPECT_EQ(effect.seen.numOutputs, 0);
    EXPECT_EQ(effect.seen.inputs, in);
    EXPECT_EQ(effect.seen.numInputs, 2);
    EXPECT_EQ(effect.seen.numSamples, 48);
    EXPECT_EQ(buffers[0], original[0]);
    EXPECT_EQ(buffers[1], original[1]);
}

// A block of no frames returns before prepare and before the time query, not just before process.
TEST_F(ProcessingCycle, EmptyBlockTouchesNoBufferAndAsksTheHostNothing) {
    processBlock(0);
    EXPECT_TRUE(recorder().log.empty());
    EXPECT_TRUE(host.calls.empty());
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(buffers[b], original[b]) << "buffer " << b;
}

TEST_F(ProcessingCycle, ContextCarriesTheBlockAndAnEmptyMidiQueue) {
    processBlock(100);
    const mpc::ProcessContext& seen = recorder().seen;
    EXPECT_EQ(seen.numInputs, 2);
    EXPECT_EQ(seen.numOutputs, 2);
    EXPECT_EQ(seen.numSamples, 100);
    // The event pointer is valid even with a count of 0, so an effect need not test it for null.
    EXPECT_NE(seen.midiEvents, nullptr);
    EXPECT_EQ(seen.numMidiEvents, 0);
    EXPECT_EQ(seen.sampleRate, 44100.0);
}

// The crusher with missing outputs: nothing is written, and its frame
// counter (and a missing channel's state) runs on as with all outputs present.
TEST(CrusherWithMissingOutputs, RunsOnWithoutWriting) {
    AEffect* full = mpc::openInstance(&makeCrusher, nullptr);
    AEffect* none = mpc::openInstance(&makeCrusher, nullptr);
    AEffect* leftMissing = mpc::openInstance(&makeCrusher, nullptr);
    ASSERT_TRUE(full != nullptr && none != nullptr && leftMissing != nullptr);
    // All three get the same setting, so a difference in state can come only from the missing
    // outputs.
    for (AEffect* e : {full, none, leftMissing}) e->setParameter(e, quarn::QUARNCrush::kDownsample, 0.04f);

    constexpr VstInt32 kBlock = 50;
    std::vector<float> inL(kBlock), inR(kBlock), fullL(kBlock), fullR(kBlock), lmR(kBlock);
    for (int block = 0; block < 3; ++block) {
        for (VstInt32 i = 0; i < kBlock; ++i) {
            // The sine runs on across blocks: block 1 starts at frame 50, with an argument of 2.5.
            // The right input is scaled by -0.5 so that mixed-up channels would show.
            inL[i] = 0.8f * std::sin(0.05f * static_cast<float>(block * kBlock + i));
            inR[i] = -0.5f * inL[i];
        }
        float* in[2] = {inL.data(), inR.data()};
        float* fullOut[2] = {fullL.data(), fullR.data()};
        float* lmOut[2] = {nullptr, lmR.data()};
        // The outputs are separate from the inputs, so this call leaves the input intact for the
        // two instances after it.
        mpc::processReplacing(full, in, fullOut, kBlock);
        mpc::processReplacing(none, in, nullptr, kBlock);
        mpc::processReplacing(leftMissing, in, lmOut, kBlock);
        // Compared in every block, so a drift in the right channel is reported where it begins.
        EXPECT_EQ(lmR, fullR) << "block " << block;
    }

    const auto& a = *static_cast<quarn::QUARNCrush*>(full->object);
    const auto& b = *static_cast<quarn::QUARNCrush*>(none->object);
    const auto& c = *static_cast<quarn::QUARNCrush*>(leftMissing->object);
    // Guards the comparisons below: if the counter were still at 0, equal counters would prove
    // nothing.
    EXPECT_NE(a.phase, 0.0f);
    EXPECT_EQ(b.phase, a.phase);
    EXPECT_EQ(c.phase, a.phase);
    // The left channel of this instance had nowhere to write, yet its state must have advanced
    // exactly as in the full one.
    EXPECT_EQ(c.heldSample[0], a.heldSample[0]);
    EXPECT_EQ(c.filterState[0], a.filterState[0]);
    EXPECT_NE(a.filterState[0], 0.0f);
    // Without outputs no channel is processed.
    EXPECT_EQ(b.heldSample[0], 0.0f);
    // With no output array the frame counter moves on, but the channel state stays at its starting
    // value.
    EXPECT_EQ(b.filterState[1], 0.0f);

    // Comes last because a, b and c refer to the plugins inside these instances.
    for (AEffect* e : {full, none, leftMissing}) mpc::dispatch(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

// --- Transport snapshot -------------------------------------------------------------

struct TransportCase {
    const char* name;
    // False makes the callback return a null record, whatever flags says.
    bool hostAnswers;
    VstInt32 flags;
    mpc::TransportInfo expected;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

// The host's record: every field differs from the defaults.
vst::VstTimeInfo hostTimeRecord(VstInt32 flags) {
    // Fields not set below stay zero.
    vst::VstTimeInfo t{};
    t.samplePos = 4410.5;
    t.sampleRate = 48000.0;
    t.nanoSeconds = 1.0e9;
    t.ppqPos = 3.25;
    t.tempo = 90.0;
    t.barStartPos = 2.0;
    t.cycleStartPos = 1.5;
    t.cycleEndPos = 5.5;
    // 7/8 rather than the default 4/4, so that both numbers differ from the defaults.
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
    // Sets the fields here rather than trusting the struct's own initial values, so a change to
    // those makes the tests fail.
    mpc::TransportInfo t;
    t.valid = t.playing = t.recording = t.cycleActive = t.tempoValid = t.ppqPosValid = false;
    t.tempo = 120.0;
    t.ppqPos = t.barStartPos = t.cycleStartPos = t.cycleEndPos = t.samplePos = 0.0;
    t.timeSigNumerator = t.timeSigDenominator = 4;
    return t;
}

// What a host answer gives for the fields selected by `flags`.
mpc::TransportInfo snapshot(VstInt32 flags) {
    // Starts from the defaults, so a field whose flag is missing must keep its default even though
    // the host's record holds another value. With only kVstTempoValid the tempo is 90 but ppqPos
    // stays 0, not 3.25.
    mpc::TransportInfo t = noTransport();
    t.valid = true;
    // The sample position depends on no flag and is taken from every answer.
    t.samplePos = 4410.5;
    // This and the next two bits are the state itself, not a sign that some other field is valid.
    t.playing = (flags & vst::kVstTransportPlaying) != 0;
    t.cycleActive = (flags & vst::kVstTransportCycleActive) != 0;
    t.recording = (flags & vst::kVstTransportRecording) != 0;
    if (flags & vst::kVstTempoValid) {
        t.tempoValid = true;
        t.tempo = 90.0;
    }
    if (flags & vst::kVstPpqPosValid) {
        t.ppqPosValid = true;
        t.ppqPos = 3.25;
    }
    if (flags & vst::kVstBarsValid) t.barStartPos = 2.0;
    // One flag covers both ends of the cycle, so they change together.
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

// Uses EXPECT throughout so one run reports every field that differs. Exact comparison works
// because the values are copied, not computed.
void expectTransport(const mpc::TransportInfo& got, const mpc::TransportInfo& want) {
    EXPECT_EQ(got.valid, want.valid);
    EXPECT_EQ(got.playing, want.playing);
    EXPECT_EQ(got.recording, want.recording);
    EXPECT_EQ(got.cycleActive, want.cycleActive);
    EXPECT_EQ(got.tempoValid, want.tempoValid);
    EXPECT_EQ(got.ppqPosValid, want.ppqPosValid);
    EXPECT_EQ(got.tempo, want.tempo);
    EXPECT_EQ(got.ppqPos, want.ppqPos);
    EXPECT_EQ(got.barStartPos, want.barStartPos);
    EXPECT_EQ(got.cycleStartPos, want.cycleStartPos);
    EXPECT_EQ(got.cycleEndPos, want.cycleEndPos);
    EXPECT_EQ(got.samplePos, want.samplePos);
    EXPECT_EQ(got.timeSigNumerator, want.timeSigNumerator);
    EXPECT_EQ(got.timeSigDenominator, want.timeSigDenominator);
}

class Transport : public ProcessingCycle, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(Transport, SnapshotTakesOnlyTheValidFields) {
    const TransportCase& c = GetParam();
    host.answersTime = c.hostAnswers;
    // Must be filled before the block runs, since the callback hands out this very record.
    host.time = hostTimeRecord(c.flags);
    processBlock(32);
    // Shows that process ran, so seen holds a real snapshot and not its initial contents.
    ASSERT_EQ(recorder().log.size(), 2u);
    expectTransport(recorder().seen.transport, c.expected);
}

constexpr VstInt32 kAllFlags = 0xFFFF;

// HostAnswersNull sets all flags and still expects the defaults: a null answer overrides whatever
// the record says. The single-flag cases show that no flag brings in another's fields.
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

INSTANTIATE_TEST_SUITE_P(TimeInfo, Transport, ::testing::ValuesIn(kTransportCases),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             return std::string(info.param.name);
                         });

// The request mask travels in value; the other arguments stay zero or null.
TEST_F(ProcessingCycle, AsksForTheTimeOncePerBlockWithTheRequestMask) {
    processBlock(32);
    processBlock(32);
    const std::vector<HostCallRecord> queries = host.callsOf(vst::audioMasterGetTime);
    // Two blocks give two queries, so the answer is not carried over from one block to the next.
    ASSERT_EQ(queries.size(), 2u);
    for (const HostCallRecord& q : queries) {
        EXPECT_EQ(q.effect, effect);
        EXPECT_EQ(q.index, 0);
        EXPECT_EQ(q.value, 0x3E00);
        EXPECT_EQ(q.ptr, nullptr);
        EXPECT_EQ(q.opt, 0.0f);
    }
    // Holds because SetUp cleared the calls made while opening.
    EXPECT_EQ(host.calls.size(), 2u);  // nothing else is asked
}

// Without a callback the plugin must still process, with default transport values. The same array
// serves as inputs and outputs.
TEST(TransportWithoutHost, NoCallbackGivesDefaults) {
    AEffect* effect = mpc::openInstance(&makeRecordingEffect, nullptr);
    ASSERT_NE(effect, nullptr);
    std::vector<float> l(16), r(16);
    float* io[2] = {l.data(), r.data()};
    mpc::processReplacing(effect, io, io, 16);
    const auto& recorder = *static_cast<RecordingEffect*>(effect->object);
    ASSERT_EQ(recorder.log.size(), 2u);
    expectTransport(recorder.seen.transport, noTransport());
    mpc::dispatch(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

// The host here is willing to answer and the callback is set, so only the lack of an AEffect can
// explain why no query is made.
TEST(TransportWithoutHost, NoRecordMeansNoQuery) {
    TestHost host;
    host.answersTime = true;
    host.time = hostTimeRecord(kAllFlags);
    // Set although no call is expected: if one came, the callback would otherwise follow a null
    // pointer instead of recording it.
    activeHost = &host;
    RecordingEffect effect;  // not bound to an AEffect
    effect.hostCallback = &testHostCallback;
    std::vector<float> l(16), r(16);
    float* io[2] = {l.data(), r.data()};
    effect.processBlock(io, io, 16);
    // The host is local to this test, so the global pointer must not outlive it.
    activeHost = nullptr;
    EXPECT_TRUE(host.calls.empty());
    expectTransport(effect.seen.transport, noTransport());
}

}  // namespace
