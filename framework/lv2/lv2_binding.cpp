// LV2 callbacks: instances of the core driven through connected ports.
#include "lv2_binding.h"

#include "fp_bits.h"
#include "host_entry.h"
#include "lv2_ports.h"
#include "plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace mpc {
namespace lv2 {

// The descriptor first, so the host's descriptor pointer leads back to the factory.
struct Binding::Record {
    LV2_Descriptor lv2;
    const PluginFactory* factory;
};

namespace {

struct Urids {
    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    LV2_URID midiEvent = 0;
    LV2_URID extraState = 0;
};

// A NaN's bits: no control value that is handed to the core has them.
constexpr std::uint32_t kNoValue = 0x7FC00000u;

struct Instance {
    std::unique_ptr<Plugin> plugin;
    PortLayout layout;
    std::vector<float*> inputs;
    std::vector<float*> outputs;
    std::vector<const float*> controls;
    std::vector<std::uint32_t> applied;  // bits of the control value handed to the core last
    const LV2_Atom_Sequence* midiIn = nullptr;
    LV2_Atom_Sequence* midiOut = nullptr;
    float* latency = nullptr;
    bool mapped = false;  // the host gave urid:map, so urids holds real numbers
    Urids urids;

    explicit Instance(std::unique_ptr<Plugin> p)
        : plugin(std::move(p)), layout(plugin->descriptor(), plugin->numParameters()) {
        inputs.assign(static_cast<std::size_t>(layout.numAudioInputs), nullptr);
        outputs.assign(static_cast<std::size_t>(layout.numAudioOutputs), nullptr);
        controls.assign(static_cast<std::size_t>(layout.numControls), nullptr);
        applied.assign(static_cast<std::size_t>(layout.numControls), kNoValue);
    }
};

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr) {
            const auto* map = static_cast<const LV2_URID_Map*>((*f)->data);
            return map->map != nullptr ? map : nullptr;
        }
    }
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) noexcept {
    if (descriptor == nullptr || isNaN(sampleRate) || !(sampleRate > 0.0)) return nullptr;
    try {
        const auto* record = reinterpret_cast<const Binding::Record*>(descriptor);
        const PluginFactory& factory = *record->factory;
        const LV2_URID_Map* map = findMap(features);
        // MIDI ports carry atoms, which cannot be read without mapped URIDs.
        if (factory.descriptor.usesMidi() && map == nullptr) return nullptr;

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
    const PortLayout& layout = instance.layout;
    if (layout.isAudioInput(port)) {
        instance.inputs[port] = static_cast<float*>(data);
    } else if (layout.isAudioOutput(port)) {
        instance.outputs[port - static_cast<std::uint32_t>(layout.numAudioInputs)] = static_cast<float*>(data);
    } else if (layout.isControl(port)) {
        instance.controls[port - static_cast<std::uint32_t>(layout.firstControl)] = static_cast<const float*>(data);
    } else if (static_cast<std::int64_t>(port) == layout.midiInput) {
        instance.midiIn = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (static_cast<std::int64_t>(port) == layout.midiOutput) {
        instance.midiOut = static_cast<LV2_Atom_Sequence*>(data);
    } else if (static_cast<std::int64_t>(port) == layout.latencyOutput) {
        instance.latency = static_cast<float*>(data);
    }
}

void activate(LV2_Handle handle) noexcept {
    try {
        static_cast<Instance*>(handle)->plugin->resume();
    } catch (...) {
        // prepare failed: the lazy prepare of the first block tries again
    }
}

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

void queueMidiInput(Instance& instance, std::uint32_t numSamples) noexcept {
    const LV2_Atom_Sequence* sequence = instance.midiIn;
    if (sequence == nullptr || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sequence->body);
    const std::uint32_t end = sequence->atom.size;
    std::uint32_t at = sizeof(LV2_Atom_Sequence_Body);
    while (at + sizeof(LV2_Atom_Event) <= end) {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(bytes + at);
        const std::uint32_t size = event->body.size;
        if (size > end - at - sizeof(LV2_Atom_Event)) break;
        if (event->body.type == instance.urids.midiEvent && size >= 1 && size <= 3) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(event + 1);
            MidiMessage message;
            const std::int64_t frames = event->time.frames;
            message.offset = frames < 0 ? 0 : frames > numSamples ? static_cast<std::int32_t>(numSamples)
                                                                  : static_cast<std::int32_t>(frames);
            std::uint8_t wanted = midiMessageSize(data[0]);
            message.size = static_cast<std::uint8_t>(size < wanted ? size : wanted);
            for (std::uint8_t k = 0; k < message.size; ++k) message.data[k] = data[k];
            if ((data[0] & 0x80) != 0) instance.plugin->queueMidiInput(message);
        }
        at += static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + ((size + 7u) & ~7u);
    }
}

// Writes the block's MIDI output into the host's sequence; the atom's size on
// entry is the space the host gave. Events that do not fit are dropped.
void writeMidiOutput(Instance& instance, MidiSpan messages) noexcept {
    LV2_Atom_Sequence* sequence = instance.midiOut;
    if (sequence == nullptr) return;
    const std::uint32_t capacity = sequence->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) return;
    sequence->atom.type = instance.urids.atomSequence;
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&sequence->body);
    std::uint32_t used = sizeof(LV2_Atom_Sequence_Body);
    constexpr std::uint32_t kEventBytes = sizeof(LV2_Atom_Event) + 8;  // 3 bytes, padded
    for (const MidiMessage& message : messages) {
        if (capacity - used < kEventBytes) break;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(bytes + used);
        event->time.frames = message.offset;
        event->body.type = instance.urids.midiEvent;
        event->body.size = message.size;
        auto* data = reinterpret_cast<std::uint8_t*>(event + 1);
        std::memset(data, 0, 8);
        std::memcpy(data, message.data, message.size);
        used += kEventBytes;
    }
    sequence->atom.size = used;
}

// The host at the cycle's two steps: LV2 passes no transport, and the MIDI
// output goes into the host's sequence.
struct BlockHost {
    Instance& instance;
    TransportInfo transport() const noexcept { return TransportInfo{}; }
    void sendMidi(MidiSpan messages) const noexcept { writeMidiOutput(instance, messages); }
};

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

void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle handle) noexcept { delete static_cast<Instance*>(handle); }

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           std::uint32_t, const LV2_Feature* const*) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    if (store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    try {
        std::vector<std::uint8_t> bytes;
        instance.plugin->saveExtraState(bytes);
        if (bytes.empty()) return LV2_STATE_SUCCESS;
        if (!instance.mapped) return LV2_STATE_ERR_NO_FEATURE;
        return store(state, instance.urids.extraState, bytes.data(), bytes.size(), instance.urids.atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              std::uint32_t, const LV2_Feature* const*) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    if (retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    if (!instance.mapped) return LV2_STATE_SUCCESS;  // nothing can have been stored
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* data = retrieve(state, instance.urids.extraState, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_SUCCESS;
    if (type != instance.urids.atomChunk || size > std::numeric_limits<std::uint32_t>::max()) {
        return LV2_STATE_ERR_BAD_TYPE;
    }
    try {
        instance.plugin->loadExtraState(static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(size));
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {hostEntry<&saveState>, hostEntry<&restoreState>};

const void* extensionData(const char* uri) noexcept {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

}  // namespace

Binding::Binding(const PluginFactory& factory)
    : uri_(pluginUri(factory.descriptor)), record_(std::make_unique<Record>()) {
    // Every callback under the plug-in's floating-point environment, except
    // connect_port, which only stores a pointer.
    record_->lv2 = LV2_Descriptor{uri_.c_str(),
                                  hostEntry<&instantiate>,
                                  &connectPort,
                                  hostEntry<&activate>,
                                  hostEntry<&run>,
                                  hostEntry<&deactivate>,
                                  hostEntry<&cleanup>,
                                  hostEntry<&extensionData>};
    record_->factory = &factory;
}

Binding::~Binding() = default;

const LV2_Descriptor* Binding::descriptor() const noexcept { return &record_->lv2; }

}  // namespace lv2
}  // namespace mpc
