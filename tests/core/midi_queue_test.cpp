// MIDI through the core, for every binding alike: what process sees of the
// queued input (order, offsets, capacity, lifetime) and what comes back of
// the effect's output.
#include "midi_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using miditest::numbered;
using miditest::numberOf;
using testsupport::RecordingEffect;

// Runs one block of `frames` without inputs and returns the effect's output.
class Block {
public:
    // The block runs in the constructor, so a temporary Block is enough where a test only wants
    // the effect to process. Tests that look at the output more than once keep a named object.
    Block(mpc::Plugin& plugin, std::int32_t frames) : left_(block(frames)), right_(block(frames)) {
        float* outputs[2] = {left_.data(), right_.data()};
        output_ = plugin.processBlock({nullptr, outputs, frames}, mpc::TransportInfo{});
    }
    // Copies the messages out of the span, so the returned vector does not depend on the span any
    // more. The tests call it before they run the effect's next block.
    std::vector<mpc::MidiMessage> output() const { return {output_.begin(), output_.end()}; }

private:
    // Zero and negative frame counts still get one sample. A negative count passed on as a size
    // would turn into a huge unsigned number.
    static std::vector<float> block(std::int32_t frames) { return std::vector<float>(frames > 0 ? frames : 1); }
    std::vector<float> left_, right_;
    mpc::MidiSpan output_;
};

// --- Input --------------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::int32_t frames;
    std::vector<std::int32_t> arrivals;  // offsets in arrival order
    std::vector<int> order;              // arrival numbers as process sees them
    std::vector<std::int32_t> offsets;   // and their offsets
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class MidiOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MidiOrder, SortedStablyThenClampedIntoTheBlock) {
    const OrderCase& c = GetParam();
    RecordingEffect effect(testsupport::kMidiDescriptor);
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
        // Each message carries its arrival index as its number, which tells messages with equal
        // offsets apart after sorting.
        ASSERT_TRUE(effect.queueMidiInput(numbered(c.arrivals[i], static_cast<int>(i))));
    }
    Block(effect, c.frames);

    ASSERT_EQ(effect.blocks.size(), 1u);
    std::vector<int> order;
    std::vector<std::int32_t> offsets;
    for (const mpc::MidiMessage& m : effect.blocks[0].midi) {
        order.push_back(numberOf(m));
        offsets.push_back(m.offset);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(offsets, c.offsets);
}

// SortedBeforeClamping shows why the order of steps matters. Offsets 5, 0, 3, 0 sort to arrivals
// 1, 3, 2, 0, and only then does the one-frame block clamp them all to 0. Clamping first would
// make them equal and leave the arrival order 0, 1, 2, 3. In the late case, 130 sorts before 300,
// then both land on frame 127.
const OrderCase kOrderCases[] = {
    {"EqualOffsetsKeepArrivalOrder", 64, {50, 10, 50, 0}, {3, 1, 0, 2}, {0, 10, 50, 50}},
    {"LateMessagesGoToTheLastFrameInOrder", 128, {300, 130}, {1, 0}, {127, 127}},
    {"SortedBeforeClamping", 1, {5, 0, 3, 0}, {1, 3, 2, 0}, {0, 0, 0, 0}},
    {"LastFrameStays", 64, {63, 64, 0}, {2, 0, 1}, {0, 63, 63}},
    {"NegativeOffsetsGoToTheFirstFrame", 16, {4, -5, 0, -1}, {1, 3, 2, 0}, {0, 0, 0, 4}},
};

INSTANTIATE_TEST_SUITE_P(Midi, MidiOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MidiInput, QueueHoldsAtMost1024Messages) {
    RecordingEffect effect(testsupport::kMidiDescriptor);
    for (int i = 0; i < 1030; ++i) {
        // Messages 0 to 1023 are accepted and the last six, 1024 to 1029, are refused. A full
        // queue turns away the new message and keeps the old ones.
        EXPECT_EQ(effect.queueMidiInput(numbered(i, i)), i < mpc::kMaxMidiEvents) << "message " << i;
    }
    // 2048 frames leave room for every queued offset, so clamping plays no part here.
    Block(effect, 2048);
    ASSERT_EQ(effect.blocks.size(), 1u);
    ASSERT_EQ(effect.blocks[0].midi.size(), 1024u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(numberOf(effect.blocks[0].midi[static_cast<std::size_t>(i)]), i);

    EXPECT_TRUE(effect.queueMidiInput(numbered(0, 5000))) << "the block emptied the queue";
}

TEST(MidiInput, EachBlockUsesUpItsInputAndTheListIsNeverNull) {
    // The second descriptor takes no MIDI. Its effect refuses both messages, which is why the
    // results of queueMidiInput are not checked in this loop.
    for (const mpc::PluginDescriptor* d : {&testsupport::kMidiDescriptor, &testsupport::kRecordingDescriptor}) {
        SCOPED_TRACE(d->id);
        RecordingEffect effect(*d);
        effect.queueMidiInput(numbered(0, 1));
        effect.queueMidiInput(numbered(3, 2));
        Block(effect, 32);
        Block(effect, 32);
        ASSERT_EQ(effect.blocks.size(), 2u);
        EXPECT_EQ(effect.blocks[0].midi.size(), d->takesMidi() ? 2u : 0u);
        EXPECT_TRUE(effect.blocks[1].midi.empty());
        // An effect without MIDI, or with nothing queued, must still be handed an empty list, so
        // process can walk it without a null check.
        EXPECT_FALSE(effect.blocks[0].midiNull);
        EXPECT_FALSE(effect.blocks[1].midiNull);
    }
}

TEST(MidiInput, EmptyBlockKeepsTheQueueForTheNext) {
    RecordingEffect effect(testsupport::kMidiDescriptor);
    effect.queueMidiInput(numbered(0, 1));
    effect.queueMidiInput(numbered(3, 2));
    // With zero or negative frames process is not called, so nobody has seen the messages yet.
    // They have to survive both calls and arrive together in the 32-frame block.
    Block(effect, 0);
    Block(effect, -1);
    EXPECT_TRUE(effect.blocks.empty());
    Block(effect, 32);
    ASSERT_EQ(effect.blocks.size(), 1u);
    EXPECT_EQ(effect.blocks[0].midi.size(), 2u);
}

TEST(MidiInput, ResumeDropsWhatWasQueuedBefore) {
    RecordingEffect effect(testsupport::kMidiDescriptor);
    effect.queueMidiInput(numbered(0, 1));
    effect.queueMidiInput(numbered(1, 2));
    effect.resume();
    // Queued after resume, so it must arrive. If the queue were emptied at the start of the next
    // block instead, this message would be lost too.
    effect.queueMidiInput(numbered(4, 77));
    Block(effect, 16);
    ASSERT_EQ(effect.blocks.size(), 1u);
    ASSERT_EQ(effect.blocks[0].midi.size(), 1u);
    EXPECT_EQ(numberOf(effect.blocks[0].midi[0]), 77);
}

// Effects whose descriptor takes no MIDI refuse it, and process sees none;
// instruments take it whether they say so or not.
TEST(MidiInput, OnlyEffectsThatTakeMidiQueueIt) {
    struct Row {
        const char* what;
        const mpc::PluginDescriptor& descriptor;
        bool takes;
    };
    const Row table[] = {
        {"no MIDI", testsupport::kRecordingDescriptor, false},
        {"sends only", miditest::kSending, false},
        {"receives", miditest::kReceiving, true},
        {"instrument", miditest::kInstrument, true},
        {"receives and sends", testsupport::kMidiDescriptor, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        RecordingEffect effect(row.descriptor);
        // Both ends are checked: the answer given to the caller, and below what process receives.
        // A message refused here must not turn up there.
        EXPECT_EQ(effect.queueMidiInput(numbered(2, 9)), row.takes);
        Block(effect, 16);
        ASSERT_EQ(effect.blocks.size(), 1u);
        EXPECT_EQ(effect.blocks[0].midi.size(), row.takes ? 1u : 0u);
    }
}

// --- Output -------------------------------------------------------------------

TEST(MidiOutput, SendMidiTakes1024PerBlockThenRefuses) {
    RecordingEffect effect(testsupport::kMidiDescriptor);
    std::vector<bool> results;
    int toSend = 1030;
    // The hook captures toSend and results by reference, so the later blocks reuse it with other
    // counts just by assigning toSend.
    effect.onProcess = [&](RecordingEffect& fx, mpc::ProcessContext&) {
        for (int i = 0; i < toSend; ++i) results.push_back(fx.sendMidi(numbered(i, i)));
    };
    const Block first(effect, 64);

    std::vector<bool> expected(1030, true);
    // The first 1024 sends succeed and the remaining six are refused, with process carrying on
    // after a refusal.
    std::fill(expected.begin() + 1024, expected.end(), false);
    EXPECT_EQ(results, expected);
    const std::vector<mpc::MidiMessage> out = first.output();
    ASSERT_EQ(out.size(), 1024u);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(numberOf(out[static_cast<std::size_t>(i)]), i);
        // The block has only 64 frames, yet offsets up to 1023 come back unchanged. Output is not
        // clamped into the block as input is.
        ASSERT_EQ(out[static_cast<std::size_t>(i)].offset, i) << "offsets are sent as they are";
    }

    results.clear();
    toSend = 1;
    const Block second(effect, 64);
    EXPECT_EQ(results, std::vector<bool>{true}) << "each block starts with an empty queue";
    EXPECT_EQ(second.output().size(), 1u);
    toSend = 0;
    // Sends nothing, so a message left over from the second block would show up here.
    EXPECT_TRUE(Block(effect, 64).output().empty());
}

TEST(MidiOutput, RefusedUnlessTheDescriptorSends) {
    struct Row {
        const char* what;
        const mpc::PluginDescriptor& descriptor;
        bool sends;
    };
    const Row table[] = {
        {"no MIDI", testsupport::kRecordingDescriptor, false},
        {"receives only", miditest::kReceiving, false},
        {"instrument", miditest::kInstrument, false},
        {"sends", miditest::kSending, true},
        {"sending instrument", miditest::kSendingInstrument, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        RecordingEffect effect(row.descriptor);
        // Starts as the opposite of the expected answer, so a block that never calls the hook
        // fails the test.
        bool accepted = !row.sends;
        effect.onProcess = [&](RecordingEffect& fx, mpc::ProcessContext&) { accepted = fx.sendMidi(numbered(0, 1)); };
        const Block block(effect, 16);
        EXPECT_EQ(accepted, row.sends);
        EXPECT_EQ(block.output().size(), row.sends ? 1u : 0u);
    }
}

TEST(MidiOutput, AFailedBlockSendsNothingAndDropsItsInput) {
    RecordingEffect effect(testsupport::kMidiDescriptor);
    bool fail = true;
    effect.onProcess = [&](RecordingEffect& fx, mpc::ProcessContext&) {
        // The message is sent before the throw, so the failed block does have output that must be
        // discarded.
        fx.sendMidi(numbered(0, 1));
        if (fail) throw std::runtime_error("failed on purpose");
    };
    effect.queueMidiInput(numbered(0, 5));
    // The exception does not reach the caller; an empty output is what the caller gets back.
    EXPECT_TRUE(Block(effect, 16).output().empty());

    fail = false;
    const Block next(effect, 16);
    // The recorder has an entry for the failed block too, so index 1 is the second block. Its
    // empty list shows that message 5 is not delivered again.
    ASSERT_EQ(effect.blocks.size(), 2u);
    EXPECT_TRUE(effect.blocks[1].midi.empty());
    // One message, not two: what the failed block had sent must not come out late with the next
    // block's output.
    EXPECT_EQ(next.output().size(), 1u);
}

}  // namespace
