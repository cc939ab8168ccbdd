// The module's only exported symbol.
#include "vst_binding.h"

extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::audioMasterCallback host) {
    return mpc::vst2::openInstance(mpc::pluginFactory(), host);
}
