// The MIDI test effect every binding's tests share: audio passes through
// times "gain", every MIDI message comes back (a note's key moved by
// "transpose" semitones, one frame later while "delay" is on), and it reads
// the transport and counts prepare and reset without allocating. One
// parameter of each kind, three programs and a latency give the formats'
// descriptions something to say.
#pragma once

#include "plugin.h"

#include <cstdint>

namespace testsupport {

class MidiEcho : public mpc::Plugin {
public:
    enum : std::int32_t { kGain, kTranspose, kDelay, kChannel, kReversed };

    static constexpr mpc::PluginDescriptor kDescriptor = [] {
        mpc::PluginDescriptor d;
        d.id = "tests.midi-echo";
        d.name = "MIDI Echo";
        d.vendor = "Framework Tests";
        d.description = "Echoes its MIDI input; \"quotes\" and \\ survive";
        d.shortDescription = "MIDI in, MIDI out";
        d.license = "http://opensource.org/licenses/MIT";
        d.homepage = "https://tests.example/midi-echo";
        d.version = {2, 4, 6};
        d.vst2.uniqueId = 0x74456368;  // 'tEch'
        d.receivesMidi = true;
        d.sendsMidi = true;
        d.latency = 3;  // reported, not applied: shows the latency ports
        return d;
    }();

    MidiEcho() : Plugin(kDescriptor) {
        mpc::ParamInfo p;
        p.id = "gain";
        p.name = "Gain";
        p.minValue = 0.0f;
        p.maxValue = 2.0f;
        p.defaultValue = 1.0f;
        p.decimals = 2;
        p.description = "Level of the audio, \"times\" the input";
        addParameter(p);

        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Int;
        p.id = "transpose";
        p.name = "Transpose";
        p.minValue = -12.0f;
        p.maxValue = 12.0f;
        p.decimals = 0;
        addParameter(p);

        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Bool;
        p.id = "delay";
        p.name = "Delay";
        addParameter(p);

        p = mpc::ParamInfo{};
        p.type = mpc::ParamType::Choice;
        p.id = "channel";
        p.name = "Channel";
        p.choices = {"Same", "First", "Last"};
        p.maxValue = 2.0f;
        p.automatable = false;
        addParameter(p);

        p = mpc::ParamInfo{};
        p.id = "reversed";
        p.name = "Reversed";
        p.minValue = 10.0f;
        p.maxValue = 0.0f;
        p.defaultValue = 2.5f;
        p.unit = "";
        addParameter(p);

        addPreset("Plain", {{"delay", 0}, {"transpose", 0}});
        addPreset("Late & Low", {{"delay", 1}, {"transpose", -12}, {"gain", 0.25f}});
        addPreset("Plain", {{"channel", 2}, {"transpose", 40}, {"transpose", 3}});
    }

    void prepare(double rate, std::int32_t) override { preparedRate = rate; }
    void reset() override { ++resets; }

    void process(mpc::ProcessContext& c) override {
        const float gain = plainValue(kGain);
        for (std::int32_t ch = 0; ch < c.numOutputs; ++ch) {
            float* out = c.outputs[ch];
            const float* in = c.inputs != nullptr && ch < c.numInputs ? c.inputs[ch] : nullptr;
            if (out == nullptr) continue;
            for (std::int32_t s = 0; s < c.numSamples; ++s) out[s] = in != nullptr ? in[s] * gain : 0.0f;
        }
        const auto transpose = static_cast<std::int32_t>(plainValue(kTranspose));
        const bool late = plainValue(kDelay) > 0.5f;
        for (std::int32_t i = 0; i < c.numMidiEvents; ++i) {
            mpc::MidiMessage m = c.midiEvents[i];
            const std::uint8_t kind = m.data[0] & 0xF0;
            const std::int32_t key = m.data[1] + transpose;
            if ((kind == 0x80 || kind == 0x90) && key >= 0 && key < 128) m.data[1] = static_cast<std::uint8_t>(key);
            if (late && m.offset + 1 < c.numSamples) ++m.offset;
            sendMidi(m);
        }
        lastTempo = c.transport.tempo;
    }

    double preparedRate = 0.0;
    double lastTempo = 0.0;
    int resets = 0;
};

}  // namespace testsupport
