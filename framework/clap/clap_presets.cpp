// Preset discovery of the factory programs, and preset load on an instance.
#include "clap_presets.h"

#include "clap_instance.h"
#include "host_entry.h"
#include "plugin.h"

#include <cstring>
#include <memory>
#include <vector>

namespace mpc::clapbind {

using namespace clap;

// Offers the core's factory programs as CLAP presets, first for browsing and then for loading. A
// provider reads the program names from a short-lived plug-in and gives each the key of its
// decimal index; the host gets them through getMetadata and later passes a key to
// presetFromLocation on a live instance. This function turns the key back into an index and
// accepts only the form std::to_string writes: with 8 programs "7" gives 7, while "07", "8", "-1"
// and an empty key give -1. Stopping as soon as the number reaches count also rules out overflow.
std::int32_t programOfLoadKey(const char* key, std::int32_t count) noexcept {
    if (key == nullptr || key[0] == '\0' || (key[0] == '0' && key[1] != '\0')) return -1;
    std::int64_t number = 0;
    for (const char* c = key; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        number = number * 10 + (*c - '0');
        if (number >= count) return -1;
    }
    return static_cast<std::int32_t>(number);
}

// --- The provider ---------------------------------------------------------------------

// One provider: the programs' names and keys, read from an instance made
// for that purpose when the host creates the provider.
struct PresetDiscovery::Provider {
    // The host holds a pointer to this member, so the Provider must stay at one address for its
    // whole life; it is therefore made on the heap.
    clap_preset_discovery_provider_t record{};  // provider_data points back here
    const PresetDiscovery* owner = nullptr;
    // Kept from create for use in init, so the host's indexer has to outlive the provider.
    const clap_preset_discovery_indexer_t* indexer = nullptr;
    std::vector<std::string> names;
    // Runs parallel to names: entry k of both describes program k.
    std::vector<std::string> keys;

    static Provider* of(const clap_preset_discovery_provider_t* p) noexcept {
        return p != nullptr ? static_cast<Provider*>(p->provider_data) : nullptr;
    }

    // Declares one location inside the plug-in itself, which is why it has a kind but no path.
    // Without programs it succeeds and declares nothing, so a host finds no presets rather than an
    // error.
    static bool init(const clap_preset_discovery_provider_t* p) noexcept {
        const Provider* self = of(p);
        if (self == nullptr) return false;
        if (self->names.empty()) return true;  // nothing to declare
        const clap_preset_discovery_indexer_t* indexer = self->indexer;
        if (indexer->declare_location == nullptr) return false;
        clap_preset_discovery_location_t location{};
        location.flags = kPresetIsFactoryContent;
        location.name = self->owner->plugin_.name;
        location.kind = kPresetLocationPlugin;
        location.location = nullptr;
        return indexer->declare_location(indexer, &location);
    }

    // Ends the ownership that create gave to the host; the record and the strings in it are gone
    // afterwards. With a null record this deletes null, which does nothing.
    static void destroy(const clap_preset_discovery_provider_t* p) noexcept { delete of(p); }

    static bool getMetadata(const clap_preset_discovery_provider_t* p, std::uint32_t kind, const char* location,
                            const clap_preset_discovery_metadata_receiver_t* receiver) noexcept {
        const Provider* self = of(p);
        // Answers for the very location that init declares: plug-in kind with a null path.
        if (self == nullptr || kind != kPresetLocationPlugin || location != nullptr) return false;
        // These two callbacks are required, as a preset without a name or a plug-in id is of no
        // use; the others are optional and tested where they are called.
        if (receiver == nullptr || receiver->begin_preset == nullptr || receiver->add_plugin_id == nullptr) {
            return false;
        }
        const clap_plugin_descriptor_t& plugin = self->owner->plugin_;
        const clap_universal_plugin_id_t pluginId = {"clap", plugin.id};
        for (std::size_t k = 0; k < self->names.size(); ++k) {
            // A false from begin_preset means the host wants no more presets. That is a normal
            // end, so the result is still true.
            if (!receiver->begin_preset(receiver, self->names[k].c_str(), self->keys[k].c_str())) return true;
            // The calls from here on describe the preset begun last, so they have to follow its
            // begin_preset and come before the next one.
            receiver->add_plugin_id(receiver, &pluginId);
            if (receiver->set_flags != nullptr) receiver->set_flags(receiver, kPresetIsFactoryContent);
            if (receiver->add_creator != nullptr && plugin.vendor != nullptr && plugin.vendor[0] != '\0') {
                receiver->add_creator(receiver, plugin.vendor);
            }
            // Every preset gets the plug-in's own feature list, read up to its closing null
            // pointer.
            if (receiver->add_feature != nullptr) {
                for (const char* const* f = plugin.features; f != nullptr && *f != nullptr; ++f) {
                    receiver->add_feature(receiver, *f);
                }
            }
        }
        return true;
    }

    static const void* getExtension(const clap_preset_discovery_provider_t*, const char*) noexcept {
        return nullptr;
    }
};

// --- The factory ----------------------------------------------------------------------

PresetDiscovery::PresetDiscovery(const PluginFactory& factory, const clap_plugin_descriptor_t& plugin)
    : factory_(factory), plugin_(plugin) {
    // The strings come from the core's descriptor, not from the plugin parameter: Module passes
    // its CLAP descriptor here before it has filled it.
    const PluginDescriptor& d = factory.descriptor;
    id_ = std::string(d.id) + ".factory-presets";
    name_ = std::string(d.name) + " factory presets";
    descriptor_ = {};
    descriptor_.clap_version = kVersion;
    // Points into id_, as the name does into name_, so neither string may change once the
    // descriptor is set.
    descriptor_.id = id_.c_str();
    descriptor_.name = name_.c_str();
    descriptor_.vendor = d.vendor;
    record_.record.count = hostEntry<&PresetDiscovery::count>;
    record_.record.get_descriptor = hostEntry<&PresetDiscovery::getDescriptor>;
    record_.record.create = hostEntry<&PresetDiscovery::create>;
    // The static callbacks receive just the record's address and get back to this object through
    // owner, so the object must not move.
    record_.owner = this;
}

const PresetDiscovery* PresetDiscovery::ownerOf(const clap_preset_discovery_factory_t* factory) noexcept {
    // The record is the first member of its Record.
    return factory != nullptr ? reinterpret_cast<const Record*>(factory)->owner : nullptr;
}

std::uint32_t PresetDiscovery::count(const clap_preset_discovery_factory_t* factory) noexcept {
    return ownerOf(factory) != nullptr ? 1 : 0;
}

const clap_preset_discovery_provider_descriptor_t* PresetDiscovery::getDescriptor(
    const clap_preset_discovery_factory_t* factory, std::uint32_t index) noexcept {
    const PresetDiscovery* owner = ownerOf(factory);
    return owner != nullptr && index == 0 ? &owner->descriptor_ : nullptr;
}

const clap_preset_discovery_provider_t* PresetDiscovery::create(const clap_preset_discovery_factory_t* factory,
                                                                const clap_preset_discovery_indexer_t* indexer,
                                                                const char* providerId) noexcept {
    const PresetDiscovery* owner = ownerOf(factory);
    // The indexer's version is checked before anything else in it is used.
    if (owner == nullptr || indexer == nullptr || !versionIsCompatible(indexer->clap_version)) return nullptr;
    if (providerId == nullptr || std::strcmp(providerId, owner->descriptor_.id) != 0) return nullptr;
    try {
        auto provider = std::make_unique<Provider>();
        // The plug-in lives until the end of this block and serves only to read the program names,
        // which are copied into strings of the provider.
        const std::unique_ptr<Plugin> plugin = owner->factory_.make();
        for (std::int32_t k = 0; k < plugin->numPrograms(); ++k) {
            provider->names.emplace_back(plugin->programName(k));
            // Plain decimal without leading zeros, the form programOfLoadKey demands.
            provider->keys.push_back(std::to_string(k));
        }
        provider->owner = owner;
        provider->indexer = indexer;
        clap_preset_discovery_provider_t& record = provider->record;
        record.desc = &owner->descriptor_;
        record.provider_data = provider.get();
        record.init = hostEntry<&Provider::init>;
        record.destroy = hostEntry<&Provider::destroy>;
        record.get_metadata = hostEntry<&Provider::getMetadata>;
        record.get_extension = hostEntry<&Provider::getExtension>;
        // release comes last, after everything that can throw; until then the unique_ptr frees the
        // provider on an exception. From here on the host owns it and gives it back through
        // destroy.
        return &provider.release()->record;
    } catch (...) {
        return nullptr;  // out of memory or a wrong declaration: nothing was kept
    }
}

// --- Preset load ----------------------------------------------------------------------

namespace {

// The host's record of an extension under its id or its draft id; null when it has neither.
const void* hostExtension(const clap_host_t* host, const char* id, const char* compatId) noexcept {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    const void* record = host->get_extension(host, id);
    // The draft id is asked only when the final one yields nothing, and not at all for an
    // extension passed with a null compatId.
    if (record == nullptr && compatId != nullptr) record = host->get_extension(host, compatId);
    return record;
}

// Loads a factory program by its key and tells the host what happened. The order matters: the
// program is set first, then the host hears of the loaded preset, then it is asked to read the
// values again.
bool presetFromLocation(const clap_plugin_t* p, std::uint32_t kind, const char* location,
                        const char* key) noexcept {
    Instance* instance = instanceOf(p);
    // Before init has succeeded the call is refused without asking the host for any extension.
    if (instance == nullptr || !instance->initialized) return false;
    Plugin& plugin = *instance->plugin;
    const clap_host_t* host = instance->host;
    const auto* presetHost =
        static_cast<const clap_host_preset_load_t*>(hostExtension(host, kExtPresetLoad, kExtPresetLoadCompat));
    const std::int32_t program =
        kind == kPresetLocationPlugin && location == nullptr ? programOfLoadKey(key, plugin.numPrograms()) : -1;
    if (program < 0) {
        // The report is optional: a host without the preset load extension just gets false. The 0
        // stands where an operating system error code would go, as no file was involved.
        if (presetHost != nullptr && presetHost->on_error != nullptr) {
            presetHost->on_error(host, kind, location, key, 0, "no such preset");
        }
        return false;
    }
    try {
        plugin.setProgram(program);  // as VST 2.4's program change: values, then a reset before the next block
    } catch (...) {
        return false;  // the effect's parameterChanged threw
    }
    if (presetHost != nullptr && presetHost->loaded != nullptr) {
        // The key goes back as the host gave it, so the host can match it with the preset it
        // listed.
        presetHost->loaded(host, kPresetLocationPlugin, nullptr, key);
    }
    const auto* params = static_cast<const clap_host_params_t*>(hostExtension(host, kExtParams, nullptr));
    // setProgram changed parameters without sending events, so the host's displayed values would
    // stay old without this. Values alone are rescanned, since names and ranges are the same for
    // every program.
    if (params != nullptr && params->rescan != nullptr) params->rescan(host, kParamRescanValues);
    return true;
}

}  // namespace

const clap_plugin_preset_load_t kPresetLoadExtension = {hostEntry<&presetFromLocation>};

}  // namespace mpc::clapbind
