// What one processing call hands to the effect: buffers, the block's MIDI
// input, the sample rate and a snapshot of the host's transport.
#pragma once

#include <cstdint>

namespace mpc {

constexpr std::int32_t kMaxMidiEvents = 1024;  // capacity of each MIDI queue

// One short MIDI message.
struct MidiMessage {
    std::int32_t offset = 0;       // frame within the block
    std::uint8_t data[3] = {0, 0, 0};  // status byte first
    std::uint8_t size = 0;         // meaningful bytes in data, 1 to 3
};
static_assert(sizeof(MidiMessage) == 8, "MidiMessage is 8 bytes");

// Host transport state; the member initialisers are the values used when
// the host gives no time information.
struct TransportInfo {
    bool valid = false;
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqPosValid = false;
    double tempo = 120.0;
    double ppqPos = 0.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    double samplePos = 0.0;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
};

// Built on the stack for each block; valid only during `process`.
struct ProcessContext {
    float** inputs = nullptr;   // may be null
    float** outputs = nullptr;  // single entries may be null
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    std::int32_t numSamples = 0;  // at least 1
    const MidiMessage* midiEvents = nullptr;  // ordered by offset, never null
    std::int32_t numMidiEvents = 0;
    double sampleRate = 0.0;
    TransportInfo transport;
};

}  // namespace mpc
