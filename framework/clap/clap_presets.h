// The plug-in's factory programs as CLAP presets: a preset-discovery factory
// with one provider that lists them (location kind PLUGIN, the program's
// number as load key), and the preset-load extension that selects them on
// an instance as a VST 2.4 host's program change does.
//
// Threads: the factory's slots are [any]; a provider is used by one thread at
// a time, the indexer's; from_location is [main].
#pragma once

#include "clap_abi.h"
#include "plugin_factory.h"

#include <string>

namespace mpc::clapbind {

class PresetDiscovery {
public:
    // `plugin` is the module's descriptor; it must outlive this object.
    // Throws when memory runs out.
    PresetDiscovery(const PluginFactory& factory, const clap::clap_plugin_descriptor_t& plugin);
    PresetDiscovery(const PresetDiscovery&) = delete;
    PresetDiscovery& operator=(const PresetDiscovery&) = delete;

    const clap::clap_preset_discovery_factory_t* factory() const noexcept { return &record_.record; }
    const clap::clap_preset_discovery_provider_descriptor_t& descriptor() const noexcept { return descriptor_; }

private:
    struct Record {
        clap::clap_preset_discovery_factory_t record;
        const PresetDiscovery* owner;
    };
    struct Provider;

    static const PresetDiscovery* ownerOf(const clap::clap_preset_discovery_factory_t* factory) noexcept;
    static std::uint32_t count(const clap::clap_preset_discovery_factory_t* factory) noexcept;
    static const clap::clap_preset_discovery_provider_descriptor_t* getDescriptor(
        const clap::clap_preset_discovery_factory_t* factory, std::uint32_t index) noexcept;
    static const clap::clap_preset_discovery_provider_t* create(const clap::clap_preset_discovery_factory_t* factory,
                                                                const clap::clap_preset_discovery_indexer_t* indexer,
                                                                const char* providerId) noexcept;

    const PluginFactory& factory_;
    const clap::clap_plugin_descriptor_t& plugin_;
    std::string id_;
    std::string name_;
    clap::clap_preset_discovery_provider_descriptor_t descriptor_;
    Record record_;
};

// The number a load key names: the canonical decimal text of a number below
// `count`; -1 for anything else (null, signs, spaces, leading zeros, ...).
std::int32_t programOfLoadKey(const char* key, std::int32_t count) noexcept;

}  // namespace mpc::clapbind
