// The identity of a plug-in: a constant record that exists before any
// instance does, so that a binding can describe the plug-in to a host (or a
// generator can write its metadata) without creating one. [thread-safe]
#pragma once

#include <cstdint>

namespace mpc {

enum class PluginCategory : std::int32_t {
    Effect = 0,
    Instrument = 1,
};

struct PluginVersion {
    std::int32_t major = 1;
    std::int32_t minor = 0;
    std::int32_t micro = 0;
};

// What only one host format asks for, apart from the identity every format
// shares. A binding reads its own block and derives the rest.
struct Vst2Identity {
    std::int32_t uniqueId = 0;  // four characters, big-endian; the VST category follows `category`
};
struct Lv2Identity {
    // A class of the lv2: namespace ("DistortionPlugin"); empty: lv2:Plugin,
    // or lv2:InstrumentPlugin for instruments.
    const char* pluginClass = "";
};
struct ClapIdentity {
    // Features beyond the ones the binding derives (audio-effect or
    // instrument, stereo or mono), null-terminated; null: none.
    const char* const* features = nullptr;
};

struct PluginDescriptor {
    // Stable string id: lower-case letters, digits, '.' and '-', at least one
    // '.'. Never changes once released; bindings derive their ids from it
    // (a reverse-domain style id, a URN).
    const char* id = "";
    const char* name = "";
    const char* vendor = "";
    const char* description = "";
    // For plug-in lists and catalogues; empty where there is none.
    const char* shortDescription = "";  // a few words
    const char* license = "";           // the licence's URI
    const char* homepage = "";          // the project's web page
    const char* email = "";             // the maintainer's address
    PluginVersion version;
    PluginCategory category = PluginCategory::Effect;
    std::int32_t numInputs = 2;
    std::int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    std::int32_t latency = 0;      // samples
    std::int32_t tailSamples = 0;  // 0: no tail
    // process writes every frame of every non-null output channel, so the
    // cycle need not silence them first.
    bool writesAllOutputs = false;
    // process reads ProcessContext::transport. False: the cycle still asks
    // the host at its step (a VST 2.4 host sees its time query as ever), but
    // leaves the record at its defaults instead of converting the answer.
    bool readsTransport = true;
    // process applies the parameter changes a host makes inside a block at
    // their frames itself (ProcessContext::parameterChanges). False: a
    // binding with sample-accurate events (CLAP) runs the cycle on each
    // piece between them instead.
    bool takesParameterChanges = false;

    Vst2Identity vst2;
    Lv2Identity lv2;
    ClapIdentity clap;

    constexpr bool isInstrument() const { return category == PluginCategory::Instrument; }
    // Instruments take MIDI whether they say so or not.
    constexpr bool takesMidi() const { return receivesMidi || isInstrument(); }
    constexpr bool usesMidi() const { return takesMidi() || sendsMidi; }
};

}  // namespace mpc
