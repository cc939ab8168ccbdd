/*
 * Connects a VST 2.4 host to a Plugin object. openInstance builds the Plugin and its AEffect
 * record and links them both ways, and the callbacks in the record then find the Plugin again
 * through effect->object. Opcodes pass through dispatch, which stops exceptions, to dispatchTo,
 * which picks the operation and the arguments it uses. The Plugin methods at the end move MIDI and
 * transport data between host records and the plugin's own arrays, using the host callback stored
 * at opening. effClose frees both objects, so no call may use the record after it.
 */
#include "vst_binding.h"

#include "text_copy.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mpc {
namespace {

using namespace vst;

// Text limits, in characters before the terminating NUL.
constexpr std::size_t kEffectNameChars = 32;
constexpr std::size_t kVendorChars = 64;
constexpr std::size_t kProductChars = 64;
constexpr std::size_t kProgramNameChars = 24;
constexpr std::size_t kParamTextChars = 31;
constexpr std::size_t kPropertyLabelChars = 63;
// With the terminating NUL, 63 and 7 characters exactly fill the 64-byte and 8-byte label fields
// of VstParameterProperties.
constexpr std::size_t kPropertyShortLabelChars = 7;

Plugin* pluginOf(AEffect* effect) {
    return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr;
}

// The Plugin came from new and the record from calloc, so each needs its own way of release. The
// record goes last, which keeps plugin->aeffect valid while the Plugin's destructor runs.
VstIntPtr closeInstance(AEffect* effect, Plugin* plugin) {
    delete plugin;
    std::free(effect);
    return 0;
}

VstIntPtr nameText(const char* source, std::size_t maxChars, void* ptr) {
    if (ptr != nullptr) copyText(static_cast<char*>(ptr), source, maxChars);
    return 1;
}

// Serves two opcodes that differ in their answer: the indexed query reports 1 when the name
// exists, while the current-program query answers 0 either way. Without a name the host's buffer
// is left untouched.
VstIntPtr programNameText(const Plugin& plugin, VstInt32 index, void* ptr, bool indexed) {
    const char* name = plugin.programName(index);
    if (name == nullptr) return 0;
    if (ptr != nullptr) copyText(static_cast<char*>(ptr), name, kProgramNameChars);
    return indexed ? 1 : 0;
}

VstIntPtr parameterString(Plugin& plugin, VstInt32 opcode, VstInt32 index, void* ptr) {
    // This must come before the lookup: cast to size_t, an index of -1 would become a huge
    // subscript.
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.params[static_cast<std::size_t>(index)];
    char* out = static_cast<char*>(ptr);
    switch (opcode) {
    case effGetParamLabel:
        copyText(out, info.unit.c_str(), kParamTextChars);
        break;
    case effGetParamDisplay:
        copyText(out, plugin.parameterText(index).c_str(), kParamTextChars);
        break;
    // dispatchTo sends three opcodes here, so what remains is effGetParamName.
    default:
        copyText(out, info.name.c_str(), kParamTextChars);
        break;
    }
    return 0;
}

VstIntPtr pinProperties(VstInt32 index, VstInt32 count, const char* word, void* ptr) {
    if (index < 0 || ptr == nullptr || index >= count) return 0;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    // Fields not set below must read as zero, since the host may pass a record with old contents.
    std::memset(pin, 0, sizeof *pin);
    // Pins count from 0 but labels from 1, so index 0 gives "In 1" here and "In1" as the short
    // label.
    std::snprintf(pin->label, sizeof pin->label, "%s %d", word, static_cast<int>(index) + 1);
    char shortLabel[32];
    std::snprintf(shortLabel, sizeof shortLabel, "%s%d", word, static_cast<int>(index) + 1);
    // The text is formatted in full in a larger buffer, then cut to the field's size less one for
    // the NUL.
    copyText(pin->shortLabel, shortLabel, sizeof pin->shortLabel - 1);
    // Pins pair up from even indexes, and a last pin without a partner stays mono. With count 3,
    // pin 0 starts a pair (1 < 3), pin 1 is odd, and pin 2 fails because 3 < 3 is false.
    const bool pairStart = index % 2 == 0 && index + 1 < count;
    pin->flags = pairStart ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    return 1;
}

VstIntPtr parameterProperties(const Plugin& plugin, VstInt32 index, void* ptr) {
    if (!plugin.validParameter(index) || ptr == nullptr) return 0;
    const ParamInfo& info = plugin.params[static_cast<std::size_t>(index)];
    auto* props = static_cast<VstParameterProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    copyText(props->label, info.name.c_str(), kPropertyLabelChars);
    copyText(props->shortLabel, info.name.c_str(), kPropertyShortLabelChars);
    switch (info.type) {
    case ParamType::Int:
    case ParamType::Choice:
        // These flags tell the host that the integer range and steps are filled in. A parameter
        // from 0 to 5 moves one value at a time, in large steps too.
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
        // A continuous parameter sets no flags, so the host gets the labels and the zeros from the
        // memset.
        break;
    }
    return 1;
}

// Answers follow the VST convention: 1 for yes, -1 for no, and 0 for a question not in the table,
// meaning "don't know".
VstIntPtr canDo(const Plugin& plugin, const void* ptr) {
    if (ptr == nullptr) return 0;
    const char* question = static_cast<const char*>(ptr);
    const VstIntPtr receives = plugin.isSynth || plugin.receivesMidi ? 1 : -1;
    const VstIntPtr sends = plugin.sendsMidi ? 1 : -1;
    struct Answer {
        const char* question;
        VstIntPtr answer;
    };
    // Built on each call because the send and receive answers depend on this plugin's settings.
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

// Hands the host an address, not a copy: ptr points to the host's own pointer variable, which
// receives the start of the bytes, and the return value is their count. The vector behind
// saveState must therefore outlive this call.
VstIntPtr getChunk(Plugin& plugin, void* ptr) {
    if (ptr == nullptr) return 0;
    const std::vector<std::uint8_t>& chunk = plugin.saveState();
    void* address = const_cast<std::uint8_t*>(chunk.data());
    std::memcpy(ptr, &address, sizeof address);
    return static_cast<VstIntPtr>(chunk.size());
}

VstIntPtr setChunk(Plugin& plugin, VstIntPtr size, void* ptr) {
    // A negative size would turn into an enormous size_t in the cast below.
    if (size < 0) return 0;
    return plugin.loadState(static_cast<const std::uint8_t*>(ptr), static_cast<std::size_t>(size)) ? 1 : 0;
}

VstIntPtr dispatchTo(AEffect* effect, Plugin& plugin, VstInt32 opcode, VstInt32 index,
                     VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    // Both effect and plugin dangle once this returns, so nothing may touch them afterwards.
    case effClose: return closeInstance(effect, &plugin);
    case effSetProgram: plugin.setProgram(static_cast<VstInt32>(value)); return 0;
    case effGetProgram: return plugin.currentProgram;
    case effGetProgramName: return programNameText(plugin, plugin.currentProgram, ptr, false);
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: return parameterString(plugin, opcode, index, ptr);
    case effSetSampleRate: plugin.setSampleRate(static_cast<double>(opt)); return 0;
    case effSetBlockSize: plugin.setBlockSize(static_cast<VstInt32>(value)); return 0;
    // Only switching on has an effect; switching off is accepted and does nothing.
    case effMainsChanged: if (value != 0) plugin.resume(); return 0;
    case effGetChunk: return getChunk(plugin, ptr);
    case effSetChunk: return setChunk(plugin, value, ptr);
    case effProcessEvents: plugin.queueMidiEvents(static_cast<const VstEvents*>(ptr)); return 1;
    case effCanBeAutomated:
        // validParameter runs first and guards the subscript.
        return plugin.validParameter(index) && plugin.params[static_cast<std::size_t>(index)].automatable ? 1 : 0;
    case effString2Parameter:
        return ptr != nullptr && plugin.setParameterFromText(index, static_cast<const char*>(ptr)) ? 1 : 0;
    // Negative indexes are refused here; beyond that, a null from programName marks a program that
    // does not exist.
    case effGetProgramNameIndexed: return index < 0 ? 0 : programNameText(plugin, index, ptr, true);
    case effGetInputProperties: return pinProperties(index, plugin.numInputs, "In", ptr);
    case effGetOutputProperties: return pinProperties(index, plugin.numOutputs, "Out", ptr);
    case effGetPlugCategory: return plugin.isSynth ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName: return nameText(plugin.effectName, kEffectNameChars, ptr);
    case effGetVendorString: return nameText(plugin.vendorName, kVendorChars, ptr);
    case effGetProductString: return nameText(plugin.effectName, kProductChars, ptr);
    case effGetVendorVersion: return plugin.version;
    case effCanDo: return canDo(plugin, ptr);
    case effGetTailSize: return plugin.tailSize;
    case effGetParameterProperties: return parameterProperties(plugin, index, ptr);
    case effGetVstVersion: return kVstVersion;
    // Only the 32-bit float callback is installed in the record, so any other precision is
    // refused.
    case effSetProcessPrecision: return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels: return plugin.isSynth || plugin.receivesMidi ? 16 : 0;
    case effGetNumMidiOutputChannels: return plugin.sendsMidi ? 16 : 0;
    default: return 0;
    }
}

// MIDI message length from its status byte.
std::uint8_t midiSize(std::uint8_t status) {
    // Masking with 0xE0 merges 0xC0-0xDF, program change and channel pressure, which carry one
    // data byte: 0xD3 & 0xE0 is 0xC0, so 2. For 0x90 the result is 0x80, so 3.
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    // The other system statuses, such as clock 0xF8, count as a single byte.
    return 1;
}

}  // namespace

AEffect* openInstance(PluginFactory factory, audioMasterCallback host) noexcept {
    // No record exists yet, so the version query passes a null effect. A null host skips the query
    // and opening goes on.
    if (host != nullptr && host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        std::unique_ptr<Plugin> plugin(factory());
        if (!plugin) return nullptr;
        // calloc leaves the fields not assigned below at zero. The unique_ptr does not own this
        // record, so a step that can throw must not be added between here and the release.
        auto* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
        if (effect == nullptr) return nullptr;
        effect->magic = kEffectMagic;
        effect->dispatcher = &dispatch;
        effect->setParameter = &setParameter;
        effect->getParameter = &getParameter;
        effect->processReplacing = &processReplacing;
        // A plugin without presets still reports one program instead of none.
        effect->numPrograms = plugin->presets.empty() ? 1 : plugin->numPrograms();
        effect->numParams = plugin->numParameters();
        effect->numInputs = plugin->numInputs;
        effect->numOutputs = plugin->numOutputs;
        // The chunk flag makes the host save and restore state through effGetChunk and
        // effSetChunk.
        effect->flags = effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isSynth ? effFlagsIsSynth : 0);
        effect->initialDelay = plugin->initialDelay;
        effect->ioRatio = 1.0f;
        effect->uniqueID = plugin->uniqueId;
        effect->version = plugin->version;
        plugin->aeffect = effect;
        plugin->hostCallback = host;
        // Released last, once the record is complete. From here the record holds the only owning
        // pointer, until closeInstance deletes it.
        effect->object = plugin.release();
        return effect;
    } catch (...) {
        return nullptr;  // allocation failed: the unique_ptr released what was made
    }
}

VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    Plugin* plugin = pluginOf(effect);
    if (plugin == nullptr) return 0;
    try {
        return dispatchTo(effect, *plugin, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;  // text and chunk paths allocate; no exception may reach the host
    }
}

void processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames) {
    Plugin* plugin = pluginOf(effect);
    if (plugin == nullptr || sampleFrames < 1) return;
    plugin->processBlock(inputs, outputs, sampleFrames);
}

void setParameter(AEffect* effect, VstInt32 index, float value) {
    Plugin* plugin = pluginOf(effect);
    if (plugin != nullptr) plugin->setNormalized(index, value);
}

float getParameter(AEffect* effect, VstInt32 index) {
    Plugin* plugin = pluginOf(effect);
    return plugin != nullptr ? plugin->normalizedValue(index) : 0.0f;
}

// --- Host-side operations of Plugin ---------------------------------------------

void Plugin::queueMidiEvents(const VstEvents* events) {
    if (events == nullptr) return;
    // The list really has numEvents entries, past the two the record declares.
    const auto* list = reinterpret_cast<VstEvent* const*>(reinterpret_cast<const unsigned char*>(events) +
                                                           offsetof(VstEvents, events));
    for (VstInt32 j = 0; j < events->numEvents; ++j) {
        const VstEvent* event = list[j];
        if (event == nullptr || event->type != kVstMidiType) continue;
        // Checked before the increment, so the subscript stays below kMaxMidiEvents. Once the
        // array is full, the rest of the list is dropped.
        if (midiInCount >= kMaxMidiEvents) return;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiMessage& m = midiIn[midiInCount++];
        m.offset = midi->deltaFrames < 0 ? 0 : midi->deltaFrames;
        for (int b = 0; b < 3; ++b) m.data[b] = static_cast<std::uint8_t>(midi->midiData[b]);
        m.size = midiSize(m.data[0]);
    }
}

// Writes into the caller's record and leaves it as passed when there is no host or no answer, so
// the caller should supply one with usable defaults.
void Plugin::queryTransport(TransportInfo& t) {
    if (hostCallback == nullptr || aeffect == nullptr) return;
    const VstIntPtr answer = hostCallback(aeffect, audioMasterGetTime, 0, kTimeRequestMask, nullptr, 0.0f);
    if (answer == 0) return;
    const auto* info = reinterpret_cast<const VstTimeInfo*>(answer);
    const VstInt32 flags = info->flags;
    t.valid = true;
    t.playing = (flags & kVstTransportPlaying) != 0;
    t.recording = (flags & kVstTransportRecording) != 0;
    t.cycleActive = (flags & kVstTransportCycleActive) != 0;
    t.tempoValid = (flags & kVstTempoValid) != 0;
    t.ppqPosValid = (flags & kVstPpqPosValid) != 0;
    // A value is copied only when the host's flags mark it valid; otherwise t keeps what it had.
    if (t.tempoValid) t.tempo = info->tempo;
    if (t.ppqPosValid) t.ppqPos = info->ppqPos;
    if (flags & kVstBarsValid) t.barStartPos = info->barStartPos;
    if (flags & kVstCyclePosValid) {
        t.cycleStartPos = info->cycleStartPos;
        t.cycleEndPos = info->cycleEndPos;
    }
    t.samplePos = info->samplePos;
    if (flags & kVstTimeSigValid) {
        t.timeSigNumerator = info->timeSigNumerator;
        t.timeSigDenominator = info->timeSigDenominator;
    }
}

// Converts the messages collected in midiOut to VST records, sends them in one host call and
// empties the queue.
void Plugin::flushMidiOut() {
    if (midiOutCount == 0 || hostCallback == nullptr || aeffect == nullptr || !sendsMidi) return;
    for (std::int32_t i = 0; i < midiOutCount; ++i) {
        VstMidiEvent& e = midiOutEvents[i];
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        e.deltaFrames = midiOut[i].offset;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(midiOut[i].data[b]);
        // Points into the plugin's member array, so the address is still good when the host
        // follows it during the callback.
        midiOutEventPtrs[i] = reinterpret_cast<VstEvent*>(&e);
    }
    midiOutEventList.numEvents = midiOutCount;
    midiOutEventList.reserved = 0;
    for (std::int32_t i = 0; i < midiOutCount; ++i) midiOutEventList.events[i] = midiOutEventPtrs[i];
    hostCallback(aeffect, audioMasterProcessEvents, 0, 0, midiOutEventList.asEvents(), 0.0f);
    // Cleared after the call so that the next flush does not send the same messages again.
    midiOutCount = 0;
}

}  // namespace mpc
