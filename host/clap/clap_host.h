// A small CLAP host: loads one plug-in from a .clap file (or an entry
// record linked into the program), drives it through its records and keeps
// what it sends back. Used by the CLAP tests.
//
// Threads: everything belongs to the calling thread, which plays both the
// main and the audio role, one call at a time.
#pragma once

#include "clap_abi.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace host {

// Input events of one block, copied into 8-byte aligned storage.
class EventQueue {
public:
    EventQueue();
    // Appends `size` bytes of `event`; its header.size is what the plug-in reads.
    void add(const void* event, std::size_t size);
    template <class Event>
    void push(const Event& event) {
        add(&event, sizeof event);
    }
    void clear();
    std::size_t size() const { return offsets_.size(); }
    const clap::clap_event_header_t* at(std::size_t index) const;
    // The list record passed to the plug-in; valid while the queue lives unchanged.
    const clap::clap_input_events_t* list() const { return &list_; }

    static clap::clap_event_param_value_t paramValue(std::uint32_t time, clap::clap_id id, double value);
    static clap::clap_event_midi_t midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1 = 0,
                                        std::uint8_t data2 = 0);

private:
    std::vector<std::uint64_t> storage_;
    std::vector<std::size_t> offsets_;  // in units of storage_
    clap::clap_input_events_t list_;
};

// Events the plug-in pushed, copied during try_push.
class EventSink {
public:
    EventSink();
    // try_push answers false after this many events.
    void setCapacity(std::size_t capacity) { capacity_ = capacity; }
    void clear() { events_.clear(); }
    const std::vector<std::vector<std::uint8_t>>& events() const { return events_; }
    // The MIDI events among them, in the order pushed.
    std::vector<clap::clap_event_midi_t> midi() const;
    const clap::clap_output_events_t* list() const { return &list_; }

private:
    static bool tryPush(const clap::clap_output_events_t* list, const clap::clap_event_header_t* event);
    std::vector<std::vector<std::uint8_t>> events_;
    std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
    clap::clap_output_events_t list_;
};

// How a test stream behaves: at most `perCall` bytes per call, and -1 once
// `failAfter` bytes have passed (never when negative).
struct StreamShape {
    std::size_t perCall = std::numeric_limits<std::size_t>::max();
    long long failAfter = -1;
};

// Host extensions the test host offers to the plug-in; none by default.
struct HostOffers {
    bool presetLoad = false;  // clap.preset-load: on_error and loaded
    bool params = false;      // clap.params: rescan, clear, request_flush
    bool draftIds = false;    // answer the draft ids instead of the stable ones
};

// One call of the host's preset-load slots, as the plug-in made it.
struct PresetLoadCall {
    std::uint32_t kind = 0;
    bool hasLocation = false;
    std::string location;
    bool hasKey = false;
    std::string key;
    std::int32_t osError = 0;  // on_error only
    std::string message;       // on_error only
};

class ClapPlugin {
public:
    ClapPlugin();
    ~ClapPlugin();
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    // What the host record announces; set before open.
    void setHostVersion(const clap::clap_version_t& version) { hostRecord_.clap_version = version; }
    void setOffers(const HostOffers& offers) { offers_ = offers; }

    // dlopens the file (RTLD_NOW), initialises its entry and creates and
    // initialises the plug-in `pluginId` (the first one when null). False
    // with error() set on any failure; nothing stays open then.
    bool open(const std::string& path, const char* pluginId = nullptr);
    // The same with an entry record linked into this program.
    bool openEntry(const clap::clap_plugin_entry_t* entry, const char* pluginId = nullptr);
    // destroy, deinit, dlclose; safe when nothing is open.
    void close();
    bool isOpen() const { return plugin_ != nullptr; }
    const std::string& error() const { return error_; }

    const clap::clap_plugin_entry_t* entry() const { return entry_; }
    const clap::clap_plugin_factory_t* factory() const { return factory_; }
    const clap::clap_plugin_t* plugin() const { return plugin_; }
    const clap::clap_plugin_descriptor_t* descriptor() const { return plugin_ != nullptr ? plugin_->desc : nullptr; }
    const clap::clap_host_t* hostRecord() const { return &hostRecord_; }
    const void* extension(const char* id) const;
    template <class Record>
    const Record* extension(const char* id) const {
        return static_cast<const Record*>(extension(id));
    }

    // --- Lifecycle ------------------------------------------------------------
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();

    // --- Parameters -----------------------------------------------------------
    std::uint32_t paramCount() const;
    bool paramInfo(std::uint32_t index, clap::clap_param_info_t& info) const;
    // The id of the parameter at `index`; kInvalidId when there is none.
    clap::clap_id paramId(std::uint32_t index) const;
    bool paramValue(clap::clap_id id, double& value) const;
    bool valueToText(clap::clap_id id, double value, std::string& text) const;
    bool textToValue(clap::clap_id id, const char* text, double& value) const;
    void flush(const EventQueue& events);

    // --- State ----------------------------------------------------------------
    bool saveState(std::vector<std::uint8_t>& out, StreamShape shape = {});
    bool loadState(const std::vector<std::uint8_t>& bytes, StreamShape shape = {});

    // --- Presets and remote controls --------------------------------------------
    // preset_load.from_location; false also when the plug-in lacks the extension.
    bool loadPreset(std::uint32_t kind, const char* location, const char* loadKey);
    // Every page of remote_controls, in index order; empty without the extension.
    std::vector<clap::clap_remote_controls_page_t> remoteControlPages() const;

    // --- Audio ----------------------------------------------------------------
    // One process call over caller-owned channels (a null array: no buffer
    // for that port); returns the plug-in's status.
    std::int32_t process(float** inputs, std::uint32_t numInputs, float** outputs, std::uint32_t numOutputs,
                         std::uint32_t frames, const EventQueue* events = nullptr,
                         const clap::clap_event_transport_t* transport = nullptr);
    // `outputs` is resized to `channels` channels of the inputs' length and zeroed first.
    std::int32_t process(const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs,
                         const EventQueue* events = nullptr);
    // What the plug-in pushed in process or flush since the last clear.
    EventSink& output() { return sink_; }

    // --- What the plug-in asked ---------------------------------------------------
    int restartRequests() const { return restartRequests_; }
    int processRequests() const { return processRequests_; }
    int callbackRequests() const { return callbackRequests_; }
    // Calls of the host extensions offered (see setOffers), in order.
    const std::vector<PresetLoadCall>& presetsLoaded() const { return presetsLoaded_; }
    const std::vector<PresetLoadCall>& presetErrors() const { return presetErrors_; }
    const std::vector<std::uint32_t>& paramRescans() const { return paramRescans_; }
    void clearHostCalls();

private:
    bool fail(const std::string& message);
    static ClapPlugin* self(const clap::clap_host_t* h) { return static_cast<ClapPlugin*>(h->host_data); }
    static const void* hostExtension(const clap::clap_host_t* h, const char* id);

    HostOffers offers_;
    clap::clap_host_preset_load_t presetLoadHost_;
    clap::clap_host_params_t paramsHost_;
    std::vector<PresetLoadCall> presetsLoaded_;
    std::vector<PresetLoadCall> presetErrors_;
    std::vector<std::uint32_t> paramRescans_;

    clap::clap_host_t hostRecord_;
    void* library_ = nullptr;
    const clap::clap_plugin_entry_t* entry_ = nullptr;
    bool entryInitialised_ = false;
    const clap::clap_plugin_factory_t* factory_ = nullptr;
    const clap::clap_plugin_t* plugin_ = nullptr;
    std::string error_;
    std::string path_;
    EventSink sink_;
    std::int64_t steadyTime_ = 0;
    int restartRequests_ = 0;
    int processRequests_ = 0;
    int callbackRequests_ = 0;
};

}  // namespace host
