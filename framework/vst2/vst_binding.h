// The VST 2.4 binding: the only code that reads or writes VST records. It
// creates instances, fills the AEffect record and routes every host call to
// one operation of the core (mpc::Plugin).
#pragma once

#include "plugin_factory.h"
#include "vst_abi.h"

namespace mpc::vst2 {

// The entry point's work: asks the host for its version, creates the plug-in
// through `factory` and links it to a new AEffect record. Returns null when
// the host answers version 0, when creation fails (out of memory, a wrong
// declaration), and nothing leaks then.
vst::AEffect* openInstance(const PluginFactory& factory, vst::audioMasterCallback host) noexcept;

}  // namespace mpc::vst2
