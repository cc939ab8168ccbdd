// The ports a CLAP host asks about: one audio port each way, note ports for
// effects that take or send MIDI, latency and tail.
#include "clap_instance.h"
#include "host_entry.h"
#include "text_copy.h"

#include <cstring>

namespace mpc::clapbind {
namespace {

using namespace clap;

// --- Audio ports ------------------------------------------------------------------

std::int32_t portChannels(const PluginDescriptor& d, bool isInput) noexcept {
    // Shared by the count and the info query, so both decide from the same number whether a port
    // exists.
    return isInput ? d.numInputs : d.numOutputs;
}

// However many channels a side has, they form one port; a side without channels has no port at
// all. An instrument with 0 inputs and 2 outputs reports 0 input ports and 1 output port.
std::uint32_t audioPortCount(const clap_plugin_t* p, bool isInput) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr) return 0;
    return portChannels(instance->plugin->descriptor(), isInput) > 0 ? 1 : 0;
}

bool audioPortGet(const clap_plugin_t* p, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || info == nullptr || index != 0) return false;
    const PluginDescriptor& d = instance->plugin->descriptor();
    const std::int32_t channels = portChannels(d, isInput);
    // Keeps this in step with audioPortCount: index 0 is refused on a side that reports no ports.
    if (channels < 1) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copyText(info->name, isInput ? "Input" : "Output", kNameSize - 1);
    info->flags = kAudioPortIsMain;
    info->channel_count = static_cast<std::uint32_t>(channels);
    // CLAP names only the mono and stereo types here; another width, such as 6, gets null and is
    // described by its channel count alone.
    info->port_type = channels == 2 ? kPortStereo : channels == 1 ? kPortMono : nullptr;
    // In-place processing needs a port on both sides. The pair is named by the opposite port's id,
    // which is 0 as each side has one port; otherwise the invalid id says there is none.
    const bool pair = d.numInputs > 0 && d.numOutputs > 0;
    info->in_place_pair = pair ? 0 : kInvalidId;
    return true;
}

// --- Note ports: only for effects that take or send MIDI ------------------------------

bool hasNotePort(const PluginDescriptor& d, bool isInput) noexcept {
    // The two directions are independent: an effect may take MIDI without sending it, and the
    // reverse.
    return isInput ? d.takesMidi() : d.sendsMidi;
}

std::uint32_t notePortCount(const clap_plugin_t* p, bool isInput) noexcept {
    const Instance* instance = instanceOf(p);
    return instance != nullptr && hasNotePort(instance->plugin->descriptor(), isInput) ? 1 : 0;
}

// Succeeds just for index 0 of a direction that notePortCount reports as 1.
bool notePortGet(const clap_plugin_t* p, std::uint32_t index, bool isInput, clap_note_port_info_t* info) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || info == nullptr || index != 0) return false;
    if (!hasNotePort(instance->plugin->descriptor(), isInput)) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    // Raw MIDI is the only dialect offered, so a host has to send its notes as MIDI messages, not
    // as CLAP note events.
    info->supported_dialects = kNoteDialectMidi;
    info->preferred_dialect = kNoteDialectMidi;
    copyText(info->name, isInput ? "MIDI In" : "MIDI Out", kNameSize - 1);
    return true;
}

// --- Latency and tail -------------------------------------------------------------

std::uint32_t latencyGet(const clap_plugin_t* p) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr) return 0;
    const std::int32_t latency = instance->plugin->descriptor().latency;
    // A negative latency is reported as 0; cast directly, -1 would become 4294967295 samples.
    return latency > 0 ? static_cast<std::uint32_t>(latency) : 0;
}

// Reads the fixed tail of the descriptor, so the answer doesn't change with parameters. Negative
// values become 0 before the cast to unsigned.
std::uint32_t tailGet(const clap_plugin_t* p) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr) return 0;
    const std::int32_t tail = instance->plugin->descriptor().tailSamples;
    return tail > 0 ? static_cast<std::uint32_t>(tail) : 0;
}

}  // namespace

// These tables are filled by position, count before get, as the CLAP structs declare them.
const clap_plugin_audio_ports_t kAudioPorts = {hostEntry<&audioPortCount>, hostEntry<&audioPortGet>};
const clap_plugin_note_ports_t kNotePorts = {hostEntry<&notePortCount>, hostEntry<&notePortGet>};
const clap_plugin_latency_t kLatency = {hostEntry<&latencyGet>};
const clap_plugin_tail_t kTail = {hostEntry<&tailGet>};

}  // namespace mpc::clapbind
