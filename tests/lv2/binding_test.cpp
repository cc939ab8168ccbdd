// The LV2 binding's behaviour: the module's descriptor, features, control
// ports, MIDI through atom ports (the MIDI test module), the effect's extra
// state through the State extension (the recording effect, in process) and
// blocks of any length.
#include "bits.h"
#include "declaration_cases.h"
#include "in_process.h"
#include "lv2_binding.h"
#include "lv2_host.h"
#include "recording_effect.h"

#include <gtest/gtest.h>
#include <lv2/midi/midi.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using testsupport::RecordingEffect;

// Gives an empty text instead of null, so the result can be turned into a std::string. The text
// belongs to the environment and must not be freed.
const char* envOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

constexpr double kRate = 44100.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- The module ---------------------------------------------------------------------

TEST(Lv2Module, DescribesOnePluginWithTheDescriptorsUriAndItsExtensions) {
    void* library = ::dlopen(envOr("CRUSH_LV2"), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    host::Lv2Plugin::DescriptorFunction entry = nullptr;
    void* symbol = ::dlsym(library, "lv2_descriptor");
    ASSERT_NE(symbol, nullptr);
    // dlsym returns an object pointer. Copying its bytes gives the function pointer without a
    // direct cast between the two kinds, which C++ supports only conditionally.
    std::memcpy(&entry, &symbol, sizeof entry);

    const LV2_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "urn:quarn:crush");
    EXPECT_EQ(entry(0), d) << "the same record on every call";
    // A host counts the index up from 0 until it gets null, so index 1 must end the list, and so
    // must the largest index.
    EXPECT_EQ(entry(1), nullptr);
    EXPECT_EQ(entry(0xFFFFFFFFu), nullptr);
    ASSERT_NE(d->extension_data, nullptr);
    EXPECT_NE(d->extension_data(LV2_STATE__interface), nullptr);
    EXPECT_EQ(d->extension_data("urn:nothing:here"), nullptr);
    ::dlclose(library);
}

TEST(Lv2Module, CrusherNeedsNoFeatureAndRefusesNoSampleRate) {
    host::Lv2Plugin lv2;
    // The last argument withholds the URID map. The crusher has no MIDI ports, so it must open
    // without it.
    ASSERT_TRUE(lv2.open(envOr("CRUSH_LV2"), "urn:quarn:crush", kRate, false)) << lv2.error();
    // The output starts at 9, so a different value in frame 63 shows that the run wrote as far as
    // the last frame of the block.
    std::vector<float> in(64, 0.5f), out(64, 9.0f);
    float controls[4] = {8.0f, 2.0f, 80.0f, 100.0f};
    // Both input ports share one buffer and both output ports share another: 0 and 1 read `in`, 2
    // and 3 write `out`.
    for (std::uint32_t c = 0; c < 2; ++c) {
        lv2.connect(c, in.data());
        lv2.connect(2 + c, out.data());
    }
    for (std::uint32_t i = 0; i < 4; ++i) lv2.connect(4 + i, &controls[i]);
    lv2.activate();
    lv2.run(64);
    EXPECT_NE(out[63], 9.0f);
    lv2.close();

    // Zero, negative and NaN are not usable rates. NaN is false in each ordered comparison, so a
    // test for rate <= 0 alone would let it through.
    for (const double rate : {0.0, -48000.0, std::nan("")}) {
        host::Lv2Plugin refused;
        EXPECT_FALSE(refused.open(envOr("CRUSH_LV2"), "urn:quarn:crush", rate)) << rate;
    }
}

// --- Control ports ----------------------------------------------------------------------

// A recording effect with one parameter of each numeric kind.
class Controlled : public RecordingEffect {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = testsupport::kRecordingDescriptor;
    Controlled() {
        // One record is changed step by step, so a field that is not set again carries over:
        // "mode" keeps the minimum of 0 from "steps" and lowers the maximum to 2, the index of its
        // third choice.
        mpc::ParamInfo p;
        p.id = "level";
        p.minValue = -10.0f;
        p.maxValue = 10.0f;
        addParameter(p);
        p.id = "steps";
        p.type = mpc::ParamType::Int;
        p.minValue = 0.0f;
        p.maxValue = 8.0f;
        addParameter(p);
        p.id = "mode";
        p.type = mpc::ParamType::Choice;
        p.choices = {"a", "b", "c"};
        p.maxValue = 2.0f;
        addParameter(p);
    }
};

// The binding is declared first, so it is destroyed last: the host's instance goes away while the
// descriptor it came from still exists. A failed open throws, because ASSERT cannot be used in a
// constructor, and GoogleTest reports the exception as a failure of the test.
struct InProcessLv2 {
    mpc::lv2::Binding binding;
    host::Lv2Plugin lv2;
    explicit InProcessLv2(const mpc::PluginFactory& factory, bool withMap = true) : binding(factory) {
        if (!lv2.openDescriptor(binding.descriptor(), kRate, withMap)) throw std::runtime_error(lv2.error());
    }
};

// Runs through each factory that yields no effect. Instantiation must then fail in a way the host
// sees, instead of giving it an instance with nothing behind it.
TEST(Lv2Instantiate, AFactoryThatMakesNothingGivesNoInstance) {
    for (const mpc::PluginFactory& factory : testsupport::declarations::kMakesNothing) {
        mpc::lv2::Binding binding(factory);
        host::Lv2Plugin lv2;
        EXPECT_FALSE(lv2.openDescriptor(binding.descriptor(), kRate));
    }
}

TEST(Lv2Controls, ChangedValuesReachTheCoreAsPlainValuesLimitedWithNaNIgnored) {
    InProcessLv2 rig(testsupport::factoryOf<Controlled>());
    // Refers to the effect that the rig has just made, so it has to be fetched after the rig is
    // built and before another effect is created.
    Controlled& effect = *testsupport::lastCreated<Controlled>();
    std::vector<float> buffer(16);
    float controls[3] = {0.0f, 0.0f, 0.0f};
    // The four audio ports come first and may share a buffer, since only the parameters matter
    // here; the control ports start at 4.
    for (std::uint32_t c = 0; c < 4; ++c) rig.lv2.connect(c, buffer.data());
    for (std::uint32_t i = 0; i < 3; ++i) rig.lv2.connect(4 + i, &controls[i]);
    rig.lv2.activate();

    struct Row {
        float level, steps, mode;
        float wantLevel, wantSteps, wantMode;
    };
    // The rows build on each other because they run on one instance. In the third row NaN keeps
    // the level at -10 and the mode at 0 from the second row, while steps goes from 8 to 5 because
    // 5.4 snaps to the nearest whole number.
    const Row rows[] = {
        {2.5f, 3.0f, 1.0f, 2.5f, 3.0f, 1.0f},
        {-40.0f, 99.0f, -3.0f, -10.0f, 8.0f, 0.0f},   // limited to the range
        {kNaN, 5.4f, kNaN, -10.0f, 5.0f, 0.0f},       // NaN changes nothing; Int snaps
        {1e30f, -1e30f, 2.0f, 10.0f, 0.0f, 2.0f},
    };
    for (const Row& row : rows) {
        controls[0] = row.level;
        controls[1] = row.steps;
        controls[2] = row.mode;
        // The host only writes to its own floats; the binding picks them up when the block runs,
        // so the checks have to follow it.
        rig.lv2.run(16);
        EXPECT_EQ(effect.plainValue(0), row.wantLevel);
        EXPECT_EQ(effect.plainValue(1), row.wantSteps);
        EXPECT_EQ(effect.plainValue(2), row.wantMode);
    }

    // Unchanged ports are not applied again: a value set another way stays.
    effect.changes.clear();
    // The level port still holds 1e30 while the effect holds the limited 10, so a binding that
    // compared the port with the effect's value would apply it again in each block. The port has
    // to be compared with what it held before, which is also why the 7 set below survives a run.
    rig.lv2.run(16);
    EXPECT_TRUE(effect.changes.empty());
    effect.setParameterPlain(0, 7.0f);
    rig.lv2.run(16);
    EXPECT_EQ(effect.plainValue(0), 7.0f);
}

// --- Blocks ---------------------------------------------------------------------------------

TEST(Lv2Run, ZeroFramesProcessNothingAndUnconnectedPortsAreAllowed) {
    // The second argument leaves out the URID map, which this effect can do without.
    InProcessLv2 rig(testsupport::factoryOf<RecordingEffect>(), false);
    RecordingEffect& effect = *testsupport::lastCreated<RecordingEffect>();
    rig.lv2.activate();
    rig.lv2.run(0);
    // A host may run zero frames, and that must not reach the effect as an empty block.
    EXPECT_TRUE(effect.blocks.empty());

    // No port connected at all: the effect runs with null channels.
    rig.lv2.run(8);
    ASSERT_EQ(effect.blocks.size(), 1u);
    EXPECT_EQ(effect.blocks[0].numSamples, 8);
    EXPECT_DOUBLE_EQ(effect.blocks[0].sampleRate, kRate);
    ASSERT_EQ(effect.blocks[0].outputsOnEntry.size(), 2u);
    EXPECT_TRUE(effect.blocks[0].outputsOnEntry[0].empty());

    // One output connected: it starts silent unless it is an input too.
    std::vector<float> in(8, 0.25f), out(8, 5.0f);
    // Port 2 has a buffer of its own, whose old 5.0 must be cleared to 0 before the effect sees
    // it. Port 3 shares the buffer of input port 0, so clearing it would wipe the input: it must
    // still hold 0.25.
    rig.lv2.connect(0, in.data());
    rig.lv2.connect(2, out.data());
    rig.lv2.connect(3, in.data());
    rig.lv2.run(8);
    ASSERT_EQ(effect.blocks.size(), 2u);
    EXPECT_EQ(effect.blocks[1].outputsOnEntry[0], std::vector<float>(8, 0.0f));
    EXPECT_EQ(effect.blocks[1].outputsOnEntry[1], std::vector<float>(8, 0.25f));
}

// --- MIDI -------------------------------------------------------------------------------------

struct MidiRig {
    host::Lv2Plugin lv2;
    std::vector<float> audio = std::vector<float>(64, 0.0f);
    float controls[5] = {0.0f, 0.0f, 0.0f, 0.0f, 2.5f};
    host::AtomSequence in{4096};
    host::AtomSequence out{4096};
    LV2_URID sequence = 0;
    LV2_URID midiEvent = 0;

    // Connects the ports in their fixed order: 0 to 3 audio, 4 to 8 controls, 9 MIDI in and 10
    // MIDI out. The type numbers are asked from this host's map, since a URID means something only
    // within the host that gave it out.
    MidiRig() {
        if (!lv2.open(envOr("LV2_TEST_MIDI"), "urn:tests:midi-echo", kRate)) throw std::runtime_error(lv2.error());
        sequence = lv2.map(LV2_ATOM__Sequence);
        midiEvent = lv2.map(LV2_MIDI__MidiEvent);
        for (std::uint32_t c = 0; c < 4; ++c) lv2.connect(c, audio.data());
        for (std::uint32_t i = 0; i < 5; ++i) lv2.connect(4 + i, &controls[i]);
        lv2.connect(9, in.data());
        lv2.connect(10, out.data());
        lv2.activate();
        // Gives the input a valid empty sequence, so that a run without any send() is well formed.
        in.clear(sequence);
    }
    // A type of 0 stands for MIDI. LV2 never gives out 0 as a URID, so it cannot hide a real type.
    void send(std::int64_t frames, std::vector<std::uint8_t> bytes, LV2_URID type = 0) {
        in.append(frames, type != 0 ? type : midiEvent, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Runs one block and returns the MIDI it sent as (frame, bytes).
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> run(std::uint32_t frames) {
        // An LV2 host states the free space in the output sequence before a run, and the plug-in
        // replaces it with what it wrote, so this is needed again before each block.
        out.prepareOutput();
        lv2.run(frames);
        // Empties the input straight after the run, so that each message is delivered in one block
        // only and the next send() starts a new sequence.
        in.clear(sequence);
        std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> sent;
        // The plug-in must leave a proper sequence even when it sent nothing. This is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(out.data()->atom.type, sequence);
        for (const auto& e : out.events()) {
            EXPECT_EQ(e.type, midiEvent);
            sent.emplace_back(e.frames, e.body);
        }
        return sent;
    }
};

using Sent = std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>;

TEST(Lv2Midi, TheEchoEffectSendsBackWhatItGotInOrderWithinTheBlock) {
    MidiRig rig;
    rig.send(0, {0xB0, 7, 100});
    rig.send(5, {0x90, 60, 64});
    rig.send(5, {0xC0, 3});
    rig.send(6, {1, 2, 3});                          // no status byte: dropped
    rig.send(7, {0xF0, 1, 2, 3, 0xF7});              // longer than a short message: dropped
    rig.send(8, {0x90, 61, 1}, rig.lv2.map(LV2_ATOM__Chunk));  // not MIDI: ignored
    rig.send(500, {0x80, 60, 0});                    // past the block: its last frame
    // Four of the seven events come back. The two at frame 5 keep the order they were sent in, the
    // program change keeps its length of two bytes, and frame 500 becomes 63, the last one of a
    // block of 64.
    EXPECT_EQ(rig.run(64), (Sent{{0, {0xB0, 7, 100}}, {5, {0x90, 60, 64}}, {5, {0xC0, 3}}, {63, {0x80, 60, 0}}}));

    // The next block starts empty; the delay parameter moves each message one frame.
    EXPECT_EQ(rig.run(64), Sent{});
    rig.controls[2] = 1.0f;
    rig.send(3, {0x90, 62, 10});
    EXPECT_EQ(rig.run(64), (Sent{{4, {0x90, 62, 10}}}));

    // Zero frames: nothing in, an empty sequence out.
    rig.send(0, {0x90, 63, 10});
    // The message sent above must not come out. run() still checks the type of the output, so an
    // output left as prepared would fail.
    EXPECT_EQ(rig.run(0), Sent{});
}

TEST(Lv2Midi, TheLatencyPortReportsTheDescriptorsLatency) {
    MidiRig rig;
    // Starts at -1, so the 3 below can only have been written by the plug-in. Only this test
    // connects port 11; the others run with it unconnected.
    float latency = -1.0f;
    rig.lv2.connect(11, &latency);
    rig.run(16);
    EXPECT_EQ(latency, 3.0f);
}

TEST(Lv2Midi, OutputBeyondTheHostsSpaceIsDropped) {
    MidiRig rig;
    // Room for exactly two events: each has 8 bytes of time stamp, 8 of atom header and 3 of
    // message, which padding to a multiple of 8 makes 24.
    host::AtomSequence small(sizeof(LV2_Atom_Sequence_Body) + 2 * 24);
    rig.lv2.connect(10, small.data());
    // Sends the notes 60 to 64 at frames 0 to 4. The first two fit, so the second one kept is note
    // 61, and the three after it are dropped without harming those already written.
    for (std::uint8_t k = 0; k < 5; ++k) rig.send(k, {0x90, static_cast<std::uint8_t>(60 + k), 1});
    small.prepareOutput();
    rig.lv2.run(16);
    const auto events = small.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].body, (std::vector<std::uint8_t>{0x90, 61, 1}));
}

TEST(Lv2Midi, AMidiEffectNeedsTheUridMap) {
    host::Lv2Plugin lv2;
    EXPECT_FALSE(lv2.open(envOr("LV2_TEST_MIDI"), "urn:tests:midi-echo", kRate, false));
}

// --- State ----------------------------------------------------------------------------------

TEST(Lv2State, ExtraStateTravelsAsOneChunkProperty) {
    // Declared outside the block below, so the saved state outlives the first instance and its
    // host.
    std::vector<host::StateProperty> saved;
    {
        InProcessLv2 rig(testsupport::factoryOf<RecordingEffect>());
        // The 0 in the middle and the 255 show that the state is handled as bytes with a length:
        // handled as C text, it would end after the 2.
        testsupport::lastCreated<RecordingEffect>()->extraState = {1, 2, 0, 255};
        ASSERT_TRUE(rig.lv2.saveState(saved));
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_STREQ(rig.lv2.unmap(saved[0].key), "urn:tests:recording#extra-state");
        EXPECT_STREQ(rig.lv2.unmap(saved[0].type), LV2_ATOM__Chunk);
        EXPECT_EQ(saved[0].value, (std::vector<std::uint8_t>{1, 2, 0, 255}));
        // The POD flag tells the host that the value holds no pointers, so it may copy the bytes
        // or store them as they are.
        EXPECT_NE(saved[0].flags & LV2_STATE_IS_POD, 0u);
    }
    InProcessLv2 other(testsupport::factoryOf<RecordingEffect>());
    RecordingEffect& effect = *testsupport::lastCreated<RecordingEffect>();
    // The URIDs of another host differ: restore through this one's numbers.
    for (host::StateProperty& p : saved) {
        p.key = other.lv2.map("urn:tests:recording#extra-state");
        p.type = other.lv2.map(LV2_ATOM__Chunk);
    }
    ASSERT_TRUE(other.lv2.restoreState(saved));
    // The state must reach the effect exactly once and unchanged.
    ASSERT_EQ(effect.loadedExtra.size(), 1u);
    EXPECT_EQ(effect.loadedExtra[0], (std::vector<std::uint8_t>{1, 2, 0, 255}));
}

TEST(Lv2State, NothingStoredNothingLoadedAndAWrongTypeIsRefused) {
    InProcessLv2 rig(testsupport::factoryOf<RecordingEffect>());
    RecordingEffect& effect = *testsupport::lastCreated<RecordingEffect>();
    std::vector<host::StateProperty> saved;
    ASSERT_TRUE(rig.lv2.saveState(saved));
    EXPECT_TRUE(saved.empty()) << "no extra state, no property";
    // Restoring without the property succeeds, but the effect's loader must not be called, not
    // even with an empty state.
    ASSERT_TRUE(rig.lv2.restoreState(saved));
    EXPECT_TRUE(effect.loadedExtra.empty());

    const LV2_URID key = rig.lv2.map("urn:tests:recording#extra-state");
    // The key is right and only the type is wrong, so the binding has to check the type before it
    // hands the bytes to the effect.
    saved.push_back({key, rig.lv2.map(LV2_ATOM__String), 0, {'h', 'i', 0}});
    EXPECT_FALSE(rig.lv2.restoreState(saved));
    EXPECT_TRUE(effect.loadedExtra.empty());
}

TEST(Lv2State, WithoutTheMapExtraStateCannotBeSaved) {
    InProcessLv2 rig(testsupport::factoryOf<RecordingEffect>(), false);
    testsupport::lastCreated<RecordingEffect>()->extraState = {9};
    std::vector<host::StateProperty> saved;
    // The property's key and type are URIDs, which cannot be had without the map. The save has to
    // report failure, so that the host does not take the state as stored, and must leave no
    // property behind.
    EXPECT_FALSE(rig.lv2.saveState(saved));
    EXPECT_TRUE(saved.empty());
}

}  // namespace
