// An effect that throws from prepare, reset or process: the block comes
// out silent, sends no MIDI and drops its MIDI input, and the next block
// runs normally.
#include "throwing_effect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::ThrowingEffect;
using Stage = ThrowingEffect::Stage;

// What process writes to every output: the input of every frame (0.25) at gain 2.
constexpr float kWritten = 0.5f;

// Builds a three-byte MIDI note-on for key 60 at velocity 100; only the frame offset differs
// between messages.
mpc::MidiMessage noteOn(std::int32_t offset) {
    mpc::MidiMessage m;
    m.offset = offset;
    m.data[0] = 0x90;
    m.data[1] = 60;
    m.data[2] = 100;
    m.size = 3;
    return m;
}

// NullChannel passes an output array whose first entry is null, while NullArray passes no output
// array at all.
enum class Layout { Distinct, InPlace, NullChannel, NullArray };

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::Distinct: return "distinct outputs";
    case Layout::InPlace: return "in place";
    case Layout::NullChannel: return "one null output channel";
    default: return "null output array";
    }
}

constexpr std::int32_t kFrames = 64;

// Host buffers in one layout; every sample starts non-zero.
struct Buffers {
    // Outputs start at 7.0, which is neither silence (0) nor the processed value (0.5), so an
    // output that nobody wrote fails both checks. In place, the outputs are the input vectors and
    // start at 0.25.
    explicit Buffers(Layout layout) {
        for (std::vector<float>& ch : in) ch.assign(kFrames, 0.25f);
        for (std::vector<float>& ch : out) ch.assign(kFrames, 7.0f);
        inputs[0] = in[0].data();
        inputs[1] = in[1].data();
        switch (layout) {
        case Layout::Distinct: outputs = {out[0].data(), out[1].data()}; break;
        case Layout::InPlace: outputs = {in[0].data(), in[1].data()}; break;
        case Layout::NullChannel: outputs = {nullptr, out[1].data()}; break;
        case Layout::NullArray: break;
        }
        hasOutputs = layout != Layout::NullArray;
    }
    // The returned block points into this object, so the Buffers must outlive the processBlock
    // call that uses it.
    mpc::AudioBlock block() { return {inputs, hasOutputs ? outputs.data() : nullptr, kFrames}; }

    std::vector<float> in[2];
    std::vector<float> out[2];
    float* inputs[2] = {};
    // A vector rather than an array, because the constructor assigns a whole brace list to it.
    std::vector<float*> outputs = {nullptr, nullptr};
    bool hasOutputs = false;
};

class Throwing : public ::testing::TestWithParam<Stage> {};

TEST_P(Throwing, BlockIsSilentAndTheNextRunsNormally) {
    const Stage stage = GetParam();
    for (const Layout layout : {Layout::Distinct, Layout::InPlace, Layout::NullChannel, Layout::NullArray}) {
        SCOPED_TRACE(layoutName(layout));
        ThrowingEffect fx(stage);
        ASSERT_TRUE(fx.setParameterPlain(ThrowingEffect::kGain, 2.0f));
        // Reset runs only when requested, and selecting a program requests it. Without this the
        // Reset stage would never reach its throw.
        if (stage == Stage::Reset) fx.setProgram(0);
        // This note is queued for the block that fails, so it must not turn up in the next one.
        ASSERT_TRUE(fx.queueMidiInput(noteOn(1)));

        Buffers failed(layout);
        const mpc::MidiSpan failedMidi = fx.processBlock(failed.block(), {});

        EXPECT_EQ(failedMidi.size, 0);
        if (failed.hasOutputs) {
            for (float* out : failed.outputs) {
                if (out == nullptr) continue;
                EXPECT_EQ(std::vector<float>(out, out + kFrames), std::vector<float>(kFrames, 0.0f));
            }
        }

        // Drops what the failed block recorded, so the checks below see the second block alone.
        fx.log.clear();
        fx.blocks.clear();
        Buffers next(layout);
        const mpc::MidiSpan nextMidi = fx.processBlock(next.block(), {});

        // A failed prepare is tried again before the effect processes.
        const std::vector<std::string> expectedLog =
            stage == Stage::Prepare ? std::vector<std::string>{"prepare 44100 128", "process 64"}
                                    : std::vector<std::string>{"process 64"};
        // After a failed reset or process the log holds just the process call: only prepare is
        // repeated.
        EXPECT_EQ(fx.log, expectedLog);
        ASSERT_EQ(fx.blocks.size(), 1u);
        EXPECT_TRUE(fx.blocks[0].midi.empty()) << "input of the failed block came through";
        ASSERT_EQ(nextMidi.size, 1);
        // The queued note had offset 1 and this block received no MIDI, so the event at offset 3
        // is the effect's own output.
        EXPECT_EQ(nextMidi.data[0].offset, 3);
        if (next.hasOutputs) {
            for (float* out : next.outputs) {
                if (out == nullptr) continue;
                // 0.25 times the gain of 2 gives 0.5, so the gain set before the failure still
                // applies.
                EXPECT_EQ(std::vector<float>(out, out + kFrames), std::vector<float>(kFrames, kWritten));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, Throwing, ::testing::Values(Stage::Prepare, Stage::Reset, Stage::Process),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             return std::string(ThrowingEffect::stageName(info.param));
                         });

}  // namespace
