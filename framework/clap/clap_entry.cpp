// The module's only exported symbol: the entry record, a data object.
#include "clap_binding.h"
#include "host_entry.h"

namespace {

mpc::clapbind::Module* module() noexcept {
    try {
        static mpc::clapbind::Module instance(mpc::pluginFactory());
        return &instance;
    } catch (...) {
        return nullptr;  // out of memory: init answers false
    }
}

bool entryInit(const char* pluginPath) noexcept {
    mpc::clapbind::Module* m = module();
    return m != nullptr && m->init(pluginPath);
}

void entryDeinit() noexcept {
    if (mpc::clapbind::Module* m = module()) m->deinit();
}

const void* entryGetFactory(const char* factoryId) noexcept {
    const mpc::clapbind::Module* m = module();
    return m != nullptr ? m->getFactory(factoryId) : nullptr;
}

}  // namespace

extern "C" {
extern __attribute__((visibility("default"))) const clap::clap_plugin_entry_t clap_entry;
// Every function under the plug-in's floating-point environment.
const clap::clap_plugin_entry_t clap_entry = {clap::kVersion, mpc::hostEntry<&entryInit>,
                                              mpc::hostEntry<&entryDeinit>, mpc::hostEntry<&entryGetFactory>};
}
