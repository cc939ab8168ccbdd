// The module's only exported symbol.
#include "host_entry.h"
#include "vst_binding.h"

namespace {

// Binds the factory so that only the host callback remains as a parameter, giving hostEntry a
// plain function to wrap.
vst::AEffect* createInstance(vst::audioMasterCallback host) noexcept {
    return mpc::vst2::openInstance(mpc::pluginFactory(), host);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::audioMasterCallback host) {
    return mpc::hostEntry<&createInstance>(host);
}
