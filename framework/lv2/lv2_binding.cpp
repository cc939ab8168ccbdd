// The plug-in's LV2 descriptor and the lifecycle of its instances:
// instantiate, connect_port, activate, deactivate, cleanup and the extension
// table (the block run and the state interface have files of their own).
#include "lv2_binding.h"

#include "fp_bits.h"
#include "host_entry.h"
#include "lv2_instance.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <cstring>

namespace mpc {
namespace lv2 {

// The host gets a descriptor whose address leads back to the plug-in factory, and through it
// instantiate builds an Instance that the host holds as an opaque handle until cleanup.
// connectPort only files the host's pointers in that Instance; they are read when a block runs. A
// control port without a buffer points at this constant instead, so reading controls needs no null
// test.
const float kUnconnectedControl = [] {
    float value;
    // Copied bit for bit, because the block run compares bits: Instance::applied starts with the
    // same kNoValue, so a port that was never connected counts as unchanged.
    std::memcpy(&value, &kNoValue, sizeof value);
    return value;
}();

// The descriptor first, so the host's descriptor pointer leads back to the factory.
struct Binding::Record {
    LV2_Descriptor lv2;
    const PluginFactory* factory;
};

namespace {

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr) {
            const auto* map = static_cast<const LV2_URID_Map*>((*f)->data);
            // The first map feature with data decides; without a function in it the host counts as
            // having no map.
            return map->map != nullptr ? map : nullptr;
        }
    }
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) noexcept {
    if (descriptor == nullptr || isNaN(sampleRate) || !(sampleRate > 0.0)) return nullptr;
    try {
        // Valid because a standard-layout struct shares its address with its first member; a
        // member placed before lv2 would break this.
        const auto* record = reinterpret_cast<const Binding::Record*>(descriptor);
        const PluginFactory& factory = *record->factory;
        const LV2_URID_Map* map = findMap(features);
        // MIDI ports carry atoms, which cannot be read without mapped URIDs.
        if (factory.descriptor.usesMidi() && map == nullptr) return nullptr;

        // make() throws rather than return null, so the Instance constructor can use the plug-in
        // at once. Until release() the unique_ptr frees everything if a later step throws.
        auto instance = std::make_unique<Instance>(factory.make());
        if (map != nullptr) {
            instance->mapped = true;
            instance->urids.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
            instance->urids.atomChunk = map->map(map->handle, LV2_ATOM__Chunk);
            instance->urids.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
            instance->urids.extraState = map->map(map->handle, extraStateKey(factory.descriptor).c_str());
        }
        instance->plugin->setSampleRate(sampleRate);
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    // With 2 inputs, 2 outputs and 3 controls, firstControl is 4: port 3 is outputs[1], port 5 is
    // controls[1], and a MIDI input would be port 7.
    const PortLayout& layout = instance.layout;
    if (layout.isAudioInput(port)) {
        instance.inputs[port] = static_cast<float*>(data);
    } else if (layout.isAudioOutput(port)) {
        instance.outputs[port - static_cast<std::uint32_t>(layout.numAudioInputs)] = static_cast<float*>(data);
    } else if (layout.isControl(port)) {
        const auto* value = static_cast<const float*>(data);
        instance.controls[port - static_cast<std::uint32_t>(layout.firstControl)] =
            value != nullptr ? value : &kUnconnectedControl;
    } else if (static_cast<std::int64_t>(port) == layout.midiInput) {
        // Compared in 64 bits, so the -1 of an absent port matches no port number, not even
        // 4294967295.
        instance.midiIn = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (static_cast<std::int64_t>(port) == layout.midiOutput) {
        instance.midiOut = static_cast<LV2_Atom_Sequence*>(data);
    } else if (static_cast<std::int64_t>(port) == layout.latencyOutput) {
        instance.latency = static_cast<float*>(data);
    }
}

void activate(LV2_Handle handle) noexcept {
    try {
        // Runs prepare only if the rate or block size was set since the last one, but resets each
        // time.
        static_cast<Instance*>(handle)->plugin->resume();
    } catch (...) {
        // prepare failed: the lazy prepare of the first block tries again
    }
}

// Nothing to undo here: the next activate resets the plug-in through resume.
void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle handle) noexcept { delete static_cast<Instance*>(handle); }

const void* extensionData(const char* uri) noexcept {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

}  // namespace

// The descriptor keeps a pointer into uri_, so uri_ must not change once record_ is filled.
Binding::Binding(const PluginFactory& factory)
    : uri_(pluginUri(factory.descriptor)), record_(std::make_unique<Record>()) {
    // Every callback under the plug-in's floating-point environment, except
    // connect_port, which only stores a pointer.
    record_->lv2 = LV2_Descriptor{uri_.c_str(),
                                  hostEntry<&instantiate>,
                                  &connectPort,
                                  hostEntry<&activate>,
                                  kRun,
                                  hostEntry<&deactivate>,
                                  hostEntry<&cleanup>,
                                  hostEntry<&extensionData>};
    // Kept by address: the factory must outlive this Binding and its instances.
    record_->factory = &factory;
}

// Defined here, where Record is complete, as unique_ptr needs to delete it.
Binding::~Binding() = default;

const LV2_Descriptor* Binding::descriptor() const noexcept { return &record_->lv2; }

}  // namespace lv2
}  // namespace mpc
