// MIDI through CLAP, shown with the MIDI test module: note ports with the
// MIDI dialect, MIDI events in at their frames and back out in time order,
// parameter events cutting the block between them.
#include "clap_fixture.h"
#include "midi_echo_effect.h"

namespace clap_tests {
namespace {

TEST(ClapMidi, MidiEffectsHaveOneMidiNotePortEachWay) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(plugin.open(pathFromEnv("MIDI_CLAP"))) << plugin.error();
    EXPECT_STREQ(plugin.descriptor()->id, "tests.midi-echo");
    const auto* ports = plugin.extension<clap::clap_plugin_note_ports_t>(clap::kExtNotePorts);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(plugin.plugin(), isInput), 1u);
        clap::clap_note_port_info_t info;
        ASSERT_TRUE(ports->get(plugin.plugin(), 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        // The dialects form a bit mask, so equality means MIDI and nothing else: hosts have to
        // send notes as raw MIDI messages.
        EXPECT_EQ(info.supported_dialects, clap::kNoteDialectMidi);
        EXPECT_EQ(info.preferred_dialect, clap::kNoteDialectMidi);
        EXPECT_FALSE(ports->get(plugin.plugin(), 1, isInput, &info));
    }
}

// One echoed message reduced to what the test compares. Both lists fill it by position, so the
// order of the fields matters.
struct Sent {
    std::uint32_t time;
    std::uint8_t status, data1, data2;
};

TEST(ClapMidi, EventsComeBackAtTheirFramesInTimeOrder) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin, "MIDI_CLAP"));
    const clap::clap_id gain = plugin.paramId(testsupport::MidiEcho::kGain);
    const clap::clap_id transpose = plugin.paramId(testsupport::MidiEcho::kTranspose);
    ASSERT_NE(gain, clap::kInvalidId);

    host::EventQueue events;
    events.push(host::EventQueue::paramValue(0, transpose, 12.0));  // notes come back an octave up
    events.push(host::EventQueue::midi(5, 0x90, 60, 100));
    // The change cuts the block at frame 10. Messages in the later piece must still report their
    // frame in the whole block, 10 and not 0.
    events.push(host::EventQueue::paramValue(10, gain, 0.5));
    events.push(host::EventQueue::midi(10, 0xB0, 7, 64));  // with the change: in the second piece
    events.push(host::EventQueue::midi(10, 0xC3, 5));
    // Built like a short message and then given another type: a reader that looked only at the
    // bytes would echo it, and seven messages would come back instead of six.
    auto sysex = host::EventQueue::midi(11, 0xF0, 1, 2);
    sysex.header.type = clap::kEventMidiSysex;  // not a short message: skipped
    events.push(sysex);
    events.push(host::EventQueue::midi(700, 0x80, 60, 0));
    // Time must not run backwards in the output, so frame 3 after frame 700 is raised to 700, and
    // the note goes out there with key 74, which is 62 + 12.
    events.push(host::EventQueue::midi(3, 0x91, 62, 90));  // out of order: acts at 700
    events.push(host::EventQueue::paramValue(900, gain, 2.0));
    events.push(host::EventQueue::midi(5000, 0x81, 62, 0));  // past the end: the last frame

    const Stereo input = testsupport::noiseBlock(1024, 5);
    std::vector<std::vector<float>> outputs(2);
    ASSERT_EQ(plugin.process(channelsOf(input), outputs, &events), clap::kProcessContinue);

    std::vector<Sent> got;
    for (const clap::clap_event_midi_t& e : plugin.output().midi()) {
        EXPECT_EQ(e.port_index, 0);
        EXPECT_EQ(e.header.size, sizeof(clap::clap_event_midi_t));
        got.push_back({e.header.time, e.data[0], e.data[1], e.data[2]});
    }
    const std::vector<Sent> expected = {{5, 0x90, 72, 100}, {10, 0xB0, 7, 64}, {10, 0xC3, 5, 0},
                                        {700, 0x80, 72, 0}, {700, 0x91, 74, 90}, {1023, 0x81, 74, 0}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].time, expected[k].time) << k;
        EXPECT_EQ(got[k].status, expected[k].status) << k;
        EXPECT_EQ(got[k].data1, expected[k].data1) << k;
        EXPECT_EQ(got[k].data2, expected[k].data2) << k;
    }
    // The gain changes at frames 10 and 900, exactly.
    for (std::size_t s = 0; s < 1024; ++s) {
        // Each factor is a power of two, so the float product is exact and the bits can be
        // compared; any smoothing of the gain would fail.
        const float g = s < 10 ? 1.0f : s < 900 ? 0.5f : 2.0f;
        ASSERT_EQ(testsupport::bitsOf(outputs[0][s]), testsupport::bitsOf(input.ch[0][s] * g)) << s;
    }
}

// The effect echoes 64 notes but the host's list takes three. A refused push ends the output,
// while process still reports success.
TEST(ClapMidi, AFullHostListStopsTheOutputQuietly) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin, "MIDI_CLAP"));
    host::EventQueue events;
    for (std::uint32_t t = 0; t < 64; ++t) events.push(host::EventQueue::midi(t, 0x90, 40, 1));
    plugin.output().setCapacity(3);
    std::vector<std::vector<float>> outputs(2);
    ASSERT_EQ(plugin.process(channelsOf(testsupport::noiseBlock(128, 2)), outputs, &events), clap::kProcessContinue);
    EXPECT_EQ(plugin.output().midi().size(), 3u);
}

// Times wrap every 512 events, so the input also runs backwards within the one block. The exact
// count shows that the queue fills to its limit and the rest is dropped, which needs a limit below
// 3000.
TEST(ClapMidi, MoreInputThanTheQueueHoldsIsDroppedNotOverrun) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin, "MIDI_CLAP"));
    host::EventQueue events;
    for (std::uint32_t k = 0; k < 3000; ++k) events.push(host::EventQueue::midi(k % 512, 0xB0, 1, k & 0x7F));
    std::vector<std::vector<float>> outputs(2);
    ASSERT_EQ(plugin.process(channelsOf(testsupport::noiseBlock(512, 2)), outputs, &events), clap::kProcessContinue);
    EXPECT_EQ(plugin.output().midi().size(), static_cast<std::size_t>(mpc::kMaxMidiEvents));
}

}  // namespace
}  // namespace clap_tests
