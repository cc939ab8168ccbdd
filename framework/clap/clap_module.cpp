// The module: descriptor, factory and the counted init/deinit of the entry.
#include "clap_binding.h"
#include "host_entry.h"

#include <cstdio>
#include <cstring>

namespace mpc::clapbind {

// Builds what a host reads of the plug-in before any instance exists: a CLAP descriptor filled
// from the core's PluginDescriptor, and a factory record whose owner pointer leads the static
// callbacks back to their Module. A host asks getFactory for that record, reads the one descriptor
// at index 0, then calls createPlugin with its id, which hands over to createInstance. The
// descriptor holds pointers into version_ and features_, so both are completed first and must stay
// unchanged while a host can read it. init and deinit only keep a count under lock_.
Module::Module(const PluginFactory& factory)
    : factory_(factory), presets_(factory, descriptor_) {
    const PluginDescriptor& d = factory.descriptor;
    // Three 32-bit ints take at most 11 characters each, so with two dots and the terminator 36
    // bytes are enough.
    char version[48];
    std::snprintf(version, sizeof version, "%d.%d.%d", static_cast<int>(d.version.major),
                  static_cast<int>(d.version.minor), static_cast<int>(d.version.micro));
    version_ = version;

    features_.push_back(d.isInstrument() ? "instrument" : "audio-effect");
    for (const char* const* f = d.clap.features; f != nullptr && *f != nullptr; ++f) features_.push_back(*f);
    // The wider side decides the layout feature: one input and two outputs give 2, so "stereo".
    // Other widths get neither tag.
    const std::int32_t channels = d.numOutputs > d.numInputs ? d.numOutputs : d.numInputs;
    if (channels == 2) features_.push_back("stereo");
    if (channels == 1) features_.push_back("mono");
    // CLAP reads the feature list up to a null pointer, so this has to be the last push_back.
    features_.push_back(nullptr);

    descriptor_ = {};
    descriptor_.clap_version = clap::kVersion;
    descriptor_.id = d.id;
    descriptor_.name = d.name;
    descriptor_.vendor = d.vendor;
    descriptor_.url = "";
    descriptor_.manual_url = "";
    descriptor_.support_url = "";
    descriptor_.version = version_.c_str();
    descriptor_.description = d.description;
    // Taken after the last push_back, since growing the vector could move the array and leave this
    // pointer dangling.
    descriptor_.features = features_.data();

    record_.record.get_plugin_count = hostEntry<&Module::pluginCount>;
    record_.record.get_plugin_descriptor = hostEntry<&Module::pluginDescriptor>;
    record_.record.create_plugin = hostEntry<&Module::createPlugin>;
    record_.owner = this;
}

bool Module::init(const char* pluginPath) noexcept {
    (void)pluginPath;  // the plug-in needs no files of its own
    std::lock_guard<std::mutex> guard(lock_);
    ++initCount_;
    return true;
}

// A call without a matching init leaves the count at 0 rather than taking it negative.
void Module::deinit() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (initCount_ > 0) --initCount_;
}

int Module::initCount() const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return initCount_;
}

// The draft preset discovery id gets the same factory as the final one; an unknown id yields null.
const void* Module::getFactory(const char* factoryId) const noexcept {
    if (factoryId == nullptr) return nullptr;
    if (std::strcmp(factoryId, clap::kPluginFactoryId) == 0) return &record_.record;
    if (std::strcmp(factoryId, clap::kPresetDiscoveryFactoryId) == 0 ||
        std::strcmp(factoryId, clap::kPresetDiscoveryFactoryIdCompat) == 0) {
        return presets_.factory();
    }
    return nullptr;
}

namespace {

const Module* moduleOf(const clap::clap_plugin_factory_t* factory) noexcept {
    // The record is the first member of its FactoryRecord.
    return factory != nullptr ? reinterpret_cast<const FactoryRecord*>(factory)->owner : nullptr;
}

}  // namespace

std::uint32_t Module::pluginCount(const clap::clap_plugin_factory_t* factory) noexcept {
    return moduleOf(factory) != nullptr ? 1 : 0;
}

const clap::clap_plugin_descriptor_t* Module::pluginDescriptor(const clap::clap_plugin_factory_t* factory,
                                                               std::uint32_t index) noexcept {
    const Module* module = moduleOf(factory);
    return module != nullptr && index == 0 ? &module->descriptor_ : nullptr;
}

const clap::clap_plugin_t* Module::createPlugin(const clap::clap_plugin_factory_t* factory,
                                                const clap::clap_host_t* host, const char* pluginId) noexcept {
    const Module* module = moduleOf(factory);
    // The id is compared by content, so the host may pass its own copy of the string.
    if (module == nullptr || pluginId == nullptr || std::strcmp(pluginId, module->descriptor_.id) != 0) {
        return nullptr;
    }
    return createInstance(module->factory_, &module->descriptor_, host);
}

}  // namespace mpc::clapbind
