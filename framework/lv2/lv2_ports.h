// The LV2 face of a plug-in that the binding and the TTL generator share:
// its URI and the order of its ports. Both derive everything from the
// descriptor and the parameter count, so the module and its metadata agree.
#pragma once

#include "descriptor.h"

#include <cstdint>
#include <string>

namespace mpc {
namespace lv2 {

// "urn:" and the descriptor's stable id with each '.' made a ':'
// ("quarn.crush" is urn:quarn:crush).
inline std::string pluginUri(const PluginDescriptor& descriptor) {
    std::string uri = "urn:";
    for (const char* c = descriptor.id; *c != '\0'; ++c) uri += *c == '.' ? ':' : *c;
    return uri;
}

// The state key of the effect's own state bytes.
inline std::string extraStateKey(const PluginDescriptor& descriptor) {
    return pluginUri(descriptor) + "#extra-state";
}

// Port indices: audio inputs, audio outputs, one control input per
// parameter in parameter order, then the MIDI input and output (atom
// sequences) of effects that take or send MIDI, then the latency output of
// effects with latency. -1: no such port.
struct PortLayout {
    std::int32_t numAudioInputs = 0;
    std::int32_t numAudioOutputs = 0;
    std::int32_t firstControl = 0;
    std::int32_t numControls = 0;
    std::int32_t midiInput = -1;
    std::int32_t midiOutput = -1;
    std::int32_t latencyOutput = -1;
    std::int32_t numPorts = 0;

    PortLayout(const PluginDescriptor& descriptor, std::int32_t numParameters)
        : numAudioInputs(descriptor.numInputs > 0 ? descriptor.numInputs : 0),
          numAudioOutputs(descriptor.numOutputs > 0 ? descriptor.numOutputs : 0),
          firstControl(numAudioInputs + numAudioOutputs),
          numControls(numParameters) {
        numPorts = firstControl + numControls;
        if (descriptor.takesMidi()) midiInput = numPorts++;
        if (descriptor.sendsMidi) midiOutput = numPorts++;
        if (descriptor.latency > 0) latencyOutput = numPorts++;
    }

    bool isAudioInput(std::uint32_t port) const { return port < static_cast<std::uint32_t>(numAudioInputs); }
    bool isAudioOutput(std::uint32_t port) const {
        return port >= static_cast<std::uint32_t>(numAudioInputs) &&
               port < static_cast<std::uint32_t>(firstControl);
    }
    bool isControl(std::uint32_t port) const {
        return port >= static_cast<std::uint32_t>(firstControl) &&
               port < static_cast<std::uint32_t>(firstControl + numControls);
    }
};

}  // namespace lv2
}  // namespace mpc
