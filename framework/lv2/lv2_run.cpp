// One block: the control values the host changed, the MIDI input, and the
// core's cycle on the connected buffers.
#include "fp_bits.h"
#include "host_entry.h"
#include "lv2_instance.h"

#include <cstring>
#include <limits>

namespace mpc {
namespace lv2 {
namespace {

std::uint32_t bitsOf(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Control values the host wrote since the last block, as plain values through
// the path of a factory program value: limited to the range, NaN ignored.
void applyControls(Instance& instance) noexcept {
    const std::size_t count = instance.controls.size();
    const float* const* ports = instance.controls.data();
    // Most blocks change nothing: first only compare the bits.
    std::uint32_t changed = 0;
    for (std::size_t i = 0; i < count; ++i) changed |= bitsOf(*ports[i]) ^ instance.applied[i];
    if (changed == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = *ports[i];
        const std::uint32_t bits = bitsOf(value);
        if (bits == instance.applied[i] || isNaN(value)) continue;
        instance.applied[i] = bits;
        try {
            instance.plugin->setParameterPlainInEntry(static_cast<std::int32_t>(i), value);
        } catch (...) {
            // an effect's parameterChanged failed; the value is stored all the same
        }
    }
}

// The host at the cycle's two steps: LV2 passes no transport, and the MIDI
// output goes into the host's sequence.
struct BlockHost {
    Instance& instance;
    TransportInfo transport(bool) const noexcept { return TransportInfo{}; }
    void sendMidi(MidiSpan messages) const noexcept { writeMidiOutput(instance, messages); }
};

__attribute__((always_inline)) inline void run(LV2_Handle handle, std::uint32_t numSamples) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    applyControls(instance);
    const std::uint32_t frames = numSamples <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                                     ? numSamples : 0;
    BlockHost host{instance};
    if (frames > 0) {
        if (instance.midiIn != nullptr) queueMidiInput(instance, frames);
        AudioBlock block;
        block.inputs = instance.inputs.empty() ? nullptr : instance.inputs.data();
        block.outputs = instance.outputs.empty() ? nullptr : instance.outputs.data();
        block.numSamples = static_cast<std::int32_t>(frames);
        instance.plugin->runCycle(block, host);
    } else {
        host.sendMidi({});  // an empty block still answers with an empty sequence
    }
    if (instance.latency != nullptr) *instance.latency = static_cast<float>(instance.plugin->descriptor().latency);
}

}  // namespace

const RunFn kRun = hostEntry<&run>;

}  // namespace lv2
}  // namespace mpc
