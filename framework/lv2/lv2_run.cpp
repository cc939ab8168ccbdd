// One block: the control values the host changed, the MIDI input, and the
// core's cycle on the connected buffers.
#include "fp_bits.h"
#include "lv2_instance.h"

#include <cstring>
#include <limits>

namespace mpc {
namespace lv2 {
namespace {

// Control values the host wrote since the last block, as plain values through
// the path of a factory program value: limited to the range, NaN ignored.
void applyControls(Instance& instance) noexcept {
    for (std::size_t i = 0; i < instance.controls.size(); ++i) {
        const float* port = instance.controls[i];
        if (port == nullptr) continue;
        const float value = *port;
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        if (bits == instance.applied[i] || isNaN(value)) continue;
        instance.applied[i] = bits;
        try {
            instance.plugin->setParameterPlain(static_cast<std::int32_t>(i), value);
        } catch (...) {
            // an effect's parameterChanged failed; the value is stored all the same
        }
    }
}

// The host at the cycle's two steps: LV2 passes no transport, and the MIDI
// output goes into the host's sequence.
struct BlockHost {
    Instance& instance;
    TransportInfo transport() const noexcept { return TransportInfo{}; }
    void sendMidi(MidiSpan messages) const noexcept { writeMidiOutput(instance, messages); }
};

}  // namespace

void run(LV2_Handle handle, std::uint32_t numSamples) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    applyControls(instance);
    const std::uint32_t frames = numSamples <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                                     ? numSamples : 0;
    BlockHost host{instance};
    if (frames > 0) {
        queueMidiInput(instance, frames);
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

}  // namespace lv2
}  // namespace mpc
