// The processing cycle through the core: preparation and reset lifecycle,
// output clearing, missing buffers, what the context carries, and reset
// requests.
#include "expect.h"
#include "recording_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::RecordingEffect;
using Log = std::vector<std::string>;

// Drives blocks, settings and reset requests through an effect and compares what the effect
// recorded with the expected calls and data. CycleEffect adds the sample rate to its process log
// lines and keeps a copy of the last context, while the ProcessingCycle fixture owns the effect
// and four filled buffers with a copy of each, so a test can tell zeroed samples from kept ones.
// Tables of cases cover the order of calls and the clearing of outputs; single tests cover the
// context, MIDI input and resets. Parameter changes follow a fixed order: hand over the list,
// process the block, then finish the list.
constexpr std::int32_t kBufferFrames = 1024;

// Two programs to request resets with; its log lines for process also
// carry the context's sample rate ("process 64 44100").
class CycleEffect : public RecordingEffect {
public:
    explicit CycleEffect(const mpc::PluginDescriptor& descriptor = testsupport::kRecordingDescriptor)
        : RecordingEffect(descriptor) {
        mpc::ParamInfo gain;
        gain.id = "gain";
        addParameter(gain);
        addPreset("First", {{"gain", 0.25f}});
        addPreset("Second", {{"gain", 0.75f}});
        // Runs inside process and relies on the base having logged its "process" line already,
        // since it appends to the last entry. The casts need fx to be a CycleEffect, which holds
        // because this constructor installs the hook on its own object.
        onProcess = [](RecordingEffect& fx, mpc::ProcessContext& context) {
            char rate[32];
            // %g drops the trailing zeros, so 44100.0 gives " 44100", the form the expected logs
            // use.
            std::snprintf(rate, sizeof rate, " %g", context.sampleRate);
            fx.log.back() += rate;
            // The copy is taken before duringBlock runs, so whatever that callback does to the
            // context does not show in it.
            static_cast<CycleEffect&>(fx).seen = context;
            if (static_cast<CycleEffect&>(fx).duringBlock) static_cast<CycleEffect&>(fx).duringBlock(context);
        };
    }

    mpc::ProcessContext seen;  // the last block's context; its pointers only compared
    std::function<void(mpc::ProcessContext&)> duringBlock;
};

// Buffers A and B are the inputs; C and D are spare outputs.
enum class Buf { A, B, C, D, None };

class ProcessingCycle : public ::testing::Test {
protected:
    // Sample i of buffer b is (100 * (b + 1) + i) / 8, so the buffers start at 12.5, 25, 37.5 and
    // 50. No sample is zero, which makes clearing visible, and at the same index no two buffers
    // agree, which makes a mix-up visible. All the values are exact in float, so they can be
    // compared with ==.
    void SetUp() override {
        for (std::size_t b = 0; b < 4; ++b) {
            buffers[b].resize(kBufferFrames);
            for (std::size_t i = 0; i < buffers[b].size(); ++i) {
                buffers[b][i] = static_cast<float>(100 * (b + 1) + i) * 0.125f;
            }
            // Tests compare against this copy to find out which samples a block changed.
            original[b] = buffers[b];
        }
    }

    float* buffer(Buf which) {
        // The enumerators A to D double as indices into buffers, so their order matters, and None
        // has to be caught before the cast. The pointers stay good because no test resizes a
        // buffer after SetUp.
        return which == Buf::None ? nullptr : buffers[static_cast<std::size_t>(which)].data();
    }

    // One block: inputs A, B and outputs C, D.
    mpc::MidiSpan processBlock(std::int32_t frames, const mpc::TransportInfo& transport = {}) {
        // Nothing here limits frames to kBufferFrames, so callers must stay at or below 1024. Zero
        // and negative counts are passed on as they are. Both pointer arrays end with this call.
        float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
        float* out[2] = {buffer(Buf::C), buffer(Buf::D)};
        return fx.processBlock({in, out, frames}, transport);
    }

    // GoogleTest builds a new fixture for each test, so each one starts with an unprepared effect
    // and an empty log.
    CycleEffect fx;
    std::vector<float> buffers[4];
    std::vector<float> original[4];
};

// --- Preparation and reset lifecycle -----------------------------------------

enum class Op { Block, SampleRate, BlockSize, Resume, Program };

// One double serves all the operations: a frame count, a rate or a program number. Integers of
// this size, negative ones included, pass through it exactly.
struct Step {
    Op op;
    double value;
};

Step block(int frames) { return {Op::Block, static_cast<double>(frames)}; }
Step sampleRate(double rate) { return {Op::SampleRate, rate}; }
Step blockSize(int frames) { return {Op::BlockSize, static_cast<double>(frames)}; }
Step resume() { return {Op::Resume, 0.0}; }
Step program(int number) { return {Op::Program, static_cast<double>(number)}; }

// The log is compared as a whole, so an extra call fails a case just as a missing one does. The
// last two fields are what the effect reports after the final step.
struct LifecycleCase {
    const char* name;
    std::vector<Step> steps;
    Log log;  // effect operations, in order
    std::int32_t maxBlockSize;
    double sampleRate;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class Lifecycle : public ProcessingCycle, public ::testing::WithParamInterface<LifecycleCase> {
protected:
    void apply(const Step& step) {
        // Computed for all operations, but a sample rate is passed on as the untruncated double.
        const auto whole = static_cast<std::int32_t>(step.value);
        switch (step.op) {
        case Op::Block: processBlock(whole); break;
        case Op::SampleRate: fx.setSampleRate(step.value); break;
        case Op::BlockSize: fx.setBlockSize(whole); break;
        case Op::Resume: fx.resume(); break;
        case Op::Program: fx.setProgram(whole); break;
        }
    }
};

TEST_P(Lifecycle, CallsEffectOperationsInOrder) {
    const LifecycleCase& c = GetParam();
    for (const Step& step : c.steps) apply(step);

    EXPECT_EQ(fx.log, c.log);
    EXPECT_EQ(fx.maxBlockSize(), c.maxBlockSize);
    EXPECT_EQ(fx.sampleRate(), c.sampleRate);
}

// Some cases turn on small differences. With block size 0, a first block of 256 prepares with 256,
// but a resume before it prepares with 0, and the next block of 64 then raises the maximum to 64
// without another prepare. A block of 512 after a prepare with 128 raises the maximum to 512, and
// a later block of 64 does not lower it. A resume resets at once but does not use up a reset
// already requested by a program change, so program, resume, block logs two resets.
const LifecycleCase kLifecycleCases[] = {
    {"FirstBlockPreparesWithDefaults", {block(64)},
     {"prepare 44100 128", "process 64 44100"}, 128, 44100.0},
    {"ZeroBlockSizeLetsTheBlockChoose", {blockSize(0), block(256)},
     {"prepare 44100 256", "process 256 44100"}, 256, 44100.0},
    {"ResumeAfterZeroBlockSizePassesZero", {blockSize(0), resume(), block(64)},
     {"prepare 44100 0", "reset", "process 64 44100"}, 64, 44100.0},
    {"TwoRateChangesPrepareOnceWithTheLast", {sampleRate(48000.0), sampleRate(96000.0), block(32)},
     {"prepare 96000 128", "process 32 96000"}, 128, 96000.0},
    {"RateChangeRepreparesAtNextBlock", {block(64), sampleRate(48000.0), block(64)},
     {"prepare 44100 128", "process 64 44100", "prepare 48000 128", "process 64 48000"}, 128, 48000.0},
    {"BlockSizeChangeRepreparesAtNextBlock", {block(64), blockSize(256), block(64)},
     {"prepare 44100 128", "process 64 44100", "prepare 44100 256", "process 64 44100"}, 256, 44100.0},
    {"LongBlockRaisesMaximumWithoutPrepare", {block(128), block(512), block(64)},
     {"prepare 44100 128", "process 128 44100", "process 512 44100", "process 64 44100"}, 512, 44100.0},
    {"TwoProgramSelectionsResetOnce", {block(64), program(1), program(0), block(64), block(64)},
     {"prepare 44100 128", "process 64 44100", "reset", "process 64 44100", "process 64 44100"}, 128, 44100.0},
    {"PendingResetFollowsFirstPrepare", {program(1), block(64)},
     {"prepare 44100 128", "reset", "process 64 44100"}, 128, 44100.0},
    {"InvalidProgramRequestsNoReset", {block(64), program(2), program(-1), block(64)},
     {"prepare 44100 128", "process 64 44100", "process 64 44100"}, 128, 44100.0},
    {"ResumeWhilePreparedOnlyResets", {block(64), resume()},
     {"prepare 44100 128", "process 64 44100", "reset"}, 128, 44100.0},
    {"ResumeUnpreparedPreparesFirst", {resume(), block(64)},
     {"prepare 44100 128", "reset", "process 64 44100"}, 128, 44100.0},
    {"ResumeAfterRateChangeRepreparesThere", {block(64), sampleRate(22050.0), resume(), block(64)},
     {"prepare 44100 128", "process 64 44100", "prepare 22050 128", "reset", "process 64 22050"}, 128, 22050.0},
    {"ResumeLeavesRequestedResetPending", {program(1), resume(), block(64)},
     {"prepare 44100 128", "reset", "reset", "process 64 44100"}, 128, 44100.0},
    {"EmptyBlocksNeitherPrepareNorServeAReset", {program(1), block(0), block(-5), block(64)},
     {"prepare 44100 128", "reset", "process 64 44100"}, 128, 44100.0},
};

INSTANTIATE_TEST_SUITE_P(Steps, Lifecycle, ::testing::ValuesIn(kLifecycleCases),
                         [](const ::testing::TestParamInfo<LifecycleCase>& info) {
                             // The name becomes part of the test's name, so case names must be
                             // unique and made of letters, digits or underscores, without spaces.
                             return std::string(info.param.name);
                         });

// --- Output clearing ------------------------------------------------------------

enum class AtEntry { Zeros, OwnData, Null };

struct ClearingCase {
    const char* name;
    bool withInputs;  // inputs A, B, or a null input array
    Buf out0, out1;
    AtEntry want0, want1;  // what `process` finds in each output
};

void PrintTo(const ClearingCase& c, std::ostream* os) { *os << c.name; }

class OutputClearing : public ProcessingCycle, public ::testing::WithParamInterface<ClearingCase> {};

TEST_P(OutputClearing, ClearsOnlyOutputsThatAreNotInputs) {
    const ClearingCase& c = GetParam();
    constexpr std::int32_t kBlock = 64;
    // These arrays belong to the test and not to the fixture's helper, so they still exist when
    // fx.seen.outputs is read below.
    float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
    float* out[2] = {buffer(c.out0), buffer(c.out1)};
    // With a null input array, A and B are no longer inputs of the block, so the same buffers that
    // are kept in place elsewhere are now expected to be cleared.
    fx.processBlock({c.withInputs ? in : nullptr, out, kBlock}, {});

    // These two stop the test on failure because the loop below indexes into what they check.
    ASSERT_EQ(fx.blocks.size(), 1u);
    ASSERT_EQ(fx.blocks[0].outputsOnEntry.size(), 2u);
    const Buf outs[2] = {c.out0, c.out1};
    const AtEntry wants[2] = {c.want0, c.want1};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        EXPECT_EQ(fx.seen.outputs[k], buffer(outs[k]));
        const std::vector<float>& seen = fx.blocks[0].outputsOnEntry[k];
        // A null output is recorded as an empty vector. The continue is also needed because
        // Buf::None would index past the four entries of original.
        if (wants[k] == AtEntry::Null) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        const std::vector<float>& own = original[static_cast<std::size_t>(outs[k])];
        // An output that is also an input must still hold its first 64 samples when process
        // starts; any other must hold 64 zeros.
        const std::vector<float> expected = wants[k] == AtEntry::Zeros
                                                ? std::vector<float>(kBlock, 0.0f)
                                                : std::vector<float>(own.begin(), own.begin() + kBlock);
        EXPECT_EQ(seen, expected);
    }
    // Inputs and everything past the block are left alone.
    for (Buf b : {Buf::A, Buf::B, Buf::C, Buf::D}) {
        const auto i = static_cast<std::size_t>(b);
        // For in-place A with distinct D this is true for D alone; with the null input array it is
        // true for A and B. A buffer not used as an output is never marked.
        const bool cleared = (b == c.out0 && c.want0 == AtEntry::Zeros) ||
                             (b == c.out1 && c.want1 == AtEntry::Zeros);
        SCOPED_TRACE("buffer " + std::to_string(i));
        // The block covers 64 of 1024 frames, so the 960 after it must be untouched even in a
        // cleared buffer.
        EXPECT_TRUE(std::equal(buffers[i].begin() + kBlock, buffers[i].end(), original[i].begin() + kBlock));
        if (!cleared) {
            EXPECT_EQ(buffers[i], original[i]);
        }
    }
}

// The crossed case, with output 0 on input 1 and the reverse, shows that an output must be
// compared with both inputs and not just with the one at its own index.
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

TEST_F(ProcessingCycle, NullOutputArrayRunsTheEffectWithoutOutputs) {
    float* in[2] = {buffer(Buf::A), buffer(Buf::B)};
    fx.processBlock({in, nullptr, 48}, {});

    ASSERT_EQ(fx.log, (Log{"prepare 44100 128", "process 48 44100"}));
    EXPECT_EQ(fx.seen.outputs, nullptr);
    // The count drops to zero along with the array, so an effect that loops over its outputs never
    // reaches the null pointer.
    EXPECT_EQ(fx.seen.numOutputs, 0);
    // The caller's own pointer array arrives in the context, not a copy of it.
    EXPECT_EQ(fx.seen.inputs, in);
    EXPECT_EQ(fx.seen.numInputs, 2);
    EXPECT_EQ(fx.seen.numSamples, 48);
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(buffers[b], original[b]) << "buffer " << b;
}

TEST_F(ProcessingCycle, EmptyBlockDoesNothing) {
    for (const std::int32_t frames : {0, -1, -1024}) {
        const mpc::MidiSpan midi = processBlock(frames);
        EXPECT_EQ(midi.size, 0) << frames;
    }
    // An empty log means that not even the first prepare ran; it is left for the first block that
    // has frames.
    EXPECT_TRUE(fx.log.empty());
    for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(buffers[b], original[b]) << "buffer " << b;
}

// Every field differs from the defaults that stand for "no time information".
mpc::TransportInfo unusualTransport() {
    mpc::TransportInfo t;
    t.valid = t.playing = t.recording = t.cycleActive = t.tempoValid = t.ppqPosValid = true;
    // The numbers all differ from one another, so two exchanged fields would show, and all are
    // exact in binary, so they survive an exact comparison.
    t.tempo = 93.5;
    t.ppqPos = 3.25;
    t.barStartPos = 2.0;
    t.cycleStartPos = 1.5;
    t.cycleEndPos = 5.5;
    t.samplePos = 4410.5;
    t.timeSigNumerator = 7;
    t.timeSigDenominator = 8;
    return t;
}


TEST_F(ProcessingCycle, ContextCarriesTheBlock) {
    fx.setSampleRate(48000.0);
    processBlock(100, unusualTransport());
    ASSERT_EQ(fx.blocks.size(), 1u);
    const testsupport::Block& seen = fx.blocks[0];
    EXPECT_EQ(seen.numInputs, 2);
    EXPECT_EQ(seen.numOutputs, 2);
    EXPECT_EQ(seen.numSamples, 100);
    EXPECT_EQ(seen.sampleRate, 48000.0);
    testsupport::expectTransport(seen.transport, unusualTransport());
    EXPECT_FALSE(seen.midiNull);
    EXPECT_TRUE(seen.midi.empty());

    // A second block without transport shows that nothing from the first one lingers.
    processBlock(100);
    testsupport::expectTransport(fx.blocks.at(1).transport, mpc::TransportInfo{});
}

// With or without MIDI queues, the effect never gets a null event list.
TEST(ProcessingContext, MidiListIsNeverNull) {
    for (const mpc::PluginDescriptor* d : {&testsupport::kRecordingDescriptor, &testsupport::kMidiDescriptor}) {
        SCOPED_TRACE(d->id);
        CycleEffect fx(*d);
        fx.processBlock({nullptr, nullptr, 8}, {});
        // The second block checks that the list is still there, and still empty, after one cycle
        // has used it.
        fx.processBlock({nullptr, nullptr, 8}, {});
        ASSERT_EQ(fx.blocks.size(), 2u);
        for (const testsupport::Block& b : fx.blocks) {
            EXPECT_FALSE(b.midiNull);
            EXPECT_TRUE(b.midi.empty());
        }
    }
}

TEST(ProcessingContext, ResumeDropsQueuedMidiInput) {
    CycleEffect fx(testsupport::kMidiDescriptor);
    mpc::MidiMessage note;
    note.data[0] = 0x90;
    note.data[1] = 60;
    note.data[2] = 100;
    note.size = 3;
    // If the queue refused the note, an empty first block would prove nothing about resume.
    ASSERT_TRUE(fx.queueMidiInput(note));
    fx.resume();
    fx.processBlock({nullptr, nullptr, 8}, {});
    // The second note shows that the queue still works after resume. The block then holds exactly
    // one event, so the first note was dropped and not merely delayed.
    ASSERT_TRUE(fx.queueMidiInput(note));
    fx.processBlock({nullptr, nullptr, 8}, {});

    ASSERT_EQ(fx.blocks.size(), 2u);
    EXPECT_TRUE(fx.blocks[0].midi.empty());
    EXPECT_EQ(fx.blocks[1].midi.size(), 1u);
}

// --- Reset requests ------------------------------------------------------------------

TEST_F(ProcessingCycle, SeveralRequestsMakeOneReset) {
    // Gets the first prepare out of the way, so that the reset in the log can come only from the
    // requests below.
    processBlock(32);
    fx.setProgram(0);
    fx.setProgram(1);
    const std::vector<std::uint8_t> chunk = fx.saveState();
    ASSERT_TRUE(fx.loadState(chunk.data(), chunk.size()));
    processBlock(32);
    processBlock(32);
    // The single reset comes before the second block, and the third block has none, so serving the
    // requests clears them.
    EXPECT_EQ(fx.log, (Log{"prepare 44100 128", "process 32 44100", "reset", "process 32 44100",
                           "process 32 44100"}));
}

// A request that arrives while a block runs is served by the next block.
TEST_F(ProcessingCycle, RequestDuringABlockIsServedByTheNext) {
    bool requested = false;
    fx.duringBlock = [&](mpc::ProcessContext&) {
        // The callback runs in all three blocks, so the flag keeps the request to the first.
        // Without it the third block would start with a reset too.
        if (!requested) fx.setProgram(1);
        requested = true;
    };
    processBlock(32);
    processBlock(32);
    processBlock(32);
    EXPECT_EQ(fx.log, (Log{"prepare 44100 128", "process 32 44100", "reset", "process 32 44100",
                           "process 32 44100"}));
}

// --- Parameter changes inside a block --------------------------------------------------

// An effect that takes the block's parameter changes gets them in order with
// their frames; what it leaves (all of them when it fails) is stored after
// the cycle, in order, and then none are left for the next block. Only the
// stores after the cycle call the effect back: it has the index of its own.
TEST(ParameterChanges, TheEffectStoresThemAtItsFramesAndTheRestIsStoredAfter) {
    // A copy, so that switching on parameter changes does not affect the descriptor the other
    // tests share.
    mpc::PluginDescriptor d = testsupport::kRecordingDescriptor;
    d.takesParameterChanges = true;
    // Each entry is frame offset, parameter index and value. The list is sorted by offset, has two
    // entries at frame 10 for different parameters, and ends at 32, one past the last frame of the
    // block.
    const mpc::ParameterChange changes[] = {{0, 0, 0.25f}, {10, 1, 0.5f}, {10, 0, 0.75f}, {32, 1, 1.0f}};
    for (const int stored : {0, 1, 4, -1}) {  // -1: process throws before storing any
        SCOPED_TRACE(stored);
        RecordingEffect fx(d);
        mpc::ParamInfo info;
        info.id = "a";
        fx.addParameter(info);
        info.id = "b";
        fx.addParameter(info);
        std::vector<std::int32_t> offsets, indices;
        std::vector<float> firstSeen;
        fx.onProcess = [&](RecordingEffect& effect, mpc::ProcessContext& context) {
            // Offsets are read before anything is stored or thrown, so all four are recorded in
            // each of the runs.
            for (std::int32_t k = 0; k < context.numParameterChanges; ++k)
                offsets.push_back(context.parameterChanges[k].offset);
            // The test does not catch this, so processBlock must keep it in for the checks below
            // to run.
            if (stored < 0) throw std::runtime_error("failed block");
            for (int k = 0; k < stored; ++k) indices.push_back(effect.applyNextParameterChange());
            firstSeen.push_back(effect.plainValue(0));
        };
        std::vector<float> left(32, 0.0f), right(32, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        // The generation is compared around setParameterChanges alone, so the difference comes
        // from handing over the list and not from storing values.
        const std::uint32_t before = fx.parameterGeneration();
        fx.setParameterChanges(changes, 4);
        EXPECT_NE(fx.parameterGeneration(), before) << "a list counts as a change";
        fx.processBlock({nullptr, outputs, 32}, mpc::TransportInfo{});
        // Stores whatever process left, so it has to come after the block and before the final
        // values are read.
        fx.finishParameterChanges();
        EXPECT_EQ(offsets, (std::vector<std::int32_t>{0, 10, 10, 32}));
        if (stored >= 0) {
            const std::vector<std::int32_t> order{0, 1, 0, 1};
            EXPECT_EQ(indices, std::vector<std::int32_t>(order.begin(), order.begin() + stored));
            // Parameter 0 changes in the first and third entries. After none it still reads 0,
            // after one 0.25, and after all four 0.75.
            const float expected = stored >= 3 ? 0.75f : stored >= 1 ? 0.25f : 0.0f;
            EXPECT_EQ(firstSeen, std::vector<float>{expected});
        }
        // The final values are the same in all four runs, because the last entry for each
        // parameter wins whoever stores it.
        EXPECT_EQ(fx.normalizedValue(0), 0.75f);
        EXPECT_EQ(fx.normalizedValue(1), 1.0f);
        // Counts the callbacks for stores after the cycle: 4, 3 and 0 when the effect stored 0, 1
        // and 4 itself, and 4 when it threw.
        EXPECT_EQ(fx.changes.size(), static_cast<std::size_t>(stored >= 0 ? 4 - stored : 4));
        // The hook appends, so without this the first block's four offsets would still be there
        // and the last check would fail.
        offsets.clear();
        fx.processBlock({nullptr, outputs, 32}, mpc::TransportInfo{});
        EXPECT_TRUE(offsets.empty()) << "the next block has none";
    }
}

}  // namespace
