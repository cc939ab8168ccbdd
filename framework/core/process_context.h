// What a binding hands the processing cycle for one block, and what the cycle
// hands the effect: buffers, the block's MIDI input, the sample rate and a
// snapshot of the host's transport.
#pragma once

#include "midi.h"
#include "separate_loads.h"

#include <cstdint>

namespace mpc {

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

// A parameter value a host sets at a frame inside the block, for effects
// that take such changes themselves (PluginDescriptor::takesParameterChanges).
struct ParameterChange {
    std::int32_t offset;  // frame of the block from which it holds, 0 to numSamples
    std::int32_t index;   // a valid parameter index
    float plain;          // the host's plain value, not NaN; not yet stored
};

// At most this many changes come with one processing call.
inline constexpr std::int32_t kMaxParameterChanges = 256;

// The host's buffers for one block, as a binding passes them on.
struct AudioBlock {
    float** inputs = nullptr;   // may be null, as may single channels
    float** outputs = nullptr;  // may be null, as may single channels
    std::int32_t numSamples = 0;
};

// The buffers and channel counts of a block, as an effect's signal path
// takes them.
struct AudioBuffers {
    float** inputs;
    float** outputs;
    std::int32_t numInputs;
    std::int32_t numOutputs;
};

// Kept by the plug-in and brought up to date for each block (the transport
// only for effects that read it); valid only during `process`.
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
    // For effects that take them: the block's parameter changes in frame
    // order, at most kMaxParameterChanges. The effect hands each to
    // Plugin::applyNextParameterChange when its processing reaches the change's
    // frame (one at numSamples after the last frame); none otherwise.
    const ParameterChange* parameterChanges = nullptr;
    std::int32_t numParameterChanges = 0;

    // The buffers and channel counts, each read on its own: the cycle wrote
    // them field by field (separate_loads.h).
    AudioBuffers buffers() const noexcept {
        float** in = inputs;
        float** out = outputs;
        std::int32_t ins = numInputs;
        std::int32_t outs = numOutputs;
        loadSeparately(in, out, ins, outs);
        return {in, out, ins, outs};
    }
};

}  // namespace mpc
