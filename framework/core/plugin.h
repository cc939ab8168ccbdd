// mpc::Plugin: the format-neutral core of every plug-in built on this
// framework. It holds the parameter model, the factory programs, the state
// chunk and the processing cycle; a binding (framework/vst2, ...) translates
// one host format into calls of its public operations. One class in files
// named after its parts: plugin.cpp (declaration, parameters),
// plugin_programs.cpp, plugin_remote_controls.cpp, plugin_state.cpp and
// plugin_cycle.cpp (the cycle itself is a template in plugin_cycle.h).
//
// Lifecycle of one instance:
//   construction  [main-thread]  the effect declares its parameters
//                                (addParameter) and programs (addPreset);
//                                a wrong declaration throws DeclarationError
//   operation     a binding drives the instance; parameter, program and state
//                 calls may come from any host thread, processing from the
//                 host's audio thread
//   end           the binding destroys the object
//
// Threads: parameter values live in atomic cells that never move; the
// current program is atomic; a reset request crosses threads through one
// atomic flag. The processing settings (sample rate, block size) and the MIDI
// queues belong to whichever thread the host uses for them, never at the
// same time as processing.
#pragma once

#include "descriptor.h"
#include "midi.h"
#include "param_info.h"
#include "process_context.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mpc {

// An effect declared something the framework cannot serve (a duplicate or
// over-long parameter id, a program naming an unknown parameter, ...).
class DeclarationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One value of a factory program, as the effect declares it.
struct PresetValue {
    std::string_view id;  // parameter id
    float value;          // plain value
};

// One factory program: plain values by parameter index, in index order.
struct Preset {
    struct Value {
        std::int32_t index;
        float plain;
    };
    std::string name;
    std::vector<Value> values;
};

// One page of controls for a hardware controller: a name and up to
// Plugin::kControlsPerPage parameters, by index.
struct RemoteControlPage {
    std::string name;
    std::vector<std::int32_t> params;
};

namespace detail {
// The limits and line of a linear parameter, worked out once in the
// processing environment (Plugin's own).
struct LinearMap {
    float lo, hi;  // the range's ends in order
    float min;     // ParamInfo::minValue
    float range;   // maxValue - minValue
};
}  // namespace detail

class Plugin {
public:
    using ParamCell = std::atomic<float>;
    static_assert(ParamCell::is_always_lock_free, "parameter cells must be lock-free");

    // Longest parameter id the state chunk can store.
    static constexpr std::size_t kMaxParameterIdLength = 255;

    explicit Plugin(const PluginDescriptor& descriptor);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // --- Effect operations, in slot order (defaults: plugin.cpp) ----------

    // [audio-thread, or resume's thread] New sample rate or block size. May
    // allocate only when called from resume. Default: nothing.
    virtual void prepare(double sampleRate, std::int32_t maxBlockSize);
    // [audio-thread, or resume's thread] Clear the signal state. No allocation.
    virtual void reset();
    // [audio-thread] Process one block. No allocation, no lock, no host call.
    // An exception leaving it silences the block.
    virtual void process(ProcessContext& context) = 0;
    // [any thread] A parameter changed; `plainValue` is toPlain of the stored value.
    virtual void parameterChanged(std::int32_t index, float plainValue);
    // [state thread] Append the effect's own state bytes. Default: none.
    virtual void saveExtraState(std::vector<std::uint8_t>& out);
    // [state thread] Restore what saveExtraState wrote; bytes valid during the call only.
    virtual void loadExtraState(const std::uint8_t* data, std::uint32_t size);
    // [main-thread] Custom display text; return true when `text` was set.
    virtual bool formatParameter(std::int32_t index, float plainValue, std::string& text);

    // --- Identity -----------------------------------------------------------

    const PluginDescriptor& descriptor() const noexcept { return descriptor_; }

    // --- Parameter model (plugin.cpp) ---------------------------------------

    std::int32_t numParameters() const noexcept { return static_cast<std::int32_t>(numericIds_.size()); }
    bool validParameter(std::int32_t index) const noexcept {
        return static_cast<std::uint32_t>(index) < numericIds_.size();  // a negative index is above every size
    }
    // The declaration of a valid index.
    const ParamInfo& parameterInfo(std::int32_t index) const {
        return params_[static_cast<std::size_t>(index)].info;
    }
    // A number derived from the id alone: it stays when parameters are added
    // or reordered. Never 0xFFFFFFFF.
    std::uint32_t parameterNumericId(std::int32_t index) const {
        return params_[static_cast<std::size_t>(index)].numericId;
    }
    // Index of a parameter by id or numeric id; -1 when there is none.
    std::int32_t findParameter(std::string_view id) const noexcept;
    std::int32_t findParameterByNumericId(std::uint32_t numericId) const noexcept;

    // [any thread] The stored normalized value; 0 for a bad index.
    float normalizedValue(std::int32_t index) const noexcept;
    // [any thread] toPlain of the stored value; 0 for a bad index.
    float parameterPlainValue(std::int32_t index) const noexcept;
    // [any thread] Limit to [0, 1], store, notify. NaN or a bad index
    // changes nothing; false then.
    bool setNormalized(std::int32_t index, float normalized);
    // [any thread] Set from a plain value; false for a bad index or NaN.
    bool setParameterPlain(std::int32_t index, float plain);
    // [inside a guarded host entry: CLAP's events, LV2's control ports]
    // setParameterPlain in the entry's environment, without a guard of its own.
    bool setParameterPlainInEntry(std::int32_t index, float plain);
    // [audio-thread, inside a binding's processing entry, before runCycle]
    // The parameter changes the next cycle hands an effect that takes them
    // (at most kMaxParameterChanges, valid during the cycle); the binding
    // sets none (null, 0) again after the cycle.
    // A list of changes counts as a change of the parameters
    // (parameterGeneration), so that an effect that skips its set-up while
    // they stay put looks at the block's list.
    void setParameterChanges(const ParameterChange* changes, std::int32_t count) noexcept {
        context_.parameterChanges = changes;
        context_.numParameterChanges = count;
        changesApplied_ = 0;
        if (count > 0) paramGeneration_.fetch_add(1, std::memory_order_release);
    }
    // [audio-thread, after that cycle] Store the changes the effect left
    // (all of them when the block failed), in order, and set none again.
    void finishParameterChanges() noexcept;
    // [main-thread] Display text of the current value.
    std::string parameterText(std::int32_t index);
    // [main-thread] Display text of a plain value of a valid index, as
    // parameterText shows it (the effect's formatParameter, else formatValue).
    std::string parameterText(std::int32_t index, float plain);
    // [main-thread] Parse typed text into a plain value without setting it;
    // false when not accepted.
    bool parseParameterText(std::int32_t index, const char* text, float& plain) const;
    // [main-thread] Parse typed text and set the parameter; false when not accepted.
    bool setParameterFromText(std::int32_t index, const char* text);

    // --- Programs (plugin_programs.cpp) ------------------------------------

    // Declared factory programs (may be 0).
    std::int32_t numPrograms() const noexcept { return static_cast<std::int32_t>(presets_.size()); }
    const Preset& preset(std::int32_t index) const { return presets_[static_cast<std::size_t>(index)]; }
    // [any thread] The program selected last; 0 before any selection.
    std::int32_t currentProgram() const noexcept { return currentProgram_.load(std::memory_order_relaxed); }
    // [any thread] Select a program and request a reset; bad numbers are ignored.
    void setProgram(std::int32_t index);
    // Name of a program; "Default" for program 0 of an effect without
    // programs; null for a bad number.
    const char* programName(std::int32_t index) const noexcept;

    // --- Controller pages (plugin_remote_controls.cpp) ----------------------

    static constexpr std::size_t kControlsPerPage = 8;
    // [main-thread] The pages the effect declared; without declarations the
    // parameters in declaration order, eight to a page, the first page named
    // after the plug-in and the next ones "<name> 2", "<name> 3", ...
    std::vector<RemoteControlPage> remoteControlPages() const;

    // --- State chunk (plugin_state.cpp) -------------------------------------

    // [state thread] Write the chunk into a buffer that the instance keeps
    // until the next saveState, and return it.
    const std::vector<std::uint8_t>& saveState();
    // [state thread] Apply a chunk; true when applied, false when refused
    // (nothing changed then).
    bool loadState(const std::uint8_t* data, std::size_t size);

    // --- Processing (plugin_cycle.cpp, plugin_cycle.h) ----------------------

    double sampleRate() const noexcept { return sampleRate_; }
    std::int32_t maxBlockSize() const noexcept { return maxBlockSize_; }
    // [main-thread, not during processing] Take effect at the next resume or block.
    void setSampleRate(double rate) noexcept;
    void setBlockSize(std::int32_t frames) noexcept;
    // [main-thread, not during processing] Switch processing on: prepare if
    // needed, reset, drop queued MIDI input.
    void resume();
    // [audio-thread, between blocks] Clear the signal state of a prepared
    // effect now (reset), and drop queued MIDI input.
    void resetSignalState();

    // [audio-thread, inside a host entry] One processing cycle over `block`
    // (numSamples below 1 does nothing), for a binding: it runs in the
    // environment of the binding's guarded entry (host_entry.h). `host`
    // answers the cycle's two host steps, in its order:
    //   TransportInfo host.transport(bool wanted) noexcept   after the pending
    //       reset and the MIDI input's ordering, before the outputs are
    //       cleared; the defaults when not `wanted` (the effect reads no
    //       transport), with the host asked all the same where it is asked;
    //   void host.sendMidi(MidiSpan) noexcept     after process, with the
    //       block's MIDI output (effects with MIDI only; the span may be empty).
    // Defined in plugin_cycle.h.
    template <class BlockHost>
    void runCycle(const AudioBlock& block, BlockHost& host) noexcept;

    // [audio-thread] The same cycle for callers outside a binding (tools,
    // tests): under its own environment, with a fixed transport. Returns the
    // MIDI output the effect queued, valid until the next call.
    MidiSpan processBlock(const AudioBlock& block, const TransportInfo& transport) noexcept;

    // [audio-thread, before the block] Queue one MIDI input message for the
    // next block; false when the queue is full or the effect takes no MIDI.
    bool queueMidiInput(const MidiMessage& message) noexcept;

protected:
    // --- For the effect (plugin.cpp, plugin_programs.cpp, plugin_remote_controls.cpp, plugin_cycle.cpp)

    // [audio-thread, inside process] Store the next of the block's parameter
    // changes (ProcessContext::parameterChanges, in their order), as the
    // host's event would have stored it; returns the index of the changed
    // parameter, for the effect to derive what depends on it, or -1 when all
    // are stored. `plain` becomes the value stored (plainValue of the index).
    // The list counted as the change (parameterGeneration), and the effect
    // is not called back (parameterChanged): it has the index.
    std::int32_t applyNextParameterChange(float& plain) noexcept {
        if (changesApplied_ >= context_.numParameterChanges) return -1;
        const ParameterChange& change = context_.parameterChanges[changesApplied_++];
        plain = storeChange(change);
        return change.index;
    }
    std::int32_t applyNextParameterChange() noexcept {
        float plain;
        return applyNextParameterChange(plain);
    }

    // [constructor only] Declare a parameter; returns its index. Throws
    // DeclarationError for a duplicate or over-long id, or a Choice whose
    // range is not 0 to the number of choices - 1.
    std::int32_t addParameter(const ParamInfo& info);
    // [constructor only] Declare a factory program by parameter id. Throws
    // DeclarationError for an id no parameter has.
    void addPreset(const char* name, std::initializer_list<PresetValue> values);
    // [constructor only] Declare a page of controls by parameter id. Throws
    // DeclarationError for an empty name, no ids or more than
    // kControlsPerPage, an id no parameter has or one named twice.
    void addRemoteControlPage(const char* name, std::initializer_list<std::string_view> ids);
    // [audio-thread] toPlain of the parameter's value, worked out when the
    // value was set. No bounds check, no allocation.
    float plainValue(std::int32_t index) const noexcept {
        return params_[static_cast<std::size_t>(index)].cells->plain.load(std::memory_order_relaxed);
    }
    // [audio-thread] A number that changes whenever a parameter value has
    // changed: an effect that derives settings from its parameters compares
    // it with the number it derived them at, and skips the work otherwise.
    std::uint32_t parameterGeneration() const noexcept {
        return paramGeneration_.load(std::memory_order_acquire);
    }
    // [audio-thread, inside process] Queue one outgoing MIDI message; false
    // when the queue is full (or the effect declares no MIDI output) and the
    // message was dropped.
    bool sendMidi(const MidiMessage& message) noexcept;

private:
    // The stored value and its plain form, written together by the setter;
    // a block that sees a new parameterGeneration() sees both.
    struct Cells {
        ParamCell normalized;
        ParamCell plain;
    };
    using LinearMap = detail::LinearMap;
    struct Parameter {
        ParamInfo info;
        std::uint32_t numericId;
        std::unique_ptr<Cells> cells;  // never move
        bool linear;  // a Float on a straight line of finite range: mapped on `line`, without ParamInfo's calls
        LinearMap line;
    };

    // setNormalized in the environment it is called in.
    bool storeNormalized(std::int32_t index, float normalized);
    bool writeNormalized(const Parameter& p, float normalized, float& plain) noexcept;
    // setParameterPlainInEntry for a valid index and a number; returns the
    // plain value stored.
    float storePlain(std::int32_t index, float plain);
    // storePlain's ways out of line: a mapping with ParamInfo's calls, and
    // the effect's notice (both give the stored plain value back).
    float storeMapped(std::int32_t index, float plain);
    float notifyChanged(std::int32_t index, float plain);
    // The store of applyNextParameterChange, which tells no one; returns the
    // plain value stored.
    float storeChange(const ParameterChange& change) noexcept;
    float storeOnLine(const Parameter& p, float plain) noexcept;
    float storeMappedQuietly(const Parameter& p, float plain) noexcept;

    // toPlain of `normalized` in the processing environment, as the block
    // that reads it would have worked it out.
    static float plainOf(const ParamInfo& info, float normalized) noexcept;

    // runCycle for an effect with MIDI queues or without (plugin_cycle.h).
    template <bool WithMidi, class BlockHost>
    void runCycleOf(const AudioBlock& block, BlockHost& host) noexcept;
    void clearOutputs(const ProcessContext& context) const noexcept;
    void silenceFailedBlock(const ProcessContext& context) noexcept;

    const PluginDescriptor descriptor_;
    std::vector<Parameter> params_;
    std::vector<std::uint32_t> numericIds_;  // of params_, side by side for the search
    std::atomic<std::uint32_t> paramGeneration_{0};  // counts value changes
    std::vector<Preset> presets_;
    std::atomic<std::int32_t> currentProgram_{0};
    std::vector<RemoteControlPage> controlPages_;  // declared ones only

    double sampleRate_ = 44100.0;
    std::int32_t maxBlockSize_ = 128;
    // What the next block must see to first: a prepare (the settings
    // changed) or a reset (requested from any thread). One word, so that a
    // block without either tests it once.
    static constexpr std::uint32_t kPrepare = 1;
    static constexpr std::uint32_t kReset = 2;
    std::atomic<std::uint32_t> pending_{kPrepare};
    void attendPending(std::int32_t numSamples);  // plugin_cycle.cpp
    // What process gets, kept from block to block: each block writes the
    // fields that change (the transport only for effects that read it), so
    // that a block does not build the whole record anew.
    ProcessContext context_;
    std::int32_t changesApplied_ = 0;  // of context_.parameterChanges

    std::vector<std::uint8_t> chunkBuffer_;
    std::unique_ptr<MidiQueues> midi_;  // only for effects that use MIDI
};

}  // namespace mpc

#include "plugin_cycle.h"
