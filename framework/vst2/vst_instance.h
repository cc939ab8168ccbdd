// One VST 2.4 instance as the binding keeps it: the record the host holds,
// the core object behind it and what the host calls need.
#pragma once

#include "plugin.h"
#include "vst_abi.h"

#include <memory>

namespace mpc::vst2 {

// The records handed to audioMasterProcessEvents; only plug-ins that send
// MIDI have them.
struct MidiOutRecords {
    vst::VstMidiEvent events[kMaxMidiEvents] = {};
    vst::VstEventsArray<kMaxMidiEvents> list = {};
};

struct Instance {
    vst::AEffect effect{};  // effect.object points back to this instance
    std::unique_ptr<Plugin> plugin;
    vst::audioMasterCallback host = nullptr;
    std::unique_ptr<MidiOutRecords> midiOut;
};

// The version as one number, as VST 2.4 hosts show it: 1.2.3 is 1203.
constexpr vst::VstInt32 packedVersion(const PluginVersion& v) noexcept {
    return v.major * 1000 + v.minor * 100 + v.micro;
}

inline Instance* instanceOf(vst::AEffect* effect) noexcept {
    return effect != nullptr ? static_cast<Instance*>(effect->object) : nullptr;
}

// The four callbacks of the record.
vst::VstIntPtr dispatch(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                        vst::VstIntPtr value, void* ptr, float opt) noexcept;
// processReplacing under the entry guard (vst_process.cpp, where it is inlined).
extern const vst::AEffectProcessProc processReplacingEntry;
void setParameter(vst::AEffect* effect, vst::VstInt32 index, float value) noexcept;
float getParameter(vst::AEffect* effect, vst::VstInt32 index) noexcept;

// The host side of one block (vst_process.cpp).
// [audio-thread] Queue the MIDI events of a host event list.
void queueMidiEvents(Instance& instance, const vst::VstEvents* events) noexcept;
// [audio-thread] Send a block's MIDI output to the host.
void sendMidiOut(Instance& instance, MidiSpan messages) noexcept;

}  // namespace mpc::vst2
