// One LV2 instance as the binding keeps it, and the binding's slots by file.
// Internal to the binding.
#pragma once

#include "lv2_ports.h"
#include "plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mpc {
namespace lv2 {

struct Urids {
    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    LV2_URID midiEvent = 0;
    LV2_URID extraState = 0;
};

// A NaN's bits: no control value that is handed to the core has them.
constexpr std::uint32_t kNoValue = 0x7FC00000u;

// What an unconnected control port reads: a NaN with those bits, which run
// never hands on.
extern const float kUnconnectedControl;

struct Instance {
    std::unique_ptr<Plugin> plugin;
    PortLayout layout;
    std::vector<float*> inputs;
    std::vector<float*> outputs;
    std::vector<const float*> controls;  // never null: see kUnconnectedControl
    std::vector<std::uint32_t> applied;  // bits of the control value handed to the core last
    const LV2_Atom_Sequence* midiIn = nullptr;
    LV2_Atom_Sequence* midiOut = nullptr;
    float* latency = nullptr;
    bool mapped = false;  // the host gave urid:map, so urids holds real numbers
    Urids urids;

    explicit Instance(std::unique_ptr<Plugin> p)
        : plugin(std::move(p)), layout(plugin->descriptor(), plugin->numParameters()) {
        inputs.assign(static_cast<std::size_t>(layout.numAudioInputs), nullptr);
        outputs.assign(static_cast<std::size_t>(layout.numAudioOutputs), nullptr);
        controls.assign(static_cast<std::size_t>(layout.numControls), &kUnconnectedControl);
        applied.assign(static_cast<std::size_t>(layout.numControls), kNoValue);
    }
};

// The slots, by file: run (lv2_run.cpp), the state interface (lv2_state.cpp),
// MIDI between the atom ports and the core (lv2_midi.cpp).
// run under the entry guard, with the block inlined into it (lv2_run.cpp).
using RunFn = void (*)(LV2_Handle handle, std::uint32_t numSamples);
extern const RunFn kRun;
extern const LV2_State_Interface kStateInterface;
// [audio-thread] Queues the MIDI events of the input sequence for a block of `numSamples`.
void queueMidiInput(Instance& instance, std::uint32_t numSamples) noexcept;
// [audio-thread] Writes a block's MIDI output into the host's output sequence.
void writeMidiOutput(Instance& instance, MidiSpan messages) noexcept;

}  // namespace lv2
}  // namespace mpc
