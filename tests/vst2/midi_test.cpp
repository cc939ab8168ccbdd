// MIDI through the VST 2.4 binding: host event lists into the effect's
// input, the effect's output to audioMasterProcessEvents, and the MIDI
// capabilities a host is told.
#include "in_process.h"
#include "midi_effects.h"
#include "quarn_crush.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

using miditest::Flavour;
using miditest::MidiEffect;
using miditest::numbered;
using miditest::numberOf;
using testsupport::InProcess;
using testsupport::RecordingEffect;

using Bytes = std::vector<std::uint8_t>;

// Events as a host sends them: MIDI and other records, null entries included.
class HostEvents {
public:
    // Appends one MIDI record and returns the builder for chaining. The entry order in list_ is
    // the call order, whatever the deltas are, so a test can send events out of time order.
    HostEvents& midi(vst::VstInt32 delta, std::uint8_t b0, std::uint8_t b1 = 0, std::uint8_t b2 = 0) {
        vst::VstMidiEvent e = host::LoadedPlugin::midiEvent(delta, b0, b1, b2);
        // No MIDI channel message has a fourth byte; a nonzero value here gives the intake
        // something to ignore.
        e.midiData[3] = 0x55;
        midi_.push_back(e);
        list_.push_back(reinterpret_cast<const vst::VstEvent*>(&midi_.back()));
        return *this;
    }
    // Spreads the number over the two 7-bit data bytes of a note-on so that a test can tell
    // messages apart. For example, 1029 becomes 5 (1029 & 0x7F) and 8 (1029 >> 7). Numbers have to
    // stay below 16384 to fit.
    HostEvents& numbered(vst::VstInt32 delta, int number) {
        return midi(delta, 0x90, static_cast<std::uint8_t>(number & 0x7F), static_cast<std::uint8_t>(number >> 7));
    }
    // Appends a system exclusive record whose dump pointer leads into this object, so the builder
    // must outlive the sending of its list.
    HostEvents& sysex(vst::VstInt32 delta) {
        vst::VstMidiSysexEvent e{};
        e.type = vst::kVstSysExType;
        e.byteSize = sizeof e;
        e.deltaFrames = delta;
        e.dumpBytes = sizeof dump_;
        e.sysexDump = dump_;
        sysex_.push_back(e);
        list_.push_back(reinterpret_cast<const vst::VstEvent*>(&sysex_.back()));
        return *this;
    }
    HostEvents& other(vst::VstInt32 type) {
        vst::VstEvent e{};
        e.type = type;
        e.byteSize = sizeof e;
        // The first data byte looks like a note-on status, so a reader that skipped the type check
        // would take this record for MIDI.
        e.data[0] = static_cast<char>(0x90);
        other_.push_back(e);
        list_.push_back(&other_.back());
        return *this;
    }
    HostEvents& null() {
        list_.push_back(nullptr);
        return *this;
    }
    // The pointers lead into the deques below. The builder must stay alive while the list is in
    // use, and a copy of it would still point at the original's records.
    const std::vector<const vst::VstEvent*>& list() const { return list_; }

private:
    // A complete short message, from the 0xF0 start byte to the 0xF7 end byte.
    char dump_[4] = {static_cast<char>(0xF0), 0x7E, 0x01, static_cast<char>(0xF7)};
    // Deques rather than vectors: push_back on a deque leaves references to earlier elements
    // valid, while a growing vector would move them and break the pointers already in list_.
    std::deque<vst::VstMidiEvent> midi_;
    std::deque<vst::VstMidiSysexEvent> sysex_;
    std::deque<vst::VstEvent> other_;
    std::vector<const vst::VstEvent*> list_;
};

// Processes one silent stereo block, which hands the queued events to the effect. A failed
// ASSERT_TRUE returns from this helper only; the calling test goes on.
void runBlock(host::LoadedPlugin& instance, std::size_t frames) {
    std::vector<std::vector<float>> io(2, std::vector<float>(frames));
    ASSERT_TRUE(instance.processBlock(io));
}

// --- Intake ---------------------------------------------------------------------

TEST(MidiIntake, TakesOffsetDataAndSize) {
    InProcess<MidiEffect> instance;
    HostEvents events;
    // Sent out of time order, the later note first. The effect must see them sorted by offset, so
    // the program change at frame 3 comes before the note at frame 10.
    events.midi(10, 0x90, 60, 100).midi(3, 0xC3, 5, 0x77);
    EXPECT_EQ(instance.sendEvents(events.list()), 1);
    runBlock(instance, 64);

    ASSERT_EQ(instance.effect().blocks.size(), 1u);
    const std::vector<mpc::MidiMessage>& seen = instance.effect().blocks[0].midi;
    ASSERT_EQ(seen.size(), 2u);
    const mpc::MidiMessage& program = seen[0];
    EXPECT_EQ(program.offset, 3);
    EXPECT_EQ(program.size, 2);
    EXPECT_EQ(program.data[0], 0xC3);
    EXPECT_EQ(program.data[1], 5);
    EXPECT_EQ(program.data[2], 0x77);  // beyond the size, kept as sent
    const mpc::MidiMessage& note = seen[1];
    EXPECT_EQ(note.offset, 10);
    EXPECT_EQ(note.size, 3);
    EXPECT_EQ(note.data[0], 0x90);
    EXPECT_EQ(note.data[1], 60);
    EXPECT_EQ(note.data[2], 100);
}

TEST(MidiIntake, NegativeDeltasAreFrameZeroInArrivalOrder) {
    InProcess<MidiEffect> instance;
    HostEvents events;
    // Negative deltas must become 0 before the sort, and the sort must keep arrival order among
    // equals. Sorting on the raw deltas -5, -1, 0, 4 would give 1, 3, 2, 0; clamping first makes
    // three events equal at frame 0 and gives 1, 2, 3, 0.
    events.numbered(4, 0).numbered(-5, 1).numbered(0, 2).numbered(-1, 3);
    instance.sendEvents(events.list());
    runBlock(instance, 16);

    ASSERT_EQ(instance.effect().blocks.size(), 1u);
    std::vector<int> order;
    std::vector<std::int32_t> offsets;
    for (const mpc::MidiMessage& m : instance.effect().blocks[0].midi) {
        order.push_back(numberOf(m));
        offsets.push_back(m.offset);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{0, 0, 0, 4}));
}

TEST(MidiIntake, SizeFollowsTheStatusByte) {
    struct Row {
        std::uint8_t status;
        std::uint8_t size;
    };
    // Covers the edges of the status ranges. Program change (0xC0) and channel pressure (0xD0)
    // have one data byte, the other channel messages two, and system messages differ one by one. A
    // first byte below 0x80 is no status at all and still counts as three bytes.
    const Row table[] = {
        {0xF8, 1}, {0xF0, 1}, {0xF7, 1}, {0xFF, 1}, {0xF6, 1}, {0xF1, 2}, {0xF3, 2}, {0xF2, 3},
        {0x45, 3}, {0x00, 3}, {0x7F, 3}, {0x80, 3}, {0xBF, 3}, {0xC0, 2}, {0xC3, 2}, {0xD0, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
    };
    InProcess<MidiEffect> instance;
    HostEvents events;
    // The rows share delta 0, so they keep their arrival order and seen[i] below belongs to
    // table[i].
    for (const Row& row : table) events.midi(0, row.status, 1, 2);
    EXPECT_EQ(instance.sendEvents(events.list()), 1);
    runBlock(instance, 16);

    // at() throws if no block was recorded, which fails the test instead of reading past the end.
    const std::vector<mpc::MidiMessage>& seen = instance.effect().blocks.at(0).midi;
    ASSERT_EQ(seen.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(static_cast<int>(table[i].status));
        EXPECT_EQ(seen[i].data[0], table[i].status);
        EXPECT_EQ(seen[i].size, table[i].size);
    }
}

TEST(MidiIntake, NullAndEmptyListsAnswerOne) {
    InProcess<MidiEffect> instance;
    // A null list is answered like a real one, with 1, and must not be dereferenced.
    EXPECT_EQ(instance.dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);
    vst::VstMidiEvent note = host::LoadedPlugin::midiEvent(0, 0x90, 1, 1);
    // The list holds a valid note in its first slot but declares zero or a negative number of
    // events. The declared count decides, so the note must not reach the effect; a count taken as
    // unsigned would turn -3 into a huge one.
    for (vst::VstInt32 declared : {0, -3}) {
        vst::VstEventsArray<2> list{};
        list.numEvents = declared;
        list.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
        EXPECT_EQ(instance.dispatch(vst::effProcessEvents, 0, 0, list.asEvents()), 1) << declared;
    }
    EXPECT_EQ(instance.sendEvents({}), 1);
    runBlock(instance, 16);
    // One block after the four sends shows that none of them queued anything.
    EXPECT_TRUE(instance.effect().blocks.at(0).midi.empty());
}

TEST(MidiIntake, OnlyMidiEventsTakeRoom) {
    InProcess<MidiEffect> instance;
    HostEvents events;
    // Each round adds four entries but just one MIDI event, 4120 entries with 1030 MIDI events in
    // total. If the others took room in the queue, only 256 of the notes would fit into its 1024
    // places.
    for (int i = 0; i < 1030; ++i) events.sysex(0).null().other(99).numbered(0, i);
    EXPECT_EQ(instance.sendEvents(events.list()), 1);
    runBlock(instance, 2048);

    const std::vector<mpc::MidiMessage>& seen = instance.effect().blocks.at(0).midi;
    ASSERT_EQ(seen.size(), 1024u) << "the queue holds 1024; the rest is dropped";
    // The survivors are the first 1024 in arrival order; numbers 1024 to 1029 are the ones lost.
    // ASSERT_EQ stops at the first mismatch, so a shifted queue does not report a thousand
    // failures.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(numberOf(seen[static_cast<std::size_t>(i)]), i);
}

TEST(MidiIntake, SwitchingOffKeepsTheQueueAndOnDropsIt) {
    InProcess<MidiEffect> instance;
    HostEvents before;
    before.numbered(0, 1);
    instance.sendEvents(before.list());
    instance.suspend();
    // This block runs while the effect is switched off and still has to deliver event 1, which was
    // queued before suspend.
    runBlock(instance, 16);

    HostEvents after;
    after.numbered(0, 2);
    instance.sendEvents(after.list());
    // Event 2 arrived while the effect was off. Switching on must clear the queue, so the next
    // block sees no MIDI instead of a stale event.
    instance.resume();
    runBlock(instance, 16);

    const std::vector<testsupport::Block>& blocks = instance.effect().blocks;
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[0].midi.size(), 1u);
    EXPECT_EQ(numberOf(blocks[0].midi[0]), 1);
    EXPECT_TRUE(blocks[1].midi.empty());
}

TEST(MidiIntake, EffectsWithoutMidiSeeNoneOfIt) {
    InProcess<RecordingEffect> instance;
    HostEvents events;
    events.numbered(0, 1).numbered(5, 2);
    // The host gets the same answer, 1, as from an effect that takes MIDI.
    EXPECT_EQ(instance.sendEvents(events.list()), 1);
    runBlock(instance, 16);
    ASSERT_EQ(instance.effect().blocks.size(), 1u);
    EXPECT_TRUE(instance.effect().blocks[0].midi.empty());
    // No messages is not enough: the recorded midiNull flag has to be false as well.
    EXPECT_FALSE(instance.effect().blocks[0].midiNull);
}

// The crusher takes no MIDI: what a host sends it changes nothing it plays.
TEST(MidiIntake, TheCrusherIgnoresWhatItIsSent) {
    InProcess<quarn::QUARNCrush> sent;
    InProcess<quarn::QUARNCrush> quiet;
    const testsupport::Stereo input = testsupport::noiseBlock(64, 9);
    std::vector<std::vector<float>> a = {input.ch[0], input.ch[1]};
    // Copied before processing, because processBlock writes its results over the buffers it is
    // given. Both instances thus start from the same samples.
    std::vector<std::vector<float>> b = a;

    HostEvents events;
    // Controller 120 is "all sound off" and 0xFF is a system reset, messages that would show in
    // the audio if the effect or the binding acted on them.
    events.midi(0, 0xB0, 120, 0).midi(3, 0x90, 60, 100).midi(0, 0xFF);
    EXPECT_EQ(sent.sendEvents(events.list()), 1);
    ASSERT_TRUE(sent.processBlock(a));
    ASSERT_TRUE(quiet.processBlock(b));
    // Compares bits rather than values with a tolerance, so the slightest influence of the events
    // fails the test.
    EXPECT_TRUE(testsupport::sameBits(a[0], b[0]));
    EXPECT_TRUE(testsupport::sameBits(a[1], b[1]));
    EXPECT_EQ(sent.countCalls(vst::audioMasterProcessEvents), 0u);
}

// --- Output ---------------------------------------------------------------------

Bytes expectedRecord(std::int32_t delta, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    vst::VstMidiEvent e;
    // The record is compared byte for byte, so the fields not set below must be zero too. That
    // makes the test cover them as well: length, offset, detune and the fourth data byte have to
    // be zero in what the host receives.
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

// The size is given separately from the bytes, so that a test can put data beyond the end of a
// short message and see what becomes of it.
mpc::MidiMessage message(std::int32_t offset, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t size) {
    mpc::MidiMessage m;
    m.offset = offset;
    m.data[0] = b0;
    m.data[1] = b1;
    m.data[2] = b2;
    m.size = size;
    return m;
}

// Sends `toSend` from every block of `effect`.
void sendFromProcess(RecordingEffect& effect, const std::vector<mpc::MidiMessage>& toSend,
                     std::vector<bool>* results = nullptr) {
    // Captures toSend by reference: the caller can change the vector between blocks to alter what
    // is sent, and has to keep it alive as long as blocks are processed. The results pointer is
    // captured by value and must stay valid equally long.
    effect.onProcess = [&toSend, results](RecordingEffect& fx, mpc::ProcessContext&) {
        for (const mpc::MidiMessage& m : toSend) {
            const bool sent = fx.sendMidi(m);
            if (results != nullptr) results->push_back(sent);
        }
    };
}

TEST(MidiOut, OneHostCallPerBlockWithTheMessagesInQueueOrder) {
    // expectedRecord writes 32 into byteSize and compares the whole structure, so both rest on
    // this size.
    static_assert(sizeof(vst::VstMidiEvent) == 32, "VstMidiEvent is 32 bytes");
    InProcess<MidiEffect> instance;
    // Offsets 5, 2, 900 are out of order and the last lies far outside the 64-frame block. Output,
    // unlike intake, is neither sorted nor clamped. Bytes beyond a message's size, such as 0xEE
    // after the two-byte program change, must also arrive unchanged.
    std::vector<mpc::MidiMessage> toSend = {message(5, 0x90, 60, 100, 3), message(2, 0xC0, 7, 0xEE, 2),
                                            message(900, 0xF8, 1, 2, 1)};
    sendFromProcess(instance.effect(), toSend);
    runBlock(instance, 64);
    // The callback still refers to this vector, so the assignment changes what the second block
    // sends. Messages from the first block must not appear again.
    toSend = {message(1, 0x80, 60, 0, 3)};
    runBlock(instance, 64);
    // With nothing to send, the host must not be called at all, not even with an empty list: three
    // blocks, two calls.
    toSend.clear();
    runBlock(instance, 64);

    EXPECT_EQ(instance.countCalls(vst::audioMasterProcessEvents), 2u) << "none for the block without output";
    const std::vector<host::ReceivedEventList> lists = instance.receivedEvents();
    ASSERT_EQ(lists.size(), 2u);
    const std::vector<std::vector<Bytes>> expected = {
        {expectedRecord(5, 0x90, 60, 100), expectedRecord(2, 0xC0, 7, 0xEE),
         expectedRecord(900, 0xF8, 1, 2)},  // not clamped
        {expectedRecord(1, 0x80, 60, 0)},
    };
    for (std::size_t k = 0; k < lists.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        ASSERT_FALSE(lists[k].isNull);
        // Checks the count the binding declared as well as the number of events recorded, so a
        // wrong numEvents shows by itself.
        EXPECT_EQ(lists[k].numEvents, static_cast<vst::VstInt32>(expected[k].size()));
        ASSERT_EQ(lists[k].events.size(), expected[k].size());
        for (std::size_t i = 0; i < expected[k].size(); ++i) {
            EXPECT_FALSE(lists[k].events[i].isNull);
            EXPECT_EQ(lists[k].events[i].bytes, expected[k][i]) << "event " << i;
        }
    }
}

TEST(MidiOut, AtMost1024MessagesPerBlock) {
    InProcess<MidiEffect> instance;
    std::vector<mpc::MidiMessage> toSend;
    // Six messages more than the output queue holds. Their offsets rise with their numbers, so a
    // message that is lost in the middle shifts the last record checked below.
    for (int i = 0; i < 1030; ++i) toSend.push_back(numbered(i, i));
    sendFromProcess(instance.effect(), toSend);
    runBlock(instance, 64);

    const std::vector<host::ReceivedEventList> lists = instance.receivedEvents();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].numEvents, 1024);
    ASSERT_EQ(lists[0].events.size(), 1024u);
    // The last message kept is number 1023, with data bytes 127 (1023 & 0x7F) and 7 (1023 >> 7).
    // Numbers 1024 to 1029 are dropped rather than sent in a second call.
    EXPECT_EQ(lists[0].events[1023].bytes, expectedRecord(1023, 0x90, 1023 & 0x7F, 1023 >> 7));
}

// The host calls effect E's instance makes for one block that sends a message.
template <class E>
std::size_t hostCallsForASendingBlock() {
    // E has to convert to RecordingEffect, because sendFromProcess installs its callback through
    // that type.
    InProcess<E> instance;
    const std::vector<mpc::MidiMessage> toSend = {numbered(0, 1)};
    sendFromProcess(instance.effect(), toSend);
    runBlock(instance, 16);
    return instance.countCalls(vst::audioMasterProcessEvents);
}

TEST(MidiOut, NoneWithoutTheSendsFlag) {
    EXPECT_EQ(hostCallsForASendingBlock<Flavour<miditest::kReceiving>>(), 0u);
    EXPECT_EQ(hostCallsForASendingBlock<Flavour<miditest::kInstrument>>(), 0u);
    // The control case: the same helper counts one call once the flag is set, so the zeros above
    // come from the missing flag and not from a block that never sent.
    EXPECT_EQ(hostCallsForASendingBlock<MidiEffect>(), 1u) << "the same effect with the flag";
}

TEST(MidiOut, NoneWithoutAHostCallback) {
    // Opened through the entry point directly, because the host callback has to be null here.
    vst::AEffect* e = testsupport::entryOf<MidiEffect>(nullptr);
    ASSERT_NE(e, nullptr);
    // The entry returns just the AEffect, so the C++ object is fetched separately, right after the
    // open and before another MidiEffect can be created.
    MidiEffect& effect = *testsupport::lastCreated<MidiEffect>();
    const std::vector<mpc::MidiMessage> toSend = {numbered(0, 1)};
    std::vector<bool> results;
    sendFromProcess(effect, toSend, &results);
    std::vector<float> left(16), right(16);
    // The same pointers serve as inputs and outputs, so the block is processed in place.
    float* io[2] = {left.data(), right.data()};
    e->processReplacing(e, io, io, 16);
    // sendMidi answers true because the message was queued; the later step that would pass it to
    // the host has to cope with the null callback.
    EXPECT_EQ(results, std::vector<bool>{true}) << "queued, and then sent to nobody";
    // No wrapper owns this instance, so the test closes it itself.
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

// --- Capabilities ------------------------------------------------------------------

struct CapabilityCase {
    const char* name;
    // The entry point carries the effect type, so a single test body serves effects of different
    // classes.
    host::LoadedPlugin::EntryProc entry;
    // The answers are 1 for yes and -1 for no; 0, which VST 2.4 reads as "don't know", is not
    // expected in this table.
    vst::VstIntPtr receives;  // canDo receiveVstEvents / receiveVstMidiEvent
    vst::VstIntPtr sends;     // canDo sendVstEvents / sendVstMidiEvent
    vst::VstIntPtr inputChannels;
    vst::VstIntPtr outputChannels;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

class MidiCapability : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(MidiCapability, AnswersFollowTheDescriptor) {
    const CapabilityCase& c = GetParam();
    host::LoadedPlugin instance;
    ASSERT_TRUE(instance.openEntry(c.entry)) << instance.error();
    EXPECT_EQ(instance.canDo("receiveVstEvents"), c.receives);
    EXPECT_EQ(instance.canDo("receiveVstMidiEvent"), c.receives);
    EXPECT_EQ(instance.canDo("sendVstEvents"), c.sends);
    EXPECT_EQ(instance.canDo("sendVstMidiEvent"), c.sends);
    // A direction that is not supported must report 0 channels, not 16, so that the two ways of
    // asking agree.
    EXPECT_EQ(instance.dispatch(vst::effGetNumMidiInputChannels), c.inputChannels);
    EXPECT_EQ(instance.dispatch(vst::effGetNumMidiOutputChannels), c.outputChannels);
}

// In each row the channel count is 16 exactly where the matching canDo answer is 1, and 0 where it
// is -1. The instrument without the sending flag answers like the receiving effect.
const CapabilityCase kCapabilityCases[] = {
    {"Crusher", &testsupport::entryOf<quarn::QUARNCrush>, -1, -1, 0, 0},
    {"NoMidi", &testsupport::entryOf<RecordingEffect>, -1, -1, 0, 0},
    {"Receiving", &testsupport::entryOf<Flavour<miditest::kReceiving>>, 1, -1, 16, 0},
    {"Sending", &testsupport::entryOf<Flavour<miditest::kSending>>, -1, 1, 0, 16},
    {"ReceivingAndSending", &testsupport::entryOf<MidiEffect>, 1, 1, 16, 16},
    {"Instrument", &testsupport::entryOf<Flavour<miditest::kInstrument>>, 1, -1, 16, 0},
    {"SendingInstrument", &testsupport::entryOf<Flavour<miditest::kSendingInstrument>>, 1, 1, 16, 16},
};

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Midi, MidiCapability, ::testing::ValuesIn(kCapabilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
