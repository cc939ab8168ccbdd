// The crusher as a module that exports only the older name of the entry
// point, main, as many Linux VST 2.4 modules do.
#include "plugin_factory.h"
#include "vst_binding.h"

// A function called main with these parameters is no program's main: the
// symbol name is given with an asm label.
extern "C" __attribute__((visibility("default"))) vst::AEffect* olderEntry(vst::audioMasterCallback host)
    __asm__("main");
extern "C" vst::AEffect* olderEntry(vst::audioMasterCallback host) {
    return mpc::vst2::openInstance(mpc::pluginFactory(), host);
}
