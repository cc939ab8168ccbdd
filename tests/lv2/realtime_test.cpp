// run() of the LV2 modules never touches the heap: control changes, blocks
// of every length up to several thousand frames, in place, MIDI in and out.
#include "alloc_probe.h"
#include "lv2_host.h"

#include <gtest/gtest.h>
#include <lv2/midi/midi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// getenv() returns null for an unset variable; the empty string gives open() a real string in that
// case.
const char* envOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Empty blocks, single frames and both sides of 128. The audio buffers of both tests hold 4096
// frames, so a longer entry here needs larger buffers there.
const std::uint32_t kFrames[] = {0, 1, 64, 128, 129, 513, 4096, 7, 0, 2000};

TEST(Lv2Realtime, CrusherRunAllocatesNothing) {
    host::Lv2Plugin lv2;
    ASSERT_TRUE(lv2.open(envOr("CRUSH_LV2"), "urn:quarn:crush", 48000.0)) << lv2.error();
    std::vector<float> left(4096, 0.25f), right(4096, -0.5f), outL(4096), outR(4096);
    float controls[4] = {8.0f, 2.0f, 80.0f, 100.0f};
    // Ports 0 and 1 are the inputs, 2 and 3 the outputs, and the controls follow from 4. The
    // module keeps the addresses, so a later write to controls[] reaches it without another
    // connect().
    for (std::uint32_t i = 0; i < 4; ++i) lv2.connect(4 + i, &controls[i]);
    lv2.connect(0, left.data());
    lv2.connect(1, right.data());
    lv2.connect(2, outL.data());
    lv2.connect(3, outR.data());
    lv2.activate();
    // One block runs before the count starts, so work done only on the first run is not measured.
    lv2.run(64);

    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (int round = 0; round < 40; ++round) {
            controls[0] = 1.0f + static_cast<float>(round % 16);
            controls[1] = static_cast<float>(round % 70);  // past 64: limited
            controls[2] = round % 5 == 0 ? -10.0f : 55.5f;
            controls[3] = static_cast<float>(round) * 3.0f;
            // In place, the module overwrites its own input; that is fine here because only the
            // heap calls are checked, not the sound. With ten entries in kFrames, the odd rounds
            // always pair in place with 1, 128, 513, 7 and 2000 frames.
            const bool inPlace = round % 2 == 1;
            lv2.connect(2, inPlace ? left.data() : outL.data());
            lv2.connect(3, inPlace ? right.data() : outR.data());
            lv2.run(kFrames[round % (sizeof kFrames / sizeof kFrames[0])]);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
}

TEST(Lv2Realtime, MidiRunAllocatesNothing) {
    host::Lv2Plugin lv2;
    ASSERT_TRUE(lv2.open(envOr("LV2_TEST_MIDI"), "urn:tests:midi-echo", 48000.0)) << lv2.error();
    const LV2_URID sequence = lv2.map(LV2_ATOM__Sequence);
    const LV2_URID midiEvent = lv2.map(LV2_MIDI__MidiEvent);
    // All four audio ports share this buffer, as the test looks at MIDI only.
    std::vector<float> audio(4096);
    float controls[5] = {0.0f, 0.0f, 1.0f, 0.0f, 2.5f};
    // An event takes 16 bytes of header plus its 3 bytes padded to 8, so the 30 events below need
    // 720 bytes of the 8192.
    host::AtomSequence in(8192), out(8192);
    for (std::uint32_t c = 0; c < 4; ++c) lv2.connect(c, audio.data());
    for (std::uint32_t i = 0; i < 5; ++i) lv2.connect(4 + i, &controls[i]);
    lv2.connect(9, in.data());
    lv2.connect(10, out.data());
    lv2.activate();

    // The sequences are filled before counting: that is the host's work.
    std::vector<std::vector<std::uint8_t>> inputs;
    for (int round = 0; round < 20; ++round) {
        host::AtomSequence filled(8192);
        filled.clear(sequence);
        for (std::uint8_t k = 0; k < 30; ++k) {
            const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(40 + k), 100};
            // Times rise from 0 to 87 in steps of 3; events in a sequence must be in time order.
            filled.append(k * 3, midiEvent, note, 3);
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(filled.data());
        // atom.size leaves out the atom's own header, hence the 8 bytes added for its size and
        // type fields.
        inputs.emplace_back(bytes, bytes + 8 + filled.data()->atom.size);
    }
    const allocprobe::Counts counts = allocprobe::measure([&] {
        for (std::size_t round = 0; round < inputs.size(); ++round) {
            // Copying into the connected buffer keeps the port's address valid and needs no memory
            // of its own.
            std::memcpy(in.data(), inputs[round].data(), inputs[round].size());
            // Has to be repeated before each run, because the module overwrites the header of the
            // output sequence with what it wrote.
            out.prepareOutput();
            controls[2] = round % 2 == 0 ? 1.0f : 0.0f;
            lv2.run(kFrames[round % (sizeof kFrames / sizeof kFrames[0])]);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.releases, 0);
    // Zero heap calls would also come from a module that does nothing, so one more event, outside
    // the count, must come back.
    in.clear(sequence);
    const std::uint8_t note[3] = {0x80, 1, 2};
    in.append(0, midiEvent, note, 3);
    out.prepareOutput();
    lv2.run(16);
    EXPECT_EQ(out.events().size(), 1u) << "the module did echo";
}

}  // namespace
