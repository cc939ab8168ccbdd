// A MIDI effect for the LV2 binding: it passes audio through, sends every
// MIDI message it gets back out, one frame later when `delay` is on,
// declares one parameter of each kind the LV2 ports describe differently and
// a latency.
#pragma once

#include "plugin.h"

#include <cstdint>

namespace lv2test {

// Of the five parameters only kDelay steers process(); the other four are there for the ports they
// produce. Audio is copied first and MIDI forwarded after it, and neither step depends on the
// other.
class MidiEcho : public mpc::Plugin {
public:
    // Parameter indices, in the order of the addParameter() calls in the constructor. Inserting a
    // parameter in one place only would make plainValue(kDelay) read a different one.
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
        d.latency = 3;  // reported, not applied: shows the latency port
        return d;
    }();

    MidiEcho() : Plugin(kDescriptor) {
        mpc::ParamInfo p;
        p.id = "gain";
        p.name = "Gain";
        p.unit = "dB";
        p.minValue = -60.0f;
        p.maxValue = 6.0f;
        p.defaultValue = 0.0f;
        p.decimals = 1;
        p.description = "Level of the audio, in \"dB\"";
        addParameter(p);

        // Starting from a fresh ParamInfo keeps the unit, range and description of the previous
        // parameter from leaking into this one.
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
        // A choice's plain value is its position, so three choices end at 2, and "Last" is 2.
        p.choices = {"Same", "First", "Last"};
        p.maxValue = 2.0f;
        p.automatable = false;
        addParameter(p);

        p = mpc::ParamInfo{};
        p.id = "reversed";
        p.name = "Reversed";
        // The range runs downwards, from 10 to 0, with the default of 2.5 between the two.
        p.minValue = 10.0f;
        p.maxValue = 0.0f;
        p.defaultValue = 2.5f;
        p.unit = "";
        addParameter(p);

        addPreset("Plain", {{"delay", 0}, {"transpose", 0}});
        addPreset("Late & Low", {{"delay", 1}, {"transpose", -12}, {"gain", -7.25f}});
        addPreset("Plain", {{"channel", 2}, {"transpose", 40}, {"transpose", 3}});
    }

    void process(mpc::ProcessContext& c) override {
        for (std::int32_t ch = 0; ch < c.numOutputs; ++ch) {
            float* out = c.outputs[ch];
            // A channel without an input has nothing to copy, and in place the samples are already
            // where they belong.
            const float* in = c.inputs != nullptr && ch < c.numInputs ? c.inputs[ch] : nullptr;
            if (out == nullptr || in == nullptr || in == out) continue;
            for (std::int32_t s = 0; s < c.numSamples; ++s) out[s] = in[s];
        }
        const bool late = plainValue(kDelay) > 0.5f;
        for (std::int32_t i = 0; i < c.numMidiEvents; ++i) {
            mpc::MidiMessage m = c.midiEvents[i];
            // An event in the last frame stays there, since the next frame belongs to another
            // block: of 64 frames, offset 62 becomes 63 and 63 stays 63.
            if (late && m.offset + 1 < c.numSamples) ++m.offset;
            sendMidi(m);
        }
    }
};

}  // namespace lv2test
