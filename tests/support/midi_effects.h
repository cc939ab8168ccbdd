// The recording test effect with each combination of MIDI flags, and short
// MIDI messages that carry a number, so that order shows.
#pragma once

#include "recording_effect.h"

#include <cstdint>

namespace miditest {

constexpr mpc::PluginDescriptor withMidi(const char* id, bool receives, bool sends, bool instrument) {
    mpc::PluginDescriptor d = testsupport::kRecordingDescriptor;
    d.id = id;
    d.receivesMidi = receives;
    d.sendsMidi = sends;
    if (instrument) d.category = mpc::PluginCategory::Instrument;
    return d;
}

inline constexpr mpc::PluginDescriptor kReceiving = withMidi("tests.midi-in", true, false, false);
inline constexpr mpc::PluginDescriptor kSending = withMidi("tests.midi-out", false, true, false);
inline constexpr mpc::PluginDescriptor kInstrument = withMidi("tests.instrument", false, false, true);
inline constexpr mpc::PluginDescriptor kSendingInstrument = withMidi("tests.instrument-out", false, true, true);

// RecordingEffect on descriptor D, so that it can be opened through the binding.
template <const mpc::PluginDescriptor& D>
class Flavour : public testsupport::RecordingEffect {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = D;
    Flavour() : RecordingEffect(D) {}
};

using MidiEffect = Flavour<testsupport::kMidiDescriptor>;  // takes and sends

// A note whose data bytes hold `number` (0 to 16383).
inline mpc::MidiMessage numbered(std::int32_t offset, int number) {
    mpc::MidiMessage m;
    m.offset = offset;
    m.data[0] = 0x90;
    m.data[1] = static_cast<std::uint8_t>(number & 0x7F);
    m.data[2] = static_cast<std::uint8_t>(number >> 7);
    m.size = 3;
    return m;
}

inline int numberOf(const mpc::MidiMessage& m) { return m.data[1] | m.data[2] << 7; }

}  // namespace miditest
