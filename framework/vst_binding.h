// The VST 2.4 binding: the only code that reads or writes VST records.
// It creates instances, fills the AEffect record and routes every host call
// to one operation of mpc::Plugin.
#pragma once

#include "plugin.h"
#include "vst_abi.h"

namespace mpc {

// Makes the effect of this library; defined once per plug-in library.
// May throw std::bad_alloc.
Plugin* createPlugin();

using PluginFactory = Plugin* (*)();

// The entry point's work: asks the host for its version, creates the effect
// through `factory` and links it to a new AEffect record. Returns null when the
// host answers version 0 or anything cannot be allocated; nothing leaks then
// and no exception leaves.
vst::AEffect* openInstance(PluginFactory factory, vst::audioMasterCallback host) noexcept;

// The four AEffect callbacks.
vst::VstIntPtr dispatch(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                        vst::VstIntPtr value, void* ptr, float opt);
void processReplacing(vst::AEffect* effect, float** inputs, float** outputs,
                      vst::VstInt32 sampleFrames);
void setParameter(vst::AEffect* effect, vst::VstInt32 index, float value);
float getParameter(vst::AEffect* effect, vst::VstInt32 index);

}  // namespace mpc
