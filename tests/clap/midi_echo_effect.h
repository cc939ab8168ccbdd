// A MIDI test effect for the CLAP tests: audio passes through unchanged,
// every MIDI message comes back at its own frame, a note's key one octave up,
// and its parameter "gain" scales the audio.
#pragma once

#include "plugin.h"
#include "recording_effect.h"

namespace clap_tests {

inline constexpr mpc::PluginDescriptor kMidiEchoDescriptor = [] {
    mpc::PluginDescriptor d = testsupport::kMidiDescriptor;
    d.id = "tests.midi-echo";
    d.name = "MIDI Echo";
    return d;
}();

class MidiEcho final : public mpc::Plugin {
public:
    static constexpr const mpc::PluginDescriptor& kDescriptor = kMidiEchoDescriptor;

    MidiEcho() : Plugin(kDescriptor) {
        mpc::ParamInfo gain;
        gain.id = "gain";
        gain.name = "Gain";
        gain.minValue = 0.0f;
        gain.maxValue = 2.0f;
        gain.defaultValue = 1.0f;
        addParameter(gain);
    }

    void process(mpc::ProcessContext& c) override {
        const float gain = plainValue(0);
        for (std::int32_t ch = 0; ch < c.numOutputs; ++ch) {
            float* out = c.outputs[ch];
            const float* in = c.inputs != nullptr && ch < c.numInputs ? c.inputs[ch] : nullptr;
            if (out == nullptr) continue;
            for (std::int32_t s = 0; s < c.numSamples; ++s) out[s] = in != nullptr ? in[s] * gain : 0.0f;
        }
        for (std::int32_t k = 0; k < c.numMidiEvents; ++k) {
            mpc::MidiMessage m = c.midiEvents[k];
            const std::uint8_t kind = m.data[0] & 0xF0;
            if ((kind == 0x80 || kind == 0x90) && m.data[1] < 116) m.data[1] = static_cast<std::uint8_t>(m.data[1] + 12);
            sendMidi(m);
        }
    }
};

}  // namespace clap_tests
