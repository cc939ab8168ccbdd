// A small LV2 host for tests and tools: loads a bundle's module (or takes a
// descriptor function linked into the program), instantiates one plug-in
// with the features it needs (urid:map, urid:unmap), connects ports and
// runs it. It reads no Turtle: the caller knows the port indices.
//
// Threads: everything but run() belongs to one (main) thread; run() may be
// called from another, never at the same time as the rest. The URID map is
// locked and may allocate: call map() from run() only for URIs mapped before.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// A sequence of atom events in a buffer of 64-bit words (atom alignment).
class AtomSequence {
public:
    explicit AtomSequence(std::size_t capacityBytes = 8192);

    // Empty input sequence of type `sequenceType`.
    void clear(LV2_URID sequenceType);
    // For an output port: atom.size holds the capacity of the body, as the
    // plug-in expects before its run().
    void prepareOutput();
    // Appends an event; false when it does not fit.
    bool append(std::int64_t frames, LV2_URID type, const void* body, std::uint32_t size);

    struct Event {
        std::int64_t frames;
        LV2_URID type;
        std::vector<std::uint8_t> body;
    };
    // The events as they stand (after the plug-in wrote an output).
    std::vector<Event> events() const;

    LV2_Atom_Sequence* data() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    const LV2_Atom_Sequence* data() const { return reinterpret_cast<const LV2_Atom_Sequence*>(words.data()); }
    std::uint32_t capacity() const;

private:
    std::vector<std::uint64_t> words;
};

// One property the plug-in stored through the state interface.
struct StateProperty {
    LV2_URID key = 0;
    LV2_URID type = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> value;
};

class Lv2Plugin {
public:
    using DescriptorFunction = const LV2_Descriptor* (*)(std::uint32_t index);

    Lv2Plugin();
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    // Loads `modulePath`, finds lv2_descriptor and instantiates the plug-in
    // `uri` at `sampleRate`. False with error() set when anything fails.
    // Without `withMap` the host offers no features at all.
    bool open(const std::string& modulePath, const std::string& uri, double sampleRate, bool withMap = true);
    // The same with a descriptor function linked into this program.
    bool openFunction(DescriptorFunction function, const std::string& uri, double sampleRate,
                      bool withMap = true);
    // The same with one descriptor.
    bool openDescriptor(const LV2_Descriptor* descriptor, double sampleRate, bool withMap = true);
    // A further feature offered, with urid:map and urid:unmap, by every later
    // open; `feature` must outlive the instance.
    void offerFeature(const LV2_Feature* feature) { extraFeatures.push_back(feature); }
    // Deactivates if needed, cleans up, unloads. Safe when nothing is open.
    void close();
    bool isOpen() const { return instance != nullptr; }
    const std::string& error() const { return lastError; }
    const LV2_Descriptor* descriptor() const { return plugin; }
    // The bundle folder passed to instantiate: the module's folder, with '/'.
    const std::string& bundlePath() const { return bundle; }

    void connect(std::uint32_t port, void* data);
    void activate();
    void deactivate();
    void run(std::uint32_t frames);

    // The plug-in's extension data for `uri`; null when it has none.
    const void* extension(const char* uri) const;
    // Through the state interface: false when there is none or it fails.
    bool saveState(std::vector<StateProperty>& properties);
    bool restoreState(const std::vector<StateProperty>& properties);

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

private:
    bool instantiate(const LV2_Descriptor* descriptor, double sampleRate, bool withMap);
    static LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    void* library = nullptr;
    const LV2_Descriptor* plugin = nullptr;
    LV2_Handle instance = nullptr;
    bool active = false;
    std::string bundle;
    std::string lastError;

    mutable std::mutex uridLock;
    std::map<std::string, LV2_URID> urids;
    std::vector<std::string> uris;  // by URID - 1

    LV2_URID_Map mapFeatureData{};
    LV2_URID_Unmap unmapFeatureData{};
    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};
    std::vector<const LV2_Feature*> extraFeatures;
    std::vector<const LV2_Feature*> features;
};

}  // namespace host
