/*
 * Runs a module's preset discovery from the host side and keeps what its providers report. The
 * scan takes one provider at a time through create, init, one get_metadata call per plug-in
 * location, and destroy. During init and get_metadata the provider calls back through two function
 * tables filled in the constructor, whose slots append to this object's vectors. The flags
 * inInit_, inMetadata_ and stopped_ track which callbacks are due, and a declaration or metadata
 * call outside its time is counted in misplacedCalls_ instead of ending the scan.
 */
#include "preset_indexer.h"

namespace host {

using namespace clap;

namespace {

// A std::string must not be built from a null pointer, so null becomes empty text. Where null and
// empty must stay distinct, the caller keeps a flag beside the text, such as hasLocation or
// hasLoadKey.
std::string textOf(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// The slots are plain function pointers, so the lambdas capture nothing and find the object
// through self(). Both records store `this`, which ties them to this object's address.
PresetIndexer::PresetIndexer() {
    record_ = {};
    record_.clap_version = kVersion;
    record_.name = "clap test indexer";
    record_.vendor = nullptr;
    record_.url = nullptr;
    record_.version = "1.0";
    record_.indexer_data = this;
    record_.declare_filetype = [](const clap_preset_discovery_indexer_t* r, const clap_preset_discovery_filetype_t*) {
        PresetIndexer* indexer = self(r);
        if (!indexer->inInit_) ++indexer->misplacedCalls_;
        return true;
    };
    record_.declare_location = [](const clap_preset_discovery_indexer_t* r,
                                  const clap_preset_discovery_location_t* location) {
        PresetIndexer* indexer = self(r);
        if (!indexer->inInit_) ++indexer->misplacedCalls_;
        // A refused location is not stored, so index() never requests its presets. The misplaced
        // count above is taken either way.
        if (location == nullptr || indexer->refuseLocations_) return false;
        DeclaredLocation declared;
        declared.flags = location->flags;
        declared.name = textOf(location->name);
        declared.kind = location->kind;
        declared.hasLocation = location->location != nullptr;
        declared.location = textOf(location->location);
        indexer->locations_.push_back(declared);
        return true;
    };
    record_.declare_soundpack = [](const clap_preset_discovery_indexer_t* r,
                                   const clap_preset_discovery_soundpack_t*) {
        PresetIndexer* indexer = self(r);
        if (!indexer->inInit_) ++indexer->misplacedCalls_;
        return true;
    };
    record_.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
        return nullptr;
    };

    receiver_ = {};
    receiver_.receiver_data = this;
    // Reported errors are only collected; they do not make readMetadata() fail, which depends on
    // the provider's return value alone.
    receiver_.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char* message) {
        self(r)->errors_.push_back(textOf(message));
    };
    receiver_.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                                const char* key) {
        PresetIndexer* indexer = self(r);
        if (!indexer->inMetadata_ || indexer->stopped_) ++indexer->misplacedCalls_;
        ++indexer->beginPresetCalls_;
        // The count includes the present call: with stopAfter_ at 2, calls 1 and 2 are accepted
        // and call 3 gets false. With 0 the first call is already refused.
        if (indexer->stopAfter_ >= 0 && indexer->beginPresetCalls_ > indexer->stopAfter_) {
            indexer->stopped_ = true;  // any later call breaks the rule
            return false;
        }
        IndexedPreset preset;
        preset.name = textOf(name);
        preset.hasLoadKey = key != nullptr;
        preset.loadKey = textOf(key);
        indexer->presets_.push_back(preset);
        return true;
    };
    receiver_.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                                 const clap_universal_plugin_id_t* id) {
        IndexedPreset* preset = self(r)->current();
        if (preset != nullptr && id != nullptr) preset->pluginIds.emplace_back(textOf(id->abi), textOf(id->id));
    };
    // The value is dropped, but current() still runs so that a call made at the wrong time is
    // counted. The description, timestamp and extra-info slots do the same.
    receiver_.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t* r, const char*) {
        self(r)->current();
    };
    receiver_.set_flags = [](const clap_preset_discovery_metadata_receiver_t* r, std::uint32_t flags) {
        if (IndexedPreset* preset = self(r)->current()) {
            // Tells flags explicitly set to 0 from flags never set.
            preset->flagsSet = true;
            preset->flags = flags;
        }
    };
    receiver_.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
        if (IndexedPreset* preset = self(r)->current()) preset->creators.push_back(textOf(creator));
    };
    receiver_.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char*) {
        self(r)->current();
    };
    receiver_.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t* r, clap_timestamp,
                                  clap_timestamp) { self(r)->current(); };
    receiver_.add_feature = [](const clap_preset_discovery_metadata_receiver_t* r, const char* feature) {
        if (IndexedPreset* preset = self(r)->current()) preset->features.push_back(textOf(feature));
    };
    receiver_.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t* r, const char*, const char*) {
        self(r)->current();
    };
}

PresetIndexer* PresetIndexer::self(const clap_preset_discovery_indexer_t* r) {
    return static_cast<PresetIndexer*>(r->indexer_data);
}

PresetIndexer* PresetIndexer::self(const clap_preset_discovery_metadata_receiver_t* r) {
    return static_cast<PresetIndexer*>(r->receiver_data);
}

IndexedPreset* PresetIndexer::current() {
    // The size test catches metadata sent before the first begin_preset of this get_metadata call.
    // If 3 presets were there at the start, metadataStart_ is 3, and until a fourth is added
    // back() would be a preset of an earlier call.
    if (!inMetadata_ || stopped_ || presets_.size() <= metadataStart_) {
        ++misplacedCalls_;
        return nullptr;
    }
    return &presets_.back();
}

// Drops results only. The announced version, refuseLocations_ and stopAfter_ survive, which
// matters because index() clears first and would otherwise lose settings made before it.
void PresetIndexer::clear() {
    providers_.clear();
    locations_.clear();
    presets_.clear();
    metadataStart_ = 0;
    beginPresetCalls_ = 0;
    errors_.clear();
    misplacedCalls_ = 0;
    error_.clear();
}

bool PresetIndexer::fail(const std::string& message) {
    error_ = message;
    return false;
}

bool PresetIndexer::initProvider(const clap_preset_discovery_provider_t* provider) {
    inInit_ = true;
    const bool ok = provider->init(provider);
    inInit_ = false;
    return ok;
}

bool PresetIndexer::readMetadata(const clap_preset_discovery_provider_t* provider, std::uint32_t kind,
                                 const char* location) {
    metadataStart_ = presets_.size();  // a preset of an earlier call takes no more metadata
    // The refusal lasts for one get_metadata call, but beginPresetCalls_ runs on until clear(), so
    // once the limit is passed the next call's first begin_preset is refused too.
    stopped_ = false;
    inMetadata_ = true;
    const bool ok = provider->get_metadata(provider, kind, location, &receiver_);
    inMetadata_ = false;
    return ok;
}

bool PresetIndexer::index(const clap_plugin_entry_t* entry, const char* factoryId) {
    // After a failure further down, whatever was gathered up to that point stays readable.
    clear();
    if (entry == nullptr || entry->get_factory == nullptr) return fail("no entry");
    const auto* factory = static_cast<const clap_preset_discovery_factory_t*>(entry->get_factory(factoryId));
    if (factory == nullptr) return fail("no preset-discovery factory");
    const std::uint32_t count = factory->count(factory);
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_preset_discovery_provider_descriptor_t* desc = factory->get_descriptor(factory, i);
        if (desc == nullptr || desc->id == nullptr) return fail("no provider descriptor");
        providers_.push_back(desc);
        const clap_preset_discovery_provider_t* provider = factory->create(factory, &record_, desc->id);
        if (provider == nullptr) return fail("create failed");
        // locations_ collects the declarations of all providers, so this marks where the current
        // one's begin. If the first provider declared 2, the second starts at index 2 and is not
        // asked about the first one's.
        const std::size_t firstLocation = locations_.size();
        if (!initProvider(provider)) {
            // create succeeded, so the provider must be destroyed even though its init failed; the
            // same holds when get_metadata fails below.
            provider->destroy(provider);
            return fail("provider init failed");
        }
        for (std::size_t k = firstLocation; k < locations_.size(); ++k) {
            const DeclaredLocation& location = locations_[k];
            if (location.kind != kPresetLocationPlugin) continue;  // this indexer crawls no files
            // A location declared with null is passed back as null, not as the empty string stored
            // for it.
            if (!readMetadata(provider, location.kind, location.hasLocation ? location.location.c_str() : nullptr)) {
                provider->destroy(provider);
                return fail("get_metadata failed");
            }
        }
        provider->destroy(provider);
    }
    return true;
}

}  // namespace host
