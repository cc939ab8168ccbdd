// A small VST 2.4 host: loads one plug-in instance from a library file,
// drives it through its AEffect record and records what the plug-in asks of
// the host. Used by the integration tests and the command-line renderer.
//
// Threads: open, close, the settings and every dispatcher helper belong to
// one (main) thread. process() and the host callback may run on an audio
// thread; recording a call there never allocates. Read the recorded calls and
// received events after the calls that produced them have returned.
#pragma once

#include "host_callback.h"
#include "plugin_library.h"
#include "vst_abi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// One call of the plug-in into the host, as it was made.
struct HostCall {
    vst::AEffect* effect = nullptr;
    vst::VstInt32 opcode = 0;
    vst::VstInt32 index = 0;
    vst::VstIntPtr value = 0;
    void* ptr = nullptr;
    float opt = 0.0f;
};

// One event record the plug-in sent, copied during the call.
struct ReceivedEvent {
    bool isNull = false;  // the plug-in passed a null event pointer
    vst::VstInt32 type = 0;
    vst::VstInt32 byteSize = 0;  // as declared by the plug-in
    vst::VstInt32 deltaFrames = 0;
    std::vector<std::uint8_t> bytes;  // the record; byteSize honoured up to kMaxEventBytes
    std::vector<std::uint8_t> sysex;  // the dump of a SysEx event, when readable

    // The record as a MIDI event; false when it is not one.
    bool asMidi(vst::VstMidiEvent& out) const;
};

// One audioMasterProcessEvents call.
struct ReceivedEventList {
    bool isNull = false;  // the plug-in passed a null VstEvents pointer
    vst::VstInt32 numEvents = 0;  // as declared by the plug-in
    std::vector<ReceivedEvent> events;  // at most kMaxEventsPerList
};

// The result of a dispatcher call that writes text into a buffer.
struct TextReply {
    vst::VstIntPtr result = 0;
    std::string text;         // bytes before the first NUL
    bool terminated = false;  // a NUL was written within the buffer
    std::size_t extent = 0;   // one past the last byte that differs from the canary
};

class LoadedPlugin : private HostCallTarget {
public:
    static constexpr std::size_t kDefaultCallCapacity = std::size_t{1} << 16;
    static constexpr std::size_t kTextBufferSize = 1024;
    static constexpr unsigned char kCanary = 0xA5;
    static constexpr std::size_t kMaxEventBytes = 4096;
    static constexpr vst::VstInt32 kMaxEventsPerList = 65536;
    static constexpr std::size_t kMaxSysexBytes = 1 << 20;

    explicit LoadedPlugin(std::size_t callCapacity = kDefaultCallCapacity);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // --- Loading ------------------------------------------------------------

    using EntryProc = PluginLibrary::EntryProc;

    // Loads the library and creates one instance through VSTPluginMain. False
    // with error() set when the file, the entry point or the record is bad.
    bool open(const std::string& path);
    // The same with an entry point linked into this program (a plug-in built
    // in process); nothing is loaded or unloaded.
    bool openEntry(EntryProc entry);
    // effClose, then dlclose. Safe to call when nothing is open.
    void close();
    bool isOpen() const { return aeffect != nullptr; }
    const std::string& error() const { return lastError; }
    vst::AEffect* effect() const { return aeffect; }

    // --- Host answers (set before open where they matter) ---------------------

    // What audioMasterVersion answers; 2400 unless changed.
    void setVersionAnswer(vst::VstIntPtr version) { versionAnswer = version; }
    // Let audioMasterGetTime answer a pointer to this record (copied in).
    void setTimeInfo(const vst::VstTimeInfo& info);
    // audioMasterGetTime answers null: the default.
    void clearTimeInfo() { timeInfoEnabled = false; }
    // The record audioMasterGetTime points to; change it between blocks.
    vst::VstTimeInfo& timeInfo() { return hostTime; }
    // Called on the plug-in's thread at each of its host calls, before the
    // call is answered; null: none.
    using CallHook = void (*)(void* context, vst::VstInt32 opcode);
    void setCallHook(CallHook hook, void* context) {
        callHook = hook;
        callHookContext = context;
    }

    // --- Dispatcher ---------------------------------------------------------

    // 0 when nothing is open.
    vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                            void* ptr = nullptr, float opt = 0.0f);
    // Passes a kTextBufferSize buffer filled with kCanary and reads it back.
    TextReply text(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0);
    TextReply effectName() { return text(vst::effGetEffectName); }
    TextReply vendorString() { return text(vst::effGetVendorString); }
    TextReply productString() { return text(vst::effGetProductString); }
    TextReply paramName(vst::VstInt32 index) { return text(vst::effGetParamName, index); }
    TextReply paramLabel(vst::VstInt32 index) { return text(vst::effGetParamLabel, index); }
    TextReply paramDisplay(vst::VstInt32 index) { return text(vst::effGetParamDisplay, index); }
    TextReply programName() { return text(vst::effGetProgramName); }
    TextReply programNameIndexed(vst::VstInt32 index) {
        return text(vst::effGetProgramNameIndexed, index);
    }

    // effCanDo with a copy of `what`; a null pointer is passed through.
    vst::VstIntPtr canDo(const char* what);
    // Through the record's setParameter/getParameter; false / 0 without them.
    bool setParameter(vst::VstInt32 index, float value);
    float getParameter(vst::VstInt32 index);
    vst::VstIntPtr setSampleRate(float rate);
    vst::VstIntPtr setBlockSize(vst::VstInt32 frames);
    float sampleRate() const { return currentSampleRate.load(); }
    vst::VstInt32 blockSize() const { return currentBlockSize.load(); }
    vst::VstIntPtr resume() { return dispatch(vst::effMainsChanged, 0, 1); }
    vst::VstIntPtr suspend() { return dispatch(vst::effMainsChanged, 0, 0); }

    // effGetChunk, copied; empty when the plug-in gives nothing.
    std::vector<std::uint8_t> getChunk(bool preset = false);
    // effSetChunk with a private copy of `bytes`.
    vst::VstIntPtr setChunk(const std::vector<std::uint8_t>& bytes, bool preset = false);

    // effProcessEvents. The VstEvents list stays valid until the next send or
    // close, as a plug-in may read it in the following process call; the
    // caller keeps the records of sendEvents alive as long.
    vst::VstIntPtr sendEvents(const std::vector<const vst::VstEvent*>& events);
    // Copies the records, which then live as long as the list.
    vst::VstIntPtr sendMidi(const std::vector<vst::VstMidiEvent>& events);
    // A short MIDI event with type and byteSize set.
    static vst::VstMidiEvent midiEvent(vst::VstInt32 deltaFrames, std::uint8_t status,
                                       std::uint8_t data1 = 0, std::uint8_t data2 = 0);

    // --- Audio --------------------------------------------------------------

    // processReplacing with caller-owned channel pointers; false without it.
    bool process(float** inputs, float** outputs, vst::VstInt32 frames);
    // In place: `io` needs max(numInputs, numOutputs) channels of equal length.
    bool processBlock(std::vector<std::vector<float>>& io);
    // `inputs` needs numInputs channels of equal length; `outputs` is resized
    // to numOutputs channels of that length, zeroed, then written.
    bool processBlock(const std::vector<std::vector<float>>& inputs,
                      std::vector<std::vector<float>>& outputs);

    // --- What the plug-in asked -------------------------------------------------

    std::vector<HostCall> calls() const;
    std::size_t countCalls(vst::VstInt32 opcode) const;
    // Calls that did not fit into the reserved record.
    std::size_t droppedCalls() const;
    void clearCalls();
    std::vector<ReceivedEventList> receivedEvents() const;
    void clearReceivedEvents();

private:
    vst::VstIntPtr hostCall(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                            vst::VstIntPtr value, void* ptr, float opt) noexcept override;
    bool create(EntryProc entry, const std::string& where);
    void record(const HostCall& call) noexcept;
    vst::VstIntPtr receiveEvents(const vst::VstEvents* list) noexcept;
    bool processPlanar(std::vector<std::vector<float>>& inputs,
                       std::vector<std::vector<float>>& outputs, bool inPlace);

    PluginLibrary library;
    vst::AEffect* aeffect = nullptr;
    std::string lastError;

    vst::VstIntPtr versionAnswer = vst::kVstVersion;
    std::atomic<bool> timeInfoEnabled{false};
    CallHook callHook = nullptr;
    void* callHookContext = nullptr;
    vst::VstTimeInfo hostTime{};
    std::atomic<float> currentSampleRate{44100.0f};
    std::atomic<vst::VstInt32> currentBlockSize{512};

    std::unique_ptr<HostCall[]> callSlots;
    std::size_t callCapacity;
    std::atomic<std::size_t> callCount{0};

    mutable std::mutex eventsLock;
    std::vector<ReceivedEventList> eventLists;

    std::vector<vst::VstMidiEvent> sentMidi;
    std::vector<vst::VstIntPtr> sentList;  // storage for one VstEvents record
};

}  // namespace host
