// The dispatcher: a flat table of opcodes, each answered from the descriptor
// or routed to one operation of the core.
#include "text_copy.h"
#include "vst_instance.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace mpc::vst2 {
namespace {

using namespace vst;

// Text limits, in characters before the terminating NUL.
constexpr std::size_t kEffectNameChars = 32;
constexpr std::size_t kVendorChars = 64;
constexpr std::size_t kProductChars = 64;
constexpr std::size_t kProgramNameChars = 24;
constexpr std::size_t kParamTextChars = 31;
// One less than the label and shortLabel arrays of VstParameterProperties, 64 and 8 bytes, which
// leaves room for the NUL.
constexpr std::size_t kPropertyLabelChars = 63;
constexpr std::size_t kPropertyShortLabelChars = 7;

// The Instance contains the AEffect record and owns the plug-in, so this frees them together. The
// host's effect pointer is dead afterwards, and the caller must return without touching either.
VstIntPtr closeInstance(Instance* instance) {
    delete instance;
    return 0;
}

// Reports success even when ptr is null; in that case nothing is written.
VstIntPtr nameText(const char* source, std::size_t maxChars, void* ptr) {
    if (ptr != nullptr) copyText(static_cast<char*>(ptr), source, maxChars);
    return 1;
}

// Both program name opcodes share this. `indexed` changes only the result:
// effGetProgramNameIndexed answers 1 when the name exists, while effGetProgramName answers 0
// either way. A null ptr still gets that answer, without a copy.
VstIntPtr programNameText(const Plugin& plugin, VstInt32 index, void* ptr, bool indexed) {
    const char* name = plugin.programName(index);
    if (name == nullptr) return 0;
    if (ptr != nullptr) copyText(static_cast<char*>(ptr), name, kProgramNameChars);
    return indexed ? 1 : 0;
}

// The result is 0 whether or not text was written; the text itself is the answer. With an invalid
// index or a null ptr the host's buffer stays untouched.
VstIntPtr parameterString(Plugin& plugin, VstInt32 opcode, VstInt32 index, void* ptr) {
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.parameterInfo(index);
    char* out = static_cast<char*>(ptr);
    switch (opcode) {
    case effGetParamLabel:
        copyText(out, info.unit.c_str(), kParamTextChars);
        break;
    case effGetParamDisplay:
        copyText(out, plugin.parameterText(index).c_str(), kParamTextChars);
        break;
    // Only effGetParamName arrives here, since dispatchTo forwards just the three text opcodes.
    default:
        copyText(out, info.name.c_str(), kParamTextChars);
        break;
    }
    return 0;
}

// Takes a zero-based index but shows it one-based: input 0 becomes "In 1" with the short label
// "In1".
VstIntPtr pinProperties(VstInt32 index, VstInt32 count, const char* word, void* ptr) {
    if (index < 0 || ptr == nullptr || index >= count) return 0;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    // Clears the fields not set below, so the host reads zeros there and not leftovers from its
    // own buffer.
    std::memset(pin, 0, sizeof *pin);
    std::snprintf(pin->label, sizeof pin->label, "%s %d", word, static_cast<int>(index) + 1);
    char shortLabel[32];
    std::snprintf(shortLabel, sizeof shortLabel, "%s%d", word, static_cast<int>(index) + 1);
    copyText(pin->shortLabel, shortLabel, sizeof pin->shortLabel - 1);
    // Channels pair up as 0-1, 2-3 and so on, and only the first of a pair carries the stereo
    // flag. With three channels, 0 is stereo, 1 is not, and 2 is not because it has no partner.
    const bool pairStart = index % 2 == 0 && index + 1 < count;
    pin->flags = pairStart ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    return 1;
}

VstIntPtr parameterProperties(const Plugin& plugin, VstInt32 index, void* ptr) {
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.parameterInfo(index);
    auto* props = static_cast<VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, info.name.c_str(), kPropertyLabelChars);
    copyText(props->shortLabel, info.name.c_str(), kPropertyShortLabelChars);
    // Int and Choice move in whole steps between integer limits. Float leaves the flags at 0 from
    // the memset, so the host is told of no special range or step.
    switch (info.type) {
    case ParamType::Int:
    case ParamType::Choice:
        props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        props->minInteger = static_cast<VstInt32>(info.minValue);
        props->maxInteger = static_cast<VstInt32>(info.maxValue);
        props->stepInteger = 1;
        props->largeStepInteger = 1;
        break;
    case ParamType::Bool:
        props->flags = kVstParameterIsSwitch;
        break;
    case ParamType::Float:
        break;
    }
    return 1;
}

// Three-way answer of the VST convention: 1 is yes, -1 is no, and 0 means the question is not
// known here. Questions must match exactly, including case.
VstIntPtr canDo(const PluginDescriptor& d, const void* ptr) {
    if (ptr == nullptr) return 0;
    const char* question = static_cast<const char*>(ptr);
    const VstIntPtr receives = d.takesMidi() ? 1 : -1;
    const VstIntPtr sends = d.sendsMidi ? 1 : -1;
    struct Answer {
        const char* question;
        VstIntPtr answer;
    };
    const Answer table[] = {
        {"receiveVstEvents", receives}, {"receiveVstMidiEvent", receives},
        {"sendVstEvents", sends},       {"sendVstMidiEvent", sends},
        {"receiveVstTimeInfo", 1},      {"bypass", -1},
        {"offline", -1},
    };
    for (const Answer& entry : table) {
        if (std::strcmp(question, entry.question) == 0) return entry.answer;
    }
    return 0;
}

// Passes the state out by address: ptr points to a pointer variable of the host, and the result is
// the size in bytes. The bytes are not copied, so saveState must refer to storage that outlives
// this call.
VstIntPtr getChunk(Plugin& plugin, void* ptr) {
    if (ptr == nullptr) return 0;
    const std::vector<std::uint8_t>& chunk = plugin.saveState();
    void* address = const_cast<std::uint8_t*>(chunk.data());
    // Writes the pointer's own bytes, not the chunk, into the host's variable.
    std::memcpy(ptr, &address, sizeof address);
    return static_cast<VstIntPtr>(chunk.size());
}

VstIntPtr setChunk(Plugin& plugin, VstIntPtr size, void* ptr) {
    // Must precede the cast to size_t, which would turn -1 into an enormous length.
    if (size < 0) return 0;
    return plugin.loadState(static_cast<const std::uint8_t*>(ptr), static_cast<std::size_t>(size)) ? 1 : 0;
}

// The meaning of index, value, ptr and opt depends on the opcode: program number and block size
// come in value, the sample rate in opt, parameter and pin numbers in index.
VstIntPtr dispatchTo(Instance& instance, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) {
    Plugin& plugin = *instance.plugin;
    const PluginDescriptor& d = plugin.descriptor();
    switch (opcode) {
    // Destroys what `plugin` and `d` refer to, so nothing may run after it in this function.
    case effClose: return closeInstance(&instance);
    case effSetProgram: plugin.setProgram(static_cast<VstInt32>(value)); return 0;
    case effGetProgram: return plugin.currentProgram();
    case effGetProgramName: return programNameText(plugin, plugin.currentProgram(), ptr, false);
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: return parameterString(plugin, opcode, index, ptr);
    case effSetSampleRate: plugin.setSampleRate(static_cast<double>(opt)); return 0;
    case effSetBlockSize: plugin.setBlockSize(static_cast<VstInt32>(value)); return 0;
    // Only switching on has an effect; switching off is accepted and ignored.
    case effMainsChanged: if (value != 0) plugin.resume(); return 0;
    case effGetChunk: return getChunk(plugin, ptr);
    case effSetChunk: return setChunk(plugin, value, ptr);
    case effProcessEvents: queueMidiEvents(instance, static_cast<const VstEvents*>(ptr)); return 1;
    case effCanBeAutomated: return plugin.validParameter(index) && plugin.parameterInfo(index).automatable ? 1 : 0;
    case effString2Parameter:
        return ptr != nullptr && plugin.setParameterFromText(index, static_cast<const char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed: return index < 0 ? 0 : programNameText(plugin, index, ptr, true);
    case effGetInputProperties: return pinProperties(index, d.numInputs, "In", ptr);
    case effGetOutputProperties: return pinProperties(index, d.numOutputs, "Out", ptr);
    case effGetPlugCategory: return d.isInstrument() ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName: return nameText(d.name, kEffectNameChars, ptr);
    case effGetVendorString: return nameText(d.vendor, kVendorChars, ptr);
    case effGetProductString: return nameText(d.name, kProductChars, ptr);
    case effGetVendorVersion: return packedVersion(d.version);
    case effCanDo: return canDo(d, ptr);
    case effGetTailSize: return d.tailSamples > 0 ? d.tailSamples : 1;  // 1: no tail
    case effGetParameterProperties: return parameterProperties(plugin, index, ptr);
    case effGetVstVersion: return kVstVersion;
    case effSetProcessPrecision: return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels: return d.takesMidi() ? 16 : 0;
    case effGetNumMidiOutputChannels: return d.sendsMidi ? 16 : 0;
    // Opcodes without a case, effOpen and the editor ones among them, get 0.
    default: return 0;
    }
}

}  // namespace

// The function is noexcept, so an exception that got past the handler would end the host process.
// A null effect, or one without an instance, is answered with 0.
VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                   float opt) noexcept {
    Instance* instance = instanceOf(effect);
    if (instance == nullptr) return 0;
    try {
        return dispatchTo(*instance, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;  // text and state paths allocate; no exception may reach the host
    }
}

}  // namespace mpc::vst2
