// MIDI exchange: intake through effProcessEvents, the order and offsets the
// effect sees, the queue's capacity and lifetime, output to the host and the
// capability answers.
#include "quarn_crush.h"
#include "state_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using statetest::Bytes;
using statetest::Instance;
using statetest::make;

// Records what every process call was handed and sends `toSend` from it.
class MidiEffect : public mpc::Plugin {
public:
    // Adds one entry to both `listNonNull` and `blocks` on each call, so the same index refers to
    // the same block in both. A null list and an empty one leave the same empty entry in `blocks`;
    // `listNonNull` is what tells them apart.
    void process(mpc::ProcessContext& context) override {
        listNonNull.push_back(context.midiEvents != nullptr);
        blocks.emplace_back();
        if (context.midiEvents != nullptr) {
            blocks.back().assign(context.midiEvents, context.midiEvents + context.numMidiEvents);
        }
        // Sending happens inside the process call. The count is sampled after each send because
        // the queue has been emptied again by the time a test can look at it.
        for (const mpc::MidiMessage& m : toSend) {
            sendResults.push_back(sendMidi(m));
            maxOutCount = std::max(maxOutCount, midiOutCount);
        }
    }

    // Copies, one vector per process call, so they can still be compared after the effect's input
    // queue has been emptied or refilled.
    std::vector<std::vector<mpc::MidiMessage>> blocks;
    std::vector<bool> listNonNull;
    std::vector<mpc::MidiMessage> toSend;
    std::vector<bool> sendResults;
    // Highest `midiOutCount` seen right after a send. It shows how full the output queue got,
    // which the count left after the block no longer tells.
    std::int32_t maxOutCount = 0;
};

class ReceivingEffect : public MidiEffect {
public:
    ReceivingEffect() { receivesMidi = true; }
};
class SendingEffect : public MidiEffect {
public:
    SendingEffect() { sendsMidi = true; }
};
class SynthEffect : public MidiEffect {
public:
    // Sets neither `receivesMidi` nor `sendsMidi`, so any MIDI input this effect announces follows
    // from `isSynth` alone.
    SynthEffect() { isSynth = true; }
};

// What the host received through audioMasterProcessEvents, copied during the call.
struct ReceivedList {
    vst::VstInt32 numEvents = 0;
    vst::VstIntPtr reserved = 0;
    // Raw bytes rather than fields, so a comparison also covers reserved members and the fourth
    // data byte.
    std::vector<Bytes> records;  // sizeof(VstMidiEvent) bytes of each event
};
// Global because the host callback is a plain function with no place for a test's own pointer. The
// fixture's SetUp clears it; otherwise lists from an earlier test would be counted.
std::vector<ReceivedList> gReceived;

vst::VstIntPtr recordingHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void* ptr,
                             float) {
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    // The list and its events are copied here because the sender may reuse that memory once the
    // call returns. Opcodes other than this one and the version query get 0.
    if (opcode == vst::audioMasterProcessEvents && ptr != nullptr) {
        const auto* list = static_cast<const vst::VstEvents*>(ptr);
        ReceivedList received;
        received.numEvents = list->numEvents;
        received.reserved = list->reserved;
        // The list may run on past the array the struct declares, so it is walked through a plain
        // pointer.
        vst::VstEvent* const* events = list->events;
        for (vst::VstInt32 i = 0; i < list->numEvents; ++i) {
            const auto* first = reinterpret_cast<const std::uint8_t*>(events[i]);
            // Reads a full VstMidiEvent from each entry, so it relies on every event in the list
            // being a MIDI record; a shorter record would be read past its end.
            received.records.emplace_back(first, first + sizeof(vst::VstMidiEvent));
        }
        gReceived.push_back(std::move(received));
    }
    return 0;
}

// A host event list of any mix of records, null entries included.
class EventList {
public:
    // `get()` builds the list in pointer-sized words: two for the header, then the slots. If
    // `events` began elsewhere, the storage size worked out there would be wrong.
    static_assert(offsetof(vst::VstEvents, events) == 2 * sizeof(vst::VstIntPtr), "VstEvents layout");

    // Appends a MIDI event and returns the list itself, so calls can be chained without copying
    // it. A copy would hold pointers into the original's events.
    EventList& midi(vst::VstInt32 delta, std::uint8_t b0, std::uint8_t b1 = 0, std::uint8_t b2 = 0) {
        vst::VstMidiEvent e{};
        e.type = vst::kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = delta;
        e.midiData[0] = static_cast<char>(b0);
        e.midiData[1] = static_cast<char>(b1);
        e.midiData[2] = static_cast<char>(b2);
        e.midiData[3] = 0x55;
        midi_.push_back(e);
        // The stored address stays valid as more events arrive because push_back on a deque does
        // not move existing elements. With a vector, growth would leave `order_` dangling.
        order_.push_back(reinterpret_cast<vst::VstEvent*>(&midi_.back()));
        return *this;
    }
    EventList& sysex(vst::VstInt32 delta) {
        vst::VstMidiSysexEvent e{};
        e.type = vst::kVstSysExType;
        e.byteSize = sizeof e;
        e.deltaFrames = delta;
        e.dumpBytes = sizeof dump_;
        // Points into this object, so the EventList has to outlive the call it is passed to.
        e.sysexDump = dump_;
        sysex_.push_back(e);
        order_.push_back(reinterpret_cast<vst::VstEvent*>(&sysex_.back()));
        return *this;
    }
    EventList& other(vst::VstInt32 type) {
        vst::VstEvent e{};
        e.type = type;
        e.byteSize = sizeof e;
        // 0x90 is a note-on status. Code that looked at the data and not at the type would take
        // this record for a note.
        e.data[0] = static_cast<char>(0x90);
        other_.push_back(e);
        order_.push_back(&other_.back());
        return *this;
    }
    EventList& null() {
        order_.push_back(nullptr);
        return *this;
    }

    // The list as the host passes it; `declared` overrides numEvents.
    vst::VstEvents* get() { return get(static_cast<vst::VstInt32>(order_.size())); }
    // `declared` goes into numEvents unchecked. Zero and negative values are fine for testing, but
    // one above the number of entries would invite reads past the slots. Each call refills
    // `storage_`, so use only the latest pointer.
    vst::VstEvents* get(vst::VstInt32 declared) {
        // Two header words plus at least two slots, zero-filled. Four events give 2 + 4 = 6 words;
        // an empty list still gets 4, so there is always a whole struct behind the pointer.
        storage_.assign(2 + std::max<std::size_t>(order_.size(), 2), 0);
        auto* list = reinterpret_cast<vst::VstEvents*>(storage_.data());
        list->numEvents = declared;
        vst::VstEvent** slots = list->events;
        for (std::size_t i = 0; i < order_.size(); ++i) slots[i] = order_[i];
        return list;
    }

private:
    char dump_[4] = {static_cast<char>(0xF0), 0x7E, 0x01, static_cast<char>(0xF7)};
    std::deque<vst::VstMidiEvent> midi_;
    std::deque<vst::VstMidiSysexEvent> sysex_;
    std::deque<vst::VstEvent> other_;
    // Entries in list order across the three deques; a null entry stands for a missing event.
    std::vector<vst::VstEvent*> order_;
    std::vector<vst::VstIntPtr> storage_;
};

class Midi : public ::testing::Test {
protected:
    void SetUp() override { gReceived.clear(); }

    // The cast holds because `instance` is built from `make<MidiEffect>`. A fixture with another
    // factory needs its own accessor.
    MidiEffect& fx() const { return instance.as<MidiEffect>(); }
    vst::VstIntPtr send(EventList& list) const { return instance.dispatch(vst::effProcessEvents, 0, 0, list.get()); }
    void block(vst::VstInt32 frames) {
        // At least one sample, because a negative count cast to size_t would ask for an enormous
        // buffer, and an empty vector may return a null pointer. The effect is still given the
        // original `frames`, including 0 and -1.
        out_[0].assign(static_cast<std::size_t>(std::max(frames, 1)), 0.0f);
        out_[1].assign(static_cast<std::size_t>(std::max(frames, 1)), 0.0f);
        float* outputs[] = {out_[0].data(), out_[1].data()};
        // The inputs may be null here because MidiEffect::process never reads audio.
        instance.process(nullptr, outputs, frames);
    }

    // A plain MidiEffect sets no MIDI flag, so the intake tests also show that messages are queued
    // without `receivesMidi`.
    Instance instance{make<MidiEffect>, recordingHost};

private:
    std::vector<float> out_[2];
};

// --- Intake ---------------------------------------------------------------------

TEST_F(Midi, IntakeTakesOffsetDataAndSize) {
    EventList list;
    // The second event has a negative delta, which is already 0 in the queue, while the 10 of the
    // first is kept. 0xC3 is a program change with one data byte, hence size 2.
    list.midi(10, 0x90, 60, 100).midi(-5, 0xC3, 5, 0x77);
    EXPECT_EQ(send(list), 1);

    ASSERT_EQ(fx().midiInCount, 2);
    const mpc::MidiMessage& note = fx().midiIn[0];
    EXPECT_EQ(note.offset, 10);
    EXPECT_EQ(note.size, 3);
    EXPECT_EQ(note.data[0], 0x90);
    EXPECT_EQ(note.data[1], 60);
    EXPECT_EQ(note.data[2], 100);
    const mpc::MidiMessage& program = fx().midiIn[1];
    EXPECT_EQ(program.offset, 0);
    EXPECT_EQ(program.size, 2);
    EXPECT_EQ(program.data[0], 0xC3);
    EXPECT_EQ(program.data[1], 5);
    EXPECT_EQ(program.data[2], 0x77);  // beyond the size, kept as sent
}

TEST_F(Midi, SizeFollowsTheStatusByte) {
    struct Case {
        std::uint8_t status;
        std::uint8_t size;
    };
    // Both ends of the ranges: 0xC0 to 0xDF take 2 bytes and the other channel messages 3. System
    // messages vary: 0xF1 and 0xF3 take 2, 0xF2 takes 3, and the rest listed take 1. A first byte
    // below 0x80 is no status byte and counts as 3.
    const Case cases[] = {
        {0xF8, 1}, {0xF0, 1}, {0xF7, 1}, {0xFF, 1}, {0xF6, 1}, {0xF1, 2}, {0xF3, 2}, {0xF2, 3},
        {0x45, 3}, {0x00, 3}, {0x7F, 3}, {0x80, 3}, {0xBF, 3}, {0xC0, 2}, {0xC3, 2}, {0xD0, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
    };
    EventList list;
    for (const Case& c : cases) list.midi(0, c.status, 1, 2);
    EXPECT_EQ(send(list), 1);
    ASSERT_EQ(fx().midiInCount, static_cast<std::int32_t>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Cast to int so a failure prints the status as a number and not as a character.
        SCOPED_TRACE(static_cast<int>(cases[i].status));
        EXPECT_EQ(fx().midiIn[i].data[0], cases[i].status);
        EXPECT_EQ(fx().midiIn[i].size, cases[i].size);
    }
}

TEST_F(Midi, NullAndEmptyListsAnswerOne) {
    EXPECT_EQ(instance.dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);
    EventList list;
    list.midi(0, 0x90, 1, 1);
    // The list does hold a note, but with a count of 0, and then -3, it must not be read. The
    // answer is still 1, so the return value does not tell whether anything was queued.
    EXPECT_EQ(instance.dispatch(vst::effProcessEvents, 0, 0, list.get(0)), 1);
    EXPECT_EQ(instance.dispatch(vst::effProcessEvents, 0, 0, list.get(-3)), 1);
    EventList nothing;
    EXPECT_EQ(send(nothing), 1);
    EXPECT_EQ(fx().midiInCount, 0);
}

// Identifies message i of a list by its data bytes.
void midiNumbered(EventList& list, vst::VstInt32 delta, int i) {
    // Splits the number into seven low bits and the rest: 1030 becomes 6 and 8, since 8 * 128 + 6
    // = 1030. Numbers below 16384 keep both bytes within the MIDI data range.
    list.midi(delta, 0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7));
}
// Undoes the split of `midiNumbered`. The shift binds tighter than the `|`, so bytes 8 and 39 give
// 8 | 4992 = 5000.
int numberOf(const mpc::MidiMessage& m) { return m.data[1] | m.data[2] << 7; }

TEST_F(Midi, QueueHoldsAtMost1024Messages) {
    EventList list;
    // Six messages more than fit. The surplus is dropped from the end, and the call still answers
    // 1.
    for (int i = 0; i < 1030; ++i) midiNumbered(list, i, i);
    EXPECT_EQ(send(list), 1);
    ASSERT_EQ(fx().midiInCount, mpc::kMaxMidiEvents);
    EXPECT_EQ(numberOf(fx().midiIn[1023]), 1023);

    EventList more;
    // 5000 differs from every number queued so far, so if a full queue overwrote its last slot,
    // the check of slot 1023 would show it.
    midiNumbered(more, 0, 5000);
    EXPECT_EQ(send(more), 1);
    EXPECT_EQ(fx().midiInCount, mpc::kMaxMidiEvents);
    EXPECT_EQ(numberOf(fx().midiIn[1023]), 1023);

    // Longer than the largest queued offset, 1023, so no message is clamped in this block.
    block(2048);
    ASSERT_EQ(fx().blocks.size(), 1u);
    ASSERT_EQ(fx().blocks[0].size(), 1024u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(numberOf(fx().blocks[0][static_cast<std::size_t>(i)]), i);

    EXPECT_EQ(send(more), 1);  // the block emptied the queue
    EXPECT_EQ(fx().midiInCount, 1);
}

TEST_F(Midi, OnlyMidiEventsTakeRoom) {
    EventList list;
    // Each round adds four entries, of which one is MIDI, 4120 in all. If the limit counted list
    // entries, intake would stop after 1024 / 4 = 256 messages.
    for (int i = 0; i < 1030; ++i) {
        list.sysex(0).null().other(99);
        midiNumbered(list, 0, i);
    }
    EXPECT_EQ(send(list), 1);
    ASSERT_EQ(fx().midiInCount, mpc::kMaxMidiEvents);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(numberOf(fx().midiIn[i]), i);
}

// --- What process sees ---------------------------------------------------------------

struct OrderCase {
    const char* name;
    vst::VstInt32 frames;
    std::vector<vst::VstInt32> arrivals;  // deltaFrames in arrival order
    std::vector<int> order;               // arrival numbers as process sees them
    std::vector<std::int32_t> offsets;    // and their offsets
};

class MidiOrder : public ::testing::TestWithParam<OrderCase> {};

// The messages arrive in two effProcessEvents calls that are appended.
TEST_P(MidiOrder, SortedStablyThenClampedIntoTheBlock) {
    const OrderCase& c = GetParam();
    Instance instance(make<MidiEffect>);
    EventList first, second;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
        // The first half, rounded down, goes into the first call: three arrivals split into one
        // and two. Numbers run on across both lists, so the result shows whether sorting covers
        // the joined queue.
        midiNumbered(i < c.arrivals.size() / 2 ? first : second, c.arrivals[i], static_cast<int>(i));
    }
    instance.dispatch(vst::effProcessEvents, 0, 0, first.get());
    instance.dispatch(vst::effProcessEvents, 0, 0, second.get());
    std::vector<float> left(static_cast<std::size_t>(c.frames)), right(left);
    float* outputs[] = {left.data(), right.data()};
    instance.process(nullptr, outputs, c.frames);

    const MidiEffect& fx = instance.as<MidiEffect>();
    ASSERT_EQ(fx.blocks.size(), 1u);
    std::vector<int> order;
    std::vector<std::int32_t> offsets;
    for (const mpc::MidiMessage& m : fx.blocks[0]) {
        // The number tells which message it is even where clamping has made the offsets equal.
        order.push_back(numberOf(m));
        offsets.push_back(m.offset);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(offsets, c.offsets);
}

// In "SortedBeforeClamping" the offsets 5, 0, 3, 0 sort to arrivals 1, 3, 2, 0 and then all become
// 0; clamping first would leave 0, 1, 2, 3. In "NegativeOffsetsAreFrameZero" -5, 0 and -1 tie at 0
// and keep their arrival order; sorting the raw values would put arrival 3 before 2.
const OrderCase kOrderCases[] = {
    {"EqualOffsetsKeepArrivalOrder", 64, {50, 10, 50, 0}, {3, 1, 0, 2}, {0, 10, 50, 50}},
    {"LateMessagesGoToTheLastFrameInOrder", 128, {300, 130}, {1, 0}, {127, 127}},
    {"SortedBeforeClamping", 1, {5, 0, 3, 0}, {1, 3, 2, 0}, {0, 0, 0, 0}},
    {"NegativeOffsetsAreFrameZero", 16, {4, -5, 0, -1}, {1, 2, 3, 0}, {0, 0, 0, 4}},
    {"LastFrameStays", 64, {63, 64, 0}, {2, 0, 1}, {0, 63, 63}},
};

// GoogleTest appends the returned name to the test's name, so each case name must be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Midi, MidiOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Midi, EachBlockUsesUpItsInputAndTheListIsNeverNull) {
    EventList list;
    list.midi(0, 0x90, 1, 1).midi(3, 0x80, 1, 0);
    send(list);
    block(32);
    block(32);
    ASSERT_EQ(fx().blocks.size(), 2u);
    EXPECT_EQ(fx().blocks[0].size(), 2u);
    // The second block gets a count of zero with a pointer that is still valid, so an effect can
    // form its range without a null check.
    EXPECT_TRUE(fx().blocks[1].empty());
    EXPECT_EQ(fx().listNonNull, (std::vector<bool>{true, true}));
}

TEST_F(Midi, EmptyBlockKeepsTheQueueForTheNext) {
    EventList list;
    list.midi(0, 0x90, 1, 1).midi(3, 0x80, 1, 0);
    send(list);
    // With zero or negative frames the effect's process is not called at all. Had the queue been
    // emptied here, both messages would be lost without having been seen.
    block(0);
    block(-1);
    EXPECT_TRUE(fx().blocks.empty());
    EXPECT_EQ(fx().midiInCount, 2);
    block(32);
    ASSERT_EQ(fx().blocks.size(), 1u);
    EXPECT_EQ(fx().blocks[0].size(), 2u);
}

TEST_F(Midi, ResumeDropsWhatWasQueuedBefore) {
    EventList before;
    before.midi(0, 0x90, 1, 1).midi(1, 0x90, 2, 1);
    send(before);
    EXPECT_EQ(instance.dispatch(vst::effMainsChanged, 0, 0), 0);  // switching off keeps the queue
    EXPECT_EQ(fx().midiInCount, 2);
    // Value 1 switches on, and that is the step that empties the queue. Messages sent after it,
    // such as number 77 below, reach the next block as usual.
    instance.dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(fx().midiInCount, 0);

    EventList after;
    midiNumbered(after, 4, 77);
    send(after);
    block(16);
    ASSERT_EQ(fx().blocks.size(), 1u);
    ASSERT_EQ(fx().blocks[0].size(), 1u);
    EXPECT_EQ(numberOf(fx().blocks[0][0]), 77);
}

// --- Output ---------------------------------------------------------------------

Bytes expectedRecord(std::int32_t delta, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    vst::VstMidiEvent e;
    // memset clears any padding as well, which matters because the result is compared byte by
    // byte. Every field not set below is therefore expected to be zero in what the host receives.
    std::memset(&e, 0, sizeof e);
    e.type = vst::kVstMidiType;
    e.byteSize = 32;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(b0);
    e.midiData[1] = static_cast<char>(b1);
    e.midiData[2] = static_cast<char>(b2);
    const auto* first = reinterpret_cast<const std::uint8_t*>(&e);
    return Bytes(first, first + sizeof e);
}

// `size` is independent of the data, so a test can put bytes beyond it and see what happens to
// them.
mpc::MidiMessage message(std::int32_t offset, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t size) {
    mpc::MidiMessage m;
    m.offset = offset;
    m.data[0] = b0;
    m.data[1] = b1;
    m.data[2] = b2;
    m.size = size;
    return m;
}

class MidiOut : public Midi {
protected:
    // The derived fixture has two effects: the inherited `instance` without the send flag and
    // `sending` with it. Both report to `gReceived`, so a test that drives both has to keep their
    // lists apart.
    MidiOut() : sending(make<SendingEffect>, recordingHost) {}
    SendingEffect& sender() const { return sending.as<SendingEffect>(); }
    void sendingBlock(vst::VstInt32 frames) const {
        // Unlike `block`, this takes the frame count as it is, so it must not be negative.
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left);
        float* outputs[] = {left.data(), right.data()};
        sending.process(nullptr, outputs, frames);
    }

    Instance sending;
};

TEST_F(MidiOut, OneHostCallPerBlockWithTheMessagesInQueueOrder) {
    static_assert(sizeof(vst::VstMidiEvent) == 32, "VstMidiEvent is 32 bytes");
    // Offsets 5, 2, 900 are out of order, and the last lies beyond the 64 frames. Output is
    // neither sorted nor clamped, and bytes past a message's size, such as 0xEE, go out unchanged.
    sender().toSend = {message(5, 0x90, 60, 100, 3), message(2, 0xC0, 7, 0xEE, 2), message(900, 0xF8, 1, 2, 1)};
    // Stale bytes in the records must not reach the host.
    std::memset(sender().midiOutEvents, 0xAB, sizeof sender().midiOutEvents);

    sendingBlock(64);
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].numEvents, 3);
    EXPECT_EQ(gReceived[0].reserved, 0);
    ASSERT_EQ(gReceived[0].records.size(), 3u);
    EXPECT_EQ(gReceived[0].records[0], expectedRecord(5, 0x90, 60, 100));
    EXPECT_EQ(gReceived[0].records[1], expectedRecord(2, 0xC0, 7, 0xEE));
    EXPECT_EQ(gReceived[0].records[2], expectedRecord(900, 0xF8, 1, 2));  // not clamped
    EXPECT_EQ(sender().midiOutCount, 0);

    // `toSend` is still filled, so this block makes a second call. Once it is cleared, the next
    // block makes none, not even one with an empty list.
    sendingBlock(64);
    EXPECT_EQ(gReceived.size(), 2u);
    sender().toSend.clear();
    sendingBlock(64);
    EXPECT_EQ(gReceived.size(), 2u);
}

TEST_F(MidiOut, NothingIsSentWithoutTheSendFlag) {
    fx().toSend = {message(0, 0x90, 1, 1, 3)};
    block(16);
    EXPECT_TRUE(gReceived.empty());
    // What was queued is discarded, not sent once the flag is set.
    fx().toSend.clear();
    // The flag is set only after a block with nothing new to send, so a message kept from the
    // first block would show up in `gReceived`.
    fx().sendsMidi = true;
    block(16);
    EXPECT_TRUE(gReceived.empty());
}

TEST_F(MidiOut, NothingIsSentWithoutAHost) {
    Instance hostless(make<SendingEffect>);
    hostless.as<SendingEffect>().toSend = {message(0, 0x90, 1, 1, 3)};
    std::vector<float> left(16), right(16);
    float* outputs[] = {left.data(), right.data()};
    hostless.process(nullptr, outputs, 16);
    // The message is accepted although there is no host to deliver it to, so a true result from
    // `sendMidi` means queued, not delivered.
    EXPECT_EQ(hostless.as<SendingEffect>().sendResults, (std::vector<bool>{true}));
    EXPECT_TRUE(gReceived.empty());
}

TEST_F(MidiOut, SendMidiRefusesMessagesBeyond1024) {
    for (int i = 0; i < 1030; ++i) {
        sender().toSend.push_back(
            message(i, 0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7), 3));
    }
    sendingBlock(64);

    std::vector<bool> expected(1030, true);
    // The first 1024 sends succeed and the last six return false. Refused messages are not held
    // back for later: the host gets exactly the first 1024, ending with number 1023, whose bytes
    // are 127 and 7.
    std::fill(expected.begin() + 1024, expected.end(), false);
    EXPECT_EQ(sender().sendResults, expected);
    EXPECT_EQ(sender().maxOutCount, mpc::kMaxMidiEvents);
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].numEvents, 1024);
    ASSERT_EQ(gReceived[0].records.size(), 1024u);
    EXPECT_EQ(gReceived[0].records[1023], expectedRecord(1023, 0x90, 1023 & 0x7F, 1023 >> 7));
}

// --- Capabilities ------------------------------------------------------------------

struct CapabilityCase {
    const char* name;
    mpc::PluginFactory factory;
    // 1 stands for yes and -1 for no.
    vst::VstIntPtr receives;  // canDo receiveVstEvents / receiveVstMidiEvent
    vst::VstIntPtr sends;     // canDo sendVstEvents / sendVstMidiEvent
    vst::VstIntPtr inputChannels;
    vst::VstIntPtr outputChannels;
};

class MidiCapability : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(MidiCapability, AnswersFollowTheFlags) {
    const CapabilityCase& c = GetParam();
    Instance instance(c.factory);
    auto canDo = [&](const char* what) {
        // The dispatcher takes a pointer to writable memory, so the literal is copied into a
        // string first.
        std::string text = what;
        return instance.dispatch(vst::effCanDo, 0, 0, text.data());
    };
    EXPECT_EQ(canDo("receiveVstEvents"), c.receives);
    EXPECT_EQ(canDo("receiveVstMidiEvent"), c.receives);
    EXPECT_EQ(canDo("sendVstEvents"), c.sends);
    EXPECT_EQ(canDo("sendVstMidiEvent"), c.sends);
    EXPECT_EQ(instance.dispatch(vst::effGetNumMidiInputChannels), c.inputChannels);
    EXPECT_EQ(instance.dispatch(vst::effGetNumMidiOutputChannels), c.outputChannels);
}

// Each direction is all or nothing: 16 channels with a yes, 0 with a no. The synth row matches the
// receiving one although its effect sets only `isSynth`.
const CapabilityCase kCapabilityCases[] = {
    {"Crusher", make<quarn::QUARNCrush>, -1, -1, 0, 0},
    {"Receiving", make<ReceivingEffect>, 1, -1, 16, 0},
    {"Sending", make<SendingEffect>, -1, 1, 0, 16},
    {"Synth", make<SynthEffect>, 1, -1, 16, 0},
};

INSTANTIATE_TEST_SUITE_P(Midi, MidiCapability, ::testing::ValuesIn(kCapabilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The crusher queues what it is sent and passes it on, like any effect.
TEST(CrusherMidi, QueuesMessagesAlthoughItAnnouncesNoInput) {
    Instance crush(make<quarn::QUARNCrush>, recordingHost);
    EventList list;
    list.midi(3, 0x90, 60, 100);
    EXPECT_EQ(crush.dispatch(vst::effProcessEvents, 0, 0, list.get()), 1);
    // The crusher answers -1 when asked whether it receives events, yet the message is in its
    // queue. Processing a block has to empty it, or messages would pile up over time until the
    // queue was full.
    EXPECT_EQ(crush.plugin().midiInCount, 1);
    std::vector<float> left(8), right(8);
    float* outputs[] = {left.data(), right.data()};
    crush.process(nullptr, outputs, 8);
    EXPECT_EQ(crush.plugin().midiInCount, 0);
}

}  // namespace
