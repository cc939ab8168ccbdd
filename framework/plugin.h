// mpc::Plugin: the base of every effect built on this framework.
//
// Lifecycle of one instance:
//   construction  [main-thread]  the effect sets identity fields and declares
//                                parameters (addParameter) and programs (addPreset)
//   operation     the host drives the instance through the VST binding;
//                 parameter, program and chunk calls may come from any host
//                 thread, processing comes from the host's audio thread
//   end           effClose destroys the object through its virtual destructor
//
// Threads: parameter values live in atomic cells that never move; a reset
// request crosses threads through `resetPending` alone. Everything else is
// owned by whichever thread the host uses for it, as the VST 2.4 rules say.
#pragma once

#include "param_info.h"
#include "process_context.h"
#include "vst_abi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mpc {

// One factory program: plain values in parameter order.
struct Preset {
    std::string name;
    std::vector<float> values;
};

class Plugin {
public:
    using ParamCell = std::atomic<float>;
    static_assert(ParamCell::is_always_lock_free, "parameter cells must be lock-free");

    Plugin();
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // --- Effect operations, in slot order -------------------------------

    // [audio-thread, or resume's thread] New sample rate or block size; may not allocate
    // on the audio thread. Default: nothing.
    virtual void prepare(double sampleRate, std::int32_t maxBlockSize);
    // [audio-thread, or resume's thread] Clear the signal state. No allocation. Default: nothing.
    virtual void reset();
    // [audio-thread] Process one block. No allocation, no lock, no host call.
    virtual void process(ProcessContext& context) = 0;
    // [any thread] A parameter changed; `plainValue` is toPlain of the stored value.
    virtual void parameterChanged(std::int32_t index, float plainValue);
    // [chunk thread] Append the effect's own state bytes. Default: none.
    virtual void saveExtraState(std::vector<std::uint8_t>& out);
    // [chunk thread] Restore what saveExtraState wrote; bytes valid during the call only.
    virtual void loadExtraState(const std::uint8_t* data, std::uint32_t size);
    // [main-thread] Custom display text; return true when `text` was set.
    virtual bool formatParameter(std::int32_t index, float plainValue, std::string& text);

    // --- For the effect ---------------------------------------------------

    // [constructor only] Declare a parameter; returns its index.
    std::int32_t addParameter(const ParamInfo& info);
    // [constructor only] Declare a factory program; takes over `values`.
    void addPreset(const char* name, std::vector<float>&& values);
    // [any thread] toPlain of the parameter's cell. No bounds check, no allocation.
    float plainValue(std::int32_t index) const;
    // [audio-thread, inside process] Queue one outgoing MIDI message; false
    // when the queue is full and the message was dropped.
    bool sendMidi(const MidiMessage& message);

    // --- Parameter model ----------------------------------------------------

    std::int32_t numParameters() const { return static_cast<std::int32_t>(params.size()); }
    bool validParameter(std::int32_t index) const { return index >= 0 && index < numParameters(); }
    // [any thread] The stored normalized value; 0 for a bad index.
    float normalizedValue(std::int32_t index) const;
    // [any thread] Limit to [0, 1], store, notify. NaN changes nothing; false then.
    bool setNormalized(std::int32_t index, float normalized);
    // [any thread] Set from a plain value; false for a bad index or NaN.
    bool setParameterPlain(std::int32_t index, float plain);
    // [main-thread] Display text of the current value.
    std::string parameterText(std::int32_t index);
    // [main-thread] Parse typed text and set the parameter; false when not accepted.
    bool setParameterFromText(std::int32_t index, const char* text);

    // --- Programs -----------------------------------------------------------

    std::int32_t numPrograms() const { return static_cast<std::int32_t>(presets.size()); }
    // [any thread] Select a program and request a reset; bad numbers are ignored.
    void setProgram(std::int32_t index);
    // Name of a program; "Default" for program 0 of an effect without programs;
    // null for a bad number.
    const char* programName(std::int32_t index) const;

    // --- State chunk ------------------------------------------------------

    // [chunk thread] Write the chunk into chunkBuffer and return it.
    const std::vector<std::uint8_t>& saveState();
    // [chunk thread] Apply a chunk; true when applied, false when refused
    // (nothing changed then).
    bool loadState(const std::uint8_t* data, std::size_t size);

    // --- Processing cycle -----------------------------------------------------

    // [audio-thread] One processing cycle; numSamples at least 1.
    void processBlock(float** inputs, float** outputs, std::int32_t numSamples);
    // [main-thread, not during processing] Switch processing on.
    void resume();
    // [main-thread, not during processing]
    void setSampleRate(double rate);
    void setBlockSize(std::int32_t frames);

    // --- Host side (implemented in the VST binding) ---------------------------

    // [audio-thread] Queue the MIDI events of a host event list.
    void queueMidiEvents(const vst::VstEvents* events);
    // [audio-thread] Ask the host for its transport state.
    void queryTransport(TransportInfo& transport);
    // [audio-thread] Send the queued MIDI output to the host.
    void flushMidiOut();

    // --- Fields -------------------------------------------------------------

    vst::AEffect* aeffect = nullptr;
    vst::audioMasterCallback hostCallback = nullptr;
    const char* effectName = nullptr;
    const char* vendorName = nullptr;
    std::int32_t uniqueId = 0;
    std::int32_t version = 0;
    bool isSynth = false;
    std::int32_t numInputs = 2;
    std::int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    std::int32_t initialDelay = 0;
    std::int32_t tailSize = 1;

    std::vector<ParamInfo> params;
    std::vector<std::unique_ptr<ParamCell>> paramValues;  // one fixed cell per parameter
    std::vector<Preset> presets;
    std::int32_t currentProgram = 0;

    double sampleRate = 44100.0;
    std::int32_t maxBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetPending{false};

    std::vector<std::uint8_t> chunkBuffer;

    MidiMessage midiIn[kMaxMidiEvents] = {};
    std::int32_t midiInCount = 0;
    MidiMessage midiOut[kMaxMidiEvents] = {};
    vst::VstMidiEvent midiOutEvents[kMaxMidiEvents] = {};
    vst::VstEvent* midiOutEventPtrs[kMaxMidiEvents] = {};
    vst::VstEventsArray<kMaxMidiEvents> midiOutEventList = {};
    std::int32_t midiOutCount = 0;

private:
    void orderMidiInput(std::int32_t numSamples);
};

}  // namespace mpc
