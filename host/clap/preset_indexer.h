// The indexer side of CLAP preset discovery, as a host's preset browser
// runs it: creates each provider of a module's discovery factory, lets it
// declare its locations, and reads the presets of its PLUGIN locations
// through a metadata receiver that keeps every call. Used by the CLAP tests.
//
// Threads: everything belongs to the calling thread, one call at a time.
#pragma once

#include "clap_abi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct DeclaredLocation {
    std::uint32_t flags = 0;
    std::string name;
    std::uint32_t kind = 0;
    bool hasLocation = false;  // a path; PLUGIN locations have none
    std::string location;
};

// One preset, from its begin_preset to the next.
struct IndexedPreset {
    std::string name;
    std::string loadKey;
    bool hasLoadKey = false;
    std::vector<std::pair<std::string, std::string>> pluginIds;  // abi, id
    bool flagsSet = false;
    std::uint32_t flags = 0;
    std::vector<std::string> creators;
    std::vector<std::string> features;
};

class PresetIndexer {
public:
    PresetIndexer();
    PresetIndexer(const PresetIndexer&) = delete;
    PresetIndexer& operator=(const PresetIndexer&) = delete;

    // What the indexer record announces and how it answers; set before use.
    void setVersion(const clap::clap_version_t& version) { record_.clap_version = version; }
    void setRefuseLocations(bool refuse) { refuseLocations_ = refuse; }
    // begin_preset answers false from this preset on (never when negative).
    void setStopAfter(int presets) { stopAfter_ = presets; }

    // The whole scan of an initialised entry: every provider of the factory
    // `factoryId` is created, initialised, asked for each PLUGIN location it
    // declared, and destroyed. False with error() set on any failure.
    bool index(const clap::clap_plugin_entry_t* entry,
               const char* factoryId = clap::kPresetDiscoveryFactoryId);

    // The pieces, for tests that drive a provider themselves.
    const clap::clap_preset_discovery_indexer_t* record() const { return &record_; }
    const clap::clap_preset_discovery_metadata_receiver_t* receiver() const { return &receiver_; }
    // Calls provider->init with declarations allowed; its answer.
    bool initProvider(const clap::clap_preset_discovery_provider_t* provider);
    // Calls get_metadata, the presets going to presets(); its answer.
    bool readMetadata(const clap::clap_preset_discovery_provider_t* provider, std::uint32_t kind,
                      const char* location);

    const std::vector<const clap::clap_preset_discovery_provider_descriptor_t*>& providers() const {
        return providers_;
    }
    const std::vector<DeclaredLocation>& locations() const { return locations_; }
    const std::vector<IndexedPreset>& presets() const { return presets_; }
    // Receiver calls: begin_preset calls, errors reported, and calls that
    // broke the rules (a declaration outside init; metadata outside
    // get_metadata, before its first begin_preset, or after begin_preset
    // answered false).
    int beginPresetCalls() const { return beginPresetCalls_; }
    const std::vector<std::string>& errors() const { return errors_; }
    int misplacedCalls() const { return misplacedCalls_; }
    const std::string& error() const { return error_; }
    void clear();

private:
    static PresetIndexer* self(const clap::clap_preset_discovery_indexer_t* r);
    static PresetIndexer* self(const clap::clap_preset_discovery_metadata_receiver_t* r);
    // The preset the receiver adds to; null (and a misplaced call) when there is none.
    IndexedPreset* current();
    bool fail(const std::string& message);

    clap::clap_preset_discovery_indexer_t record_;
    clap::clap_preset_discovery_metadata_receiver_t receiver_;
    bool refuseLocations_ = false;
    int stopAfter_ = -1;
    bool inInit_ = false;
    bool inMetadata_ = false;
    std::size_t metadataStart_ = 0;
    bool stopped_ = false;  // begin_preset answered false in this get_metadata
    std::vector<const clap::clap_preset_discovery_provider_descriptor_t*> providers_;
    std::vector<DeclaredLocation> locations_;
    std::vector<IndexedPreset> presets_;
    int beginPresetCalls_ = 0;
    std::vector<std::string> errors_;
    int misplacedCalls_ = 0;
    std::string error_;
};

}  // namespace host
