// The CLAP binding: the only code that reads or writes CLAP records. A
// Module describes the plug-in of one binary (entry, factory, descriptor);
// the instances it creates route every host call to one operation of the
// core (mpc::Plugin).
//
// Lifecycle of an instance, as CLAP orders it:
//   create_plugin [any]   a new core instance, no host call
//   init          [main]
//   activate      [main]  sample rate and block size, prepare (may allocate)
//   start/stop_processing, process, reset  [audio]
//   deactivate    [main]
//   destroy       [main]
// Calls in the wrong state are refused (false, an error status, or nothing).
#pragma once

#include "clap_abi.h"
#include "clap_presets.h"
#include "plugin_factory.h"

#include <mutex>
#include <string>
#include <vector>

namespace mpc::clapbind {

class Module;

// The factory record with a way back to its module.
struct FactoryRecord {
    clap::clap_plugin_factory_t record;
    const Module* owner;
};

class Module {
public:
    // The plug-in's features: the main category, the descriptor's own
    // (clap.features) and the channel layout. Throws when memory runs out.
    explicit Module(const PluginFactory& factory);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // [any, never concurrent] Counted: only the first init and the last deinit matter.
    bool init(const char* pluginPath) noexcept;
    void deinit() noexcept;
    // [any] The plug-in factory and the preset-discovery factory (under its
    // id and its draft id) for their ids, null for every other id.
    const void* getFactory(const char* factoryId) const noexcept;

    const clap::clap_plugin_descriptor_t& descriptor() const noexcept { return descriptor_; }
    const PluginFactory& pluginFactory() const noexcept { return factory_; }
    int initCount() const noexcept;

    // The slots of the factory record.
    static std::uint32_t pluginCount(const clap::clap_plugin_factory_t* factory) noexcept;
    static const clap::clap_plugin_descriptor_t* pluginDescriptor(const clap::clap_plugin_factory_t* factory,
                                                                  std::uint32_t index) noexcept;
    static const clap::clap_plugin_t* createPlugin(const clap::clap_plugin_factory_t* factory,
                                                   const clap::clap_host_t* host, const char* pluginId) noexcept;

private:
    const PluginFactory& factory_;
    FactoryRecord record_;
    std::string version_;
    std::vector<const char*> features_;
    clap::clap_plugin_descriptor_t descriptor_;
    PresetDiscovery presets_;  // holds a reference to descriptor_
    mutable std::mutex lock_;
    int initCount_ = 0;
};

// A new instance of `factory`'s plug-in, described by `descriptor`, for `host`;
// null when the host is missing or of an incompatible CLAP version, or when
// creation fails (nothing leaks then).
const clap::clap_plugin_t* createInstance(const PluginFactory& factory,
                                          const clap::clap_plugin_descriptor_t* descriptor,
                                          const clap::clap_host_t* host) noexcept;

}  // namespace mpc::clapbind
