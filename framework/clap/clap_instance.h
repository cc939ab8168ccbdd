// One CLAP instance: the plugin record the host holds, the core instance
// behind it and the state of the CLAP lifecycle. Internal to the binding.
#pragma once

#include "clap_abi.h"
#include "plugin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace mpc::clapbind {

// Channels per audio port the binding serves; larger layouts are refused.
constexpr std::int32_t kMaxChannels = 32;

// A MIDI message waiting for the piece of the block it falls into.
struct PendingMidi {
    std::uint32_t time;  // frame within the block
    MidiMessage message;
};

struct Instance {
    clap::clap_plugin_t record{};  // plugin_data points back here
    const clap::clap_host_t* host = nullptr;
    std::unique_ptr<Plugin> plugin;

    bool initialized = false;  // [main]
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};

    // Audio-thread scratch, sized at creation: nothing allocates in process.
    std::unique_ptr<PendingMidi[]> pendingMidi;  // kMaxMidiEvents entries, for MIDI effects only
    // kMaxParameterChanges entries, for effects that take parameter changes.
    std::unique_ptr<ParameterChange[]> parameterChanges;
    // Main-thread scratch of state.load.
    std::vector<std::uint8_t> loadBuffer;
};

inline Instance* instanceOf(const clap::clap_plugin_t* plugin) noexcept {
    return plugin != nullptr ? static_cast<Instance*>(plugin->plugin_data) : nullptr;
}

// The plug-in record's process slot (clap_process.cpp), and the extensions,
// by file: ports, latency and tail (clap_ports.cpp), params (clap_params.cpp),
// state (clap_state.cpp), preset load (clap_presets.cpp), remote controls
// (clap_remote_controls.cpp).
// The process slot is under the entry guard, with the block run inlined into it.
using ProcessFn = std::int32_t (*)(const clap::clap_plugin_t* plugin, const clap::clap_process_t* block);
extern const ProcessFn kPluginProcess;
extern const clap::clap_plugin_audio_ports_t kAudioPorts;
extern const clap::clap_plugin_note_ports_t kNotePorts;
extern const clap::clap_plugin_latency_t kLatency;
extern const clap::clap_plugin_tail_t kTail;
extern const clap::clap_plugin_params_t kParamsExtension;
extern const clap::clap_plugin_state_t kStateExtension;
extern const clap::clap_plugin_preset_load_t kPresetLoadExtension;
extern const clap::clap_plugin_remote_controls_t kRemoteControlsExtension;

// [audio-thread or main-thread] Applies one PARAM_VALUE event of the core
// event space (clap_params.cpp); false when it is not one or names no
// parameter.
bool applyParamEvent(Plugin& plugin, const clap::clap_event_header_t* header) noexcept;
// The same for an event already known to be a parameter value of full size.
bool applyParamValue(Plugin& plugin, const clap::clap_event_param_value_t& event) noexcept;

}  // namespace mpc::clapbind
