// MIDI between the atom sequences of the ports and the core's messages.
#include "lv2_instance.h"

#include <lv2/midi/midi.h>

#include <cstring>

namespace mpc {
namespace lv2 {

// Converts between the byte-packed atom sequences of the host and the core's short messages. Input
// is walked event by event and queued in the plug-in before the block runs; output is packed into
// the host's buffer behind a rewritten sequence header. In both directions offsets count from the
// sequence body, and events start on 8-byte boundaries.
void queueMidiInput(Instance& instance, std::uint32_t numSamples) noexcept {
    const LV2_Atom_Sequence* sequence = instance.midiIn;
    if (sequence == nullptr || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sequence->body);
    const std::uint32_t end = sequence->atom.size;
    std::uint32_t at = sizeof(LV2_Atom_Sequence_Body);
    while (at + sizeof(LV2_Atom_Event) <= end) {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(bytes + at);
        const std::uint32_t size = event->body.size;
        // The loop condition leaves room for the event header, so this subtraction cannot wrap. A
        // size that runs past the end stops the walk, as no later event can be located.
        if (size > end - at - sizeof(LV2_Atom_Event)) break;
        if (event->body.type == instance.urids.midiEvent && size >= 1 && size <= 3) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(event + 1);
            MidiMessage message;
            const std::int64_t frames = event->time.frames;
            message.offset = frames < 0 ? 0 : frames > numSamples ? static_cast<std::int32_t>(numSamples)
                                                                  : static_cast<std::int32_t>(frames);
            std::uint8_t wanted = midiMessageSize(data[0]);
            // Surplus bytes are cut: 3 bytes whose status needs 2 are passed on as 2.
            message.size = static_cast<std::uint8_t>(size < wanted ? size : wanted);
            for (std::uint8_t k = 0; k < message.size; ++k) message.data[k] = data[k];
            // A first byte without the high bit is no status byte, so the event is dropped.
            if ((data[0] & 0x80) != 0) instance.plugin->queueMidiInput(message);
        }
        // Skipped events advance too. The body is rounded up to 8: 3 bytes take 16 + 8 = 24.
        at += static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + ((size + 7u) & ~7u);
    }
}

// Writes the block's MIDI output into the host's sequence; the atom's size on
// entry is the space the host gave. Events that do not fit are dropped.
void writeMidiOutput(Instance& instance, MidiSpan messages) noexcept {
    LV2_Atom_Sequence* sequence = instance.midiOut;
    if (sequence == nullptr) return;
    // Read before anything is written, because the same field receives the used size at the end.
    const std::uint32_t capacity = sequence->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) return;
    sequence->atom.type = instance.urids.atomSequence;
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&sequence->body);
    std::uint32_t used = sizeof(LV2_Atom_Sequence_Body);
    constexpr std::uint32_t kEventBytes = sizeof(LV2_Atom_Event) + 8;  // 3 bytes, padded
    for (const MidiMessage& message : messages) {
        // With a capacity of 64, the 8-byte body header and two events of 24 use 56; the 8 left
        // end the loop.
        if (capacity - used < kEventBytes) break;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(bytes + used);
        event->time.frames = message.offset;
        event->body.type = instance.urids.midiEvent;
        event->body.size = message.size;
        auto* data = reinterpret_cast<std::uint8_t*>(event + 1);
        // Clears the padding, so no stale bytes stay behind a short message.
        std::memset(data, 0, 8);
        std::memcpy(data, message.data, message.size);
        used += kEventBytes;
    }
    // Without messages this is just the body header's size, which is a valid empty sequence.
    sequence->atom.size = used;
}

}  // namespace lv2
}  // namespace mpc
