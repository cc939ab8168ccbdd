// Our declarations of the CLAP binary interface (version 1.2.10): records,
// slot types and constants, written from the published layout facts. Plain
// C structs, natural alignment; every offset and size is checked below for
// both the 32-bit (ILP32, armhf) and the 64-bit (LP64) data model.
//
// Only the CLAP binding and the test host include this header; effects never do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clap {

using clap_id = std::uint32_t;
// Has its 32 bits set, so that 0 stays usable as a real id. It stands for "none" in fields such as
// in_place_pair and in unused param_ids slots.
constexpr clap_id kInvalidId = 0xFFFFFFFFu;

// Part of the binary layout: the arrays sit inside the records, so another size would move the
// fields behind them. In clap_audio_port_info_t, for example, flags lies at 4 + 256 = 260.
constexpr std::size_t kNameSize = 256;   // display-name buffers, NUL included
constexpr std::size_t kPathSize = 1024;  // module-path buffers, NUL included

// Positions are fixed-point with 31 fraction bits: 1.5 beats is 1.5 * 2147483648 = 3221225472. The
// shift is done in 64 bits because 2^31 does not fit a signed 32-bit int.
constexpr std::int64_t kBeatTimeFactor = std::int64_t{1} << 31;
constexpr std::int64_t kSecTimeFactor = std::int64_t{1} << 31;

// --- Version ----------------------------------------------------------------------

struct clap_version_t {
    // Three 4-byte words make 12 bytes with alignment 4. Where a pointer follows, it starts at 12
    // with 32-bit pointers and at 16 with 64-bit ones, after 4 bytes of padding.
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The interface version these declarations describe. versionIsCompatible looks at the major number
// alone: 1.0.0 passes, 0.26.0 does not.
constexpr clap_version_t kVersion = {1, 2, 10};

// 0.x.y were pre-releases; every 1.x host and plug-in understand each other.
constexpr bool versionIsCompatible(const clap_version_t& v) { return v.major >= 1; }

// --- Records ----------------------------------------------------------------------

struct clap_plugin_t;
struct clap_host_t;
struct clap_input_events_t;
struct clap_output_events_t;

// The exported symbol clap_entry has this type, and it is where a host starts. init has to succeed
// before get_factory is used, and deinit ends that use.
struct clap_plugin_entry_t {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    // Untyped because the id decides the record: kPluginFactoryId yields a clap_plugin_factory_t.
    // Null answers an id the library does not know.
    const void* (*get_factory)(const char* factory_id);
};

struct clap_plugin_descriptor_t {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // NULL-terminated
};

struct clap_plugin_factory_t {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory_t* factory,
                                                             std::uint32_t index);
    // Returns null on failure, for instance for an unknown id. The instance is not ready until its
    // own init has returned true, and host callbacks are off limits during this call.
    const clap_plugin_t* (*create_plugin)(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                          const char* plugin_id);
};

struct clap_process_t;

// One instance as a table of C function pointers. The order of calls is init, activate,
// start_processing, process as often as needed, stop_processing, deactivate, destroy; the part
// from activate to deactivate can repeat, for example with a new sample rate.
struct clap_plugin_t {
    const clap_plugin_descriptor_t* desc;
    // Opaque to the host. The slots are plain functions without a this pointer, so the plug-in
    // finds its own object again through this field of the `plugin` argument.
    void* plugin_data;
    bool (*init)(const clap_plugin_t* plugin);
    void (*destroy)(const clap_plugin_t* plugin);
    // Fixes the sample rate and the range of frames_count until deactivate, so buffers can be
    // allocated here rather than in process. Runs on the main thread.
    bool (*activate)(const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin_t* plugin);
    bool (*start_processing)(const clap_plugin_t* plugin);
    void (*stop_processing)(const clap_plugin_t* plugin);
    void (*reset)(const clap_plugin_t* plugin);
    std::int32_t (*process)(const clap_plugin_t* plugin, const clap_process_t* process);
    // The result is a table such as clap_plugin_params_t for kExtParams, owned by the plug-in and
    // not to be freed by the host; null means not supported.
    const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin_t* plugin);
};

struct clap_host_t {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
    // The three requests are thread-safe and are carried out later by the host: a restart means
    // deactivate and activate again, a callback means a call of on_main_thread.
    void (*request_restart)(const clap_host_t* host);
    void (*request_process)(const clap_host_t* host);
    void (*request_callback)(const clap_host_t* host);
};

// --- Events -----------------------------------------------------------------------

struct clap_event_header_t {
    // Lets a reader copy or skip an event whose type it does not know. A parameter value event has
    // 56 here with 64-bit pointers and 48 with 32-bit ones.
    std::uint32_t size;  // bytes of the whole event
    std::uint32_t time;  // frame within the block
    // The meaning of type depends on the space, so both have to match before the header pointer is
    // cast to a larger record.
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

constexpr std::uint16_t kCoreEventSpaceId = 0;

constexpr std::uint32_t kEventIsLive = 1;
constexpr std::uint32_t kEventDontRecord = 2;

// Type numbers select the record around the header: 0 to 3 are clap_event_note_t, 4 is
// clap_event_note_expression_t, 5 and 6 are the parameter value and modulation records, 7 and 8
// share clap_event_param_gesture_t, 9 is the transport and 10 to 12 are the MIDI forms.
constexpr std::uint16_t kEventNoteOn = 0;
constexpr std::uint16_t kEventNoteOff = 1;
constexpr std::uint16_t kEventNoteChoke = 2;
constexpr std::uint16_t kEventNoteEnd = 3;
constexpr std::uint16_t kEventNoteExpression = 4;
constexpr std::uint16_t kEventParamValue = 5;
constexpr std::uint16_t kEventParamMod = 6;
constexpr std::uint16_t kEventParamGestureBegin = 7;
constexpr std::uint16_t kEventParamGestureEnd = 8;
constexpr std::uint16_t kEventTransport = 9;
constexpr std::uint16_t kEventMidi = 10;
constexpr std::uint16_t kEventMidiSysex = 11;
constexpr std::uint16_t kEventMidi2 = 12;

// note_id, port_index, channel and key may be -1, which matches whatever value a note has. A
// note-off with key 60 and the rest at -1 thus ends key 60 regardless of port and channel.
struct clap_event_note_t {
    clap_event_header_t header;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double velocity;
};

struct clap_event_note_expression_t {
    clap_event_header_t header;
    std::int32_t expression_id;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct clap_event_param_value_t {
    clap_event_header_t header;
    clap_id param_id;
    // The cookie that get_info reported for this parameter, for access without a search. It can be
    // null, and then param_id has to be used.
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;  // plain
};

// Same layout as the value event, other meaning: amount is an offset on top of the parameter's
// value. With a value of 40 and an amount of 5 the effective value is 45, and the stored 40 stays.
struct clap_event_param_mod_t {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

struct clap_event_param_gesture_t {
    clap_event_header_t header;
    clap_id param_id;
};

// The first four bits say which fields of the transport hold data; the others are states. A
// playing host that knows its tempo sets at least 1 | 16 = 17. With kTransportHasTempo clear,
// tempo is not to be read.
constexpr std::uint32_t kTransportHasTempo = 1;
constexpr std::uint32_t kTransportHasBeatsTimeline = 2;
constexpr std::uint32_t kTransportHasSecondsTimeline = 4;
constexpr std::uint32_t kTransportHasTimeSignature = 8;
constexpr std::uint32_t kTransportIsPlaying = 16;
constexpr std::uint32_t kTransportIsRecording = 32;
constexpr std::uint32_t kTransportIsLoopActive = 64;
constexpr std::uint32_t kTransportIsWithinPreRoll = 128;

struct clap_event_transport_t {
    clap_event_header_t header;
    std::uint32_t flags;
    std::int64_t song_pos_beats;    // beat time: beats * 2^31
    std::int64_t song_pos_seconds;  // second time: seconds * 2^31
    double tempo;
    // Tempo change per frame until the next transport event: 120 with an increment of 0.001 is
    // 120.1 after 100 frames.
    double tempo_inc;
    std::int64_t loop_start_beats;
    std::int64_t loop_end_beats;
    std::int64_t loop_start_seconds;
    std::int64_t loop_end_seconds;
    std::int64_t bar_start;
    std::int32_t bar_number;
    std::uint16_t tsig_num;
    std::uint16_t tsig_denom;
};

struct clap_event_midi_t {
    clap_event_header_t header;
    std::uint16_t port_index;
    std::uint8_t data[3];
};

// The message itself lies outside the record, and header.size does not include it. The pointer is
// good for the duration of the call that delivers the event, so later use needs a copy.
struct clap_event_midi_sysex_t {
    clap_event_header_t header;
    std::uint16_t port_index;
    const std::uint8_t* buffer;
    std::uint32_t size;
};

struct clap_event_midi2_t {
    clap_event_header_t header;
    std::uint16_t port_index;
    std::uint32_t data[4];
};

// Read by index from 0 to size(list) - 1. Events come in order of time, so a block can be rendered
// in stretches from one event to the next.
struct clap_input_events_t {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events_t* list);
    const clap_event_header_t* (*get)(const clap_input_events_t* list, std::uint32_t index);
};

// try_push takes a copy, so the event may live on the caller's stack. False means it was not
// taken. Events have to be pushed in order of time.
struct clap_output_events_t {
    void* ctx;
    bool (*try_push)(const clap_output_events_t* list, const clap_event_header_t* event);
};

// --- Processing -------------------------------------------------------------------

struct clap_audio_buffer_t {
    // Indexed [channel][frame]. One of data32 and data64 is set and the other is null, so the
    // sample format is found by looking at the pointers.
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    // Bit n set says that channel n holds one value throughout: 3 marks both channels of a stereo
    // port. The samples must be filled in nonetheless, since a reader may ignore the hint.
    std::uint64_t constant_mask;
};

struct clap_process_t {
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    // Not const, unlike the inputs, because the plug-in sets constant_mask for its outputs.
    clap_audio_buffer_t* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

// Results of process. On the error the output is to be discarded; after kProcessSleep the host may
// stop calling until an event or new input arrives, and kProcessTail leaves that decision to the
// tail extension.
constexpr std::int32_t kProcessError = 0;
constexpr std::int32_t kProcessContinue = 1;
constexpr std::int32_t kProcessContinueIfNotQuiet = 2;
constexpr std::int32_t kProcessTail = 3;
constexpr std::int32_t kProcessSleep = 4;

// --- Factory and extension ids ------------------------------------------------------

constexpr const char* kPluginFactoryId = "clap.plugin-factory";
// The trailing number belongs to the id, and ids are compared as whole strings by their
// characters, not as pointers. Serving older hosts too means answering the id below with the same
// factory.
constexpr const char* kPresetDiscoveryFactoryId = "clap.preset-discovery-factory/2";
// The last draft's id, the same record.
constexpr const char* kPresetDiscoveryFactoryIdCompat = "clap.preset-discovery-factory/draft-2";

// Passed to get_extension on either side. The id fixes the type behind the returned const void*:
// kExtParams means clap_plugin_params_t from the plug-in and clap_host_params_t from the host.
constexpr const char* kExtAudioPorts = "clap.audio-ports";
constexpr const char* kExtParams = "clap.params";
constexpr const char* kExtState = "clap.state";
constexpr const char* kExtLatency = "clap.latency";
constexpr const char* kExtTail = "clap.tail";
constexpr const char* kExtNotePorts = "clap.note-ports";
constexpr const char* kExtRender = "clap.render";
constexpr const char* kExtThreadCheck = "clap.thread-check";
constexpr const char* kExtLog = "clap.log";
constexpr const char* kExtPresetLoad = "clap.preset-load/2";
constexpr const char* kExtPresetLoadCompat = "clap.preset-load.draft/2";
constexpr const char* kExtRemoteControls = "clap.remote-controls/2";
constexpr const char* kExtRemoteControlsCompat = "clap.remote-controls.draft/2";

constexpr const char* kPortMono = "mono";
constexpr const char* kPortStereo = "stereo";

// --- Audio ports --------------------------------------------------------------------

constexpr std::uint32_t kAudioPortIsMain = 1;
constexpr std::uint32_t kAudioPortSupports64Bits = 2;
constexpr std::uint32_t kAudioPortPrefers64Bits = 4;
constexpr std::uint32_t kAudioPortRequiresCommonSampleSize = 8;

struct clap_audio_port_info_t {
    clap_id id;
    char name[kNameSize];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    // Id of the port in the other direction that may share its buffers, or kInvalidId for none.
    // With a pair, input and output pointers can be equal, so a sample has to be read before it is
    // overwritten.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t {
    // Inputs and outputs are counted and indexed separately, so index 0 can exist once for each
    // direction.
    std::uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

// --- Parameters ---------------------------------------------------------------------

constexpr std::uint32_t kParamIsStepped = 1;
constexpr std::uint32_t kParamIsPeriodic = 2;
constexpr std::uint32_t kParamIsHidden = 4;
constexpr std::uint32_t kParamIsReadonly = 8;
constexpr std::uint32_t kParamIsBypass = 16;
constexpr std::uint32_t kParamIsAutomatable = 32;
// Jumps from 32 to 1024 because the bits between stand for per-note, per-key, per-channel and
// per-port automation, which have no constant here.
constexpr std::uint32_t kParamIsModulatable = 1024;
constexpr std::uint32_t kParamRequiresProcess = 32768;
constexpr std::uint32_t kParamIsEnum = 65536;

// id identifies the parameter in events and saved automation, so it has to stay the same across
// versions of the plug-in, while its index may change.
struct clap_param_info_t {
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

// get_info takes an index below count(), and the calls for a single parameter take the id reported
// there. The two need not be equal.
struct clap_plugin_params_t {
    std::uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get_info)(const clap_plugin_t* plugin, std::uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    // out_buffer_capacity includes the terminator: 8 leaves room for 7 characters.
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Exchanges parameter events when no process call is due, for instance while the plug-in is
    // deactivated. It must not run at the same time as process.
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

// --- State --------------------------------------------------------------------------

struct clap_ostream_t {
    void* ctx;
    // Returns the bytes taken, which can be fewer than size, or -1 on error. A writer has to loop:
    // of 1000 bytes with 400 taken, 600 remain from offset 400.
    std::int64_t (*write)(const clap_ostream_t* stream, const void* buffer, std::uint64_t size);
};

struct clap_istream_t {
    void* ctx;
    // May deliver fewer bytes than asked for before the end is reached; 0 marks the end and -1 an
    // error.
    std::int64_t (*read)(const clap_istream_t* stream, void* buffer, std::uint64_t size);
};

struct clap_plugin_state_t {
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};

// --- Latency and tail ---------------------------------------------------------------

struct clap_plugin_latency_t {
    // In frames. The value may change during activate, so an active plug-in with a new latency
    // needs request_restart first.
    std::uint32_t (*get)(const clap_plugin_t* plugin);
};

struct clap_plugin_tail_t {
    std::uint32_t (*get)(const clap_plugin_t* plugin);
};

// --- Note ports ---------------------------------------------------------------------

constexpr std::uint32_t kNoteDialectClap = 1;
// Bits for supported_dialects; preferred_dialect holds a single one of them. A port for CLAP notes
// and MIDI has 1 | 2 = 3.
constexpr std::uint32_t kNoteDialectMidi = 2;
constexpr std::uint32_t kNoteDialectMidiMpe = 4;
constexpr std::uint32_t kNoteDialectMidi2 = 8;

struct clap_note_port_info_t {
    clap_id id;
    std::uint32_t supported_dialects;
    std::uint32_t preferred_dialect;
    char name[kNameSize];
};

struct clap_plugin_note_ports_t {
    std::uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_note_port_info_t* info);
};

// --- Host parameters ----------------------------------------------------------------

constexpr std::uint32_t kParamRescanValues = 1;
constexpr std::uint32_t kParamRescanText = 2;
// Covers changes such as a new name, which may be reported while running. kParamRescanAll is for
// deeper ones, such as added or removed parameters, and requires a deactivated plug-in.
constexpr std::uint32_t kParamRescanInfo = 4;
constexpr std::uint32_t kParamRescanAll = 8;

constexpr std::uint32_t kParamClearAll = 1;
constexpr std::uint32_t kParamClearAutomations = 2;
constexpr std::uint32_t kParamClearModulations = 4;

struct clap_host_params_t {
    void (*rescan)(const clap_host_t* host, std::uint32_t flags);
    void (*clear)(const clap_host_t* host, clap_id param_id, std::uint32_t flags);
    void (*request_flush)(const clap_host_t* host);
};

// --- Preset discovery ---------------------------------------------------------------

using clap_timestamp = std::uint64_t;  // seconds since the Unix epoch
constexpr clap_timestamp kTimestampUnknown = 0;

// Tells how to read a location string: for this kind it is a path to a file or directory; for
// kPresetLocationPlugin it is null and the load key alone names the preset.
constexpr std::uint32_t kPresetLocationFile = 0;
constexpr std::uint32_t kPresetLocationPlugin = 1;  // built into the plug-in; no location path

constexpr std::uint32_t kPresetIsFactoryContent = 1;
constexpr std::uint32_t kPresetIsUserContent = 2;
constexpr std::uint32_t kPresetIsDemoContent = 4;
constexpr std::uint32_t kPresetIsFavorite = 8;

struct clap_preset_discovery_filetype_t {
    const char* name;
    const char* description;
    const char* file_extension;
};

struct clap_preset_discovery_location_t {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location;
};

struct clap_preset_discovery_soundpack_t {
    std::uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

struct clap_universal_plugin_id_t {
    const char* abi;  // "clap", "vst2", ...
    const char* id;
};

// A callback table through which one file can report several presets. begin_preset opens a preset,
// and the calls after it describe that one until the next begin_preset or the end of get_metadata.
struct clap_preset_discovery_metadata_receiver_t {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver_t* receiver, std::int32_t os_error,
                     const char* error_message);
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* name,
                         const char* load_key);
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver_t* receiver,
                          const clap_universal_plugin_id_t* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver_t* receiver, std::uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver_t* receiver, clap_timestamp creation_time,
                           clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver_t* receiver, const char* key,
                           const char* value);
};

struct clap_preset_discovery_provider_descriptor_t {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// Reads preset metadata without a plug-in instance. After create comes init, in which the provider
// declares its file types, locations and sound packs to the indexer; get_metadata follows for what
// the host finds there, and destroy comes last.
struct clap_preset_discovery_provider_t {
    const clap_preset_discovery_provider_descriptor_t* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider_t* provider);
    void (*destroy)(const clap_preset_discovery_provider_t* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider_t* provider, std::uint32_t location_kind,
                         const char* location, const clap_preset_discovery_metadata_receiver_t* metadata_receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider_t* provider, const char* extension_id);
};

struct clap_preset_discovery_indexer_t {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer_t* indexer,
                             const clap_preset_discovery_filetype_t* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer_t* indexer,
                             const clap_preset_discovery_location_t* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer_t* indexer,
                              const clap_preset_discovery_soundpack_t* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer_t* indexer, const char* extension_id);
};

struct clap_preset_discovery_factory_t {
    std::uint32_t (*count)(const clap_preset_discovery_factory_t* factory);
    const clap_preset_discovery_provider_descriptor_t* (*get_descriptor)(
        const clap_preset_discovery_factory_t* factory, std::uint32_t index);
    const clap_preset_discovery_provider_t* (*create)(const clap_preset_discovery_factory_t* factory,
                                                      const clap_preset_discovery_indexer_t* indexer,
                                                      const char* provider_id);
};

// --- Preset load ----------------------------------------------------------------------

struct clap_plugin_preset_load_t {
    // Takes the kind, location and load key that discovery reported. For a built-in preset these
    // are 1, null and its key.
    bool (*from_location)(const clap_plugin_t* plugin, std::uint32_t location_kind, const char* location,
                          const char* load_key);
};

struct clap_host_preset_load_t {
    void (*on_error)(const clap_host_t* host, std::uint32_t location_kind, const char* location,
                     const char* load_key, std::int32_t os_error, const char* msg);
    void (*loaded)(const clap_host_t* host, std::uint32_t location_kind, const char* location,
                   const char* load_key);
};

// --- Remote controls ------------------------------------------------------------------

constexpr std::size_t kRemoteControlsCount = 8;  // controls per page

// One page of controls for a hardware surface. Positions matter: a page with four parameters can
// fill param_ids[0] to [3] and put kInvalidId into the other four.
struct clap_remote_controls_page_t {
    char section_name[kNameSize];
    clap_id page_id;
    char page_name[kNameSize];
    clap_id param_ids[kRemoteControlsCount];
    bool is_for_preset;
};

struct clap_plugin_remote_controls_t {
    std::uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get)(const clap_plugin_t* plugin, std::uint32_t page_index, clap_remote_controls_page_t* page);
};

struct clap_host_remote_controls_t {
    void (*changed)(const clap_host_t* host);
    void (*suggest_page)(const clap_host_t* host, clap_id page_id);
};

// --- Layout checks: {ILP32, LP64} offsets and sizes -----------------------------------

namespace abi_check {
// Selects the column of expected numbers. A 64-bit build compares the second one, so the 32-bit
// column is tested when building for such a target.
constexpr bool kLp64 = sizeof(void*) == 8;
constexpr std::size_t pick(std::size_t ilp32, std::size_t lp64) { return kLp64 ? lp64 : ilp32; }
}  // namespace abi_check

// Without this, a width other than 4 or 8 would be taken for the 32-bit model, since kLp64 would
// be false.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "unsupported pointer width");
static_assert(sizeof(bool) == 1, "bool must be one byte");

#define CLAP_ABI_CHECK(rec, field, o32, o64) \
    static_assert(offsetof(rec, field) == abi_check::pick(o32, o64), #rec "." #field " offset")
// Catches what the offsets miss: a field added at the end or changed tail padding. The size
// matters where records lie in an array, such as one clap_audio_buffer_t per port.
#define CLAP_ABI_SIZE(rec, s32, s64) static_assert(sizeof(rec) == abi_check::pick(s32, s64), #rec " size")

CLAP_ABI_CHECK(clap_version_t, major, 0, 0);
CLAP_ABI_CHECK(clap_version_t, minor, 4, 4);
CLAP_ABI_CHECK(clap_version_t, revision, 8, 8);
CLAP_ABI_SIZE(clap_version_t, 12, 12);

CLAP_ABI_CHECK(clap_plugin_entry_t, clap_version, 0, 0);
CLAP_ABI_CHECK(clap_plugin_entry_t, init, 12, 16);
CLAP_ABI_CHECK(clap_plugin_entry_t, deinit, 16, 24);
CLAP_ABI_CHECK(clap_plugin_entry_t, get_factory, 20, 32);
CLAP_ABI_SIZE(clap_plugin_entry_t, 24, 40);

CLAP_ABI_CHECK(clap_plugin_factory_t, get_plugin_count, 0, 0);
CLAP_ABI_CHECK(clap_plugin_factory_t, get_plugin_descriptor, 4, 8);
CLAP_ABI_CHECK(clap_plugin_factory_t, create_plugin, 8, 16);
CLAP_ABI_SIZE(clap_plugin_factory_t, 12, 24);

CLAP_ABI_CHECK(clap_plugin_descriptor_t, clap_version, 0, 0);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, id, 12, 16);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, name, 16, 24);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, vendor, 20, 32);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, url, 24, 40);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, manual_url, 28, 48);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, support_url, 32, 56);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, version, 36, 64);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, description, 40, 72);
CLAP_ABI_CHECK(clap_plugin_descriptor_t, features, 44, 80);
CLAP_ABI_SIZE(clap_plugin_descriptor_t, 48, 88);

CLAP_ABI_CHECK(clap_plugin_t, desc, 0, 0);
CLAP_ABI_CHECK(clap_plugin_t, plugin_data, 4, 8);
CLAP_ABI_CHECK(clap_plugin_t, init, 8, 16);
CLAP_ABI_CHECK(clap_plugin_t, destroy, 12, 24);
CLAP_ABI_CHECK(clap_plugin_t, activate, 16, 32);
CLAP_ABI_CHECK(clap_plugin_t, deactivate, 20, 40);
CLAP_ABI_CHECK(clap_plugin_t, start_processing, 24, 48);
CLAP_ABI_CHECK(clap_plugin_t, stop_processing, 28, 56);
CLAP_ABI_CHECK(clap_plugin_t, reset, 32, 64);
CLAP_ABI_CHECK(clap_plugin_t, process, 36, 72);
CLAP_ABI_CHECK(clap_plugin_t, get_extension, 40, 80);
CLAP_ABI_CHECK(clap_plugin_t, on_main_thread, 44, 88);
CLAP_ABI_SIZE(clap_plugin_t, 48, 96);

CLAP_ABI_CHECK(clap_host_t, clap_version, 0, 0);
CLAP_ABI_CHECK(clap_host_t, host_data, 12, 16);
CLAP_ABI_CHECK(clap_host_t, name, 16, 24);
CLAP_ABI_CHECK(clap_host_t, vendor, 20, 32);
CLAP_ABI_CHECK(clap_host_t, url, 24, 40);
CLAP_ABI_CHECK(clap_host_t, version, 28, 48);
CLAP_ABI_CHECK(clap_host_t, get_extension, 32, 56);
CLAP_ABI_CHECK(clap_host_t, request_restart, 36, 64);
CLAP_ABI_CHECK(clap_host_t, request_process, 40, 72);
CLAP_ABI_CHECK(clap_host_t, request_callback, 44, 80);
CLAP_ABI_SIZE(clap_host_t, 48, 88);

CLAP_ABI_CHECK(clap_process_t, steady_time, 0, 0);
CLAP_ABI_CHECK(clap_process_t, frames_count, 8, 8);
CLAP_ABI_CHECK(clap_process_t, transport, 12, 16);
CLAP_ABI_CHECK(clap_process_t, audio_inputs, 16, 24);
CLAP_ABI_CHECK(clap_process_t, audio_outputs, 20, 32);
CLAP_ABI_CHECK(clap_process_t, audio_inputs_count, 24, 40);
// Two 32-bit counts side by side fill 40 to 48 in the 64-bit model, so in_events follows without
// padding.
CLAP_ABI_CHECK(clap_process_t, audio_outputs_count, 28, 44);
CLAP_ABI_CHECK(clap_process_t, in_events, 32, 48);
CLAP_ABI_CHECK(clap_process_t, out_events, 36, 56);
CLAP_ABI_SIZE(clap_process_t, 40, 64);

CLAP_ABI_CHECK(clap_audio_buffer_t, data32, 0, 0);
CLAP_ABI_CHECK(clap_audio_buffer_t, data64, 4, 8);
CLAP_ABI_CHECK(clap_audio_buffer_t, channel_count, 8, 16);
CLAP_ABI_CHECK(clap_audio_buffer_t, latency, 12, 20);
CLAP_ABI_CHECK(clap_audio_buffer_t, constant_mask, 16, 24);
CLAP_ABI_SIZE(clap_audio_buffer_t, 24, 32);

CLAP_ABI_CHECK(clap_event_header_t, size, 0, 0);
CLAP_ABI_CHECK(clap_event_header_t, time, 4, 4);
CLAP_ABI_CHECK(clap_event_header_t, space_id, 8, 8);
CLAP_ABI_CHECK(clap_event_header_t, type, 10, 10);
CLAP_ABI_CHECK(clap_event_header_t, flags, 12, 12);
CLAP_ABI_SIZE(clap_event_header_t, 16, 16);

CLAP_ABI_CHECK(clap_event_param_value_t, param_id, 16, 16);
CLAP_ABI_CHECK(clap_event_param_value_t, cookie, 20, 24);
CLAP_ABI_CHECK(clap_event_param_value_t, note_id, 24, 32);
CLAP_ABI_CHECK(clap_event_param_value_t, port_index, 28, 36);
CLAP_ABI_CHECK(clap_event_param_value_t, channel, 30, 38);
CLAP_ABI_CHECK(clap_event_param_value_t, key, 32, 40);
// key ends at 34 or 42, and the double moves up to the next multiple of 8. A 32-bit ABI that
// aligns double to 4 in structs, as i386 System V does, would give 36 and fail here.
CLAP_ABI_CHECK(clap_event_param_value_t, value, 40, 48);
CLAP_ABI_SIZE(clap_event_param_value_t, 48, 56);

CLAP_ABI_CHECK(clap_event_param_mod_t, amount, 40, 48);
CLAP_ABI_SIZE(clap_event_param_mod_t, 48, 56);

CLAP_ABI_CHECK(clap_event_param_gesture_t, param_id, 16, 16);
CLAP_ABI_SIZE(clap_event_param_gesture_t, 20, 20);

CLAP_ABI_CHECK(clap_event_transport_t, flags, 16, 16);
// flags ends at 20, so 4 bytes of padding precede the first 64-bit field. With no pointers inside,
// the numbers are equal in both columns.
CLAP_ABI_CHECK(clap_event_transport_t, song_pos_beats, 24, 24);
CLAP_ABI_CHECK(clap_event_transport_t, song_pos_seconds, 32, 32);
CLAP_ABI_CHECK(clap_event_transport_t, tempo, 40, 40);
CLAP_ABI_CHECK(clap_event_transport_t, tempo_inc, 48, 48);
CLAP_ABI_CHECK(clap_event_transport_t, loop_start_beats, 56, 56);
CLAP_ABI_CHECK(clap_event_transport_t, loop_end_beats, 64, 64);
CLAP_ABI_CHECK(clap_event_transport_t, loop_start_seconds, 72, 72);
CLAP_ABI_CHECK(clap_event_transport_t, loop_end_seconds, 80, 80);
CLAP_ABI_CHECK(clap_event_transport_t, bar_start, 88, 88);
CLAP_ABI_CHECK(clap_event_transport_t, bar_number, 96, 96);
CLAP_ABI_CHECK(clap_event_transport_t, tsig_num, 100, 100);
CLAP_ABI_CHECK(clap_event_transport_t, tsig_denom, 102, 102);
CLAP_ABI_SIZE(clap_event_transport_t, 104, 104);

CLAP_ABI_CHECK(clap_event_midi_t, port_index, 16, 16);
CLAP_ABI_CHECK(clap_event_midi_t, data, 18, 18);
// 18 + 3 = 21, rounded up to 24 for the 4-byte alignment that the header brings.
CLAP_ABI_SIZE(clap_event_midi_t, 24, 24);

CLAP_ABI_CHECK(clap_event_midi_sysex_t, port_index, 16, 16);
CLAP_ABI_CHECK(clap_event_midi_sysex_t, buffer, 20, 24);
CLAP_ABI_CHECK(clap_event_midi_sysex_t, size, 24, 32);
CLAP_ABI_SIZE(clap_event_midi_sysex_t, 28, 40);

CLAP_ABI_CHECK(clap_event_midi2_t, port_index, 16, 16);
CLAP_ABI_CHECK(clap_event_midi2_t, data, 20, 20);
CLAP_ABI_SIZE(clap_event_midi2_t, 36, 36);

CLAP_ABI_CHECK(clap_event_note_t, note_id, 16, 16);
CLAP_ABI_CHECK(clap_event_note_t, port_index, 20, 20);
CLAP_ABI_CHECK(clap_event_note_t, channel, 22, 22);
CLAP_ABI_CHECK(clap_event_note_t, key, 24, 24);
CLAP_ABI_CHECK(clap_event_note_t, velocity, 32, 32);
CLAP_ABI_SIZE(clap_event_note_t, 40, 40);

CLAP_ABI_CHECK(clap_event_note_expression_t, expression_id, 16, 16);
CLAP_ABI_CHECK(clap_event_note_expression_t, note_id, 20, 20);
CLAP_ABI_CHECK(clap_event_note_expression_t, port_index, 24, 24);
CLAP_ABI_CHECK(clap_event_note_expression_t, channel, 26, 26);
CLAP_ABI_CHECK(clap_event_note_expression_t, key, 28, 28);
CLAP_ABI_CHECK(clap_event_note_expression_t, value, 32, 32);
CLAP_ABI_SIZE(clap_event_note_expression_t, 40, 40);

CLAP_ABI_CHECK(clap_input_events_t, ctx, 0, 0);
CLAP_ABI_CHECK(clap_input_events_t, size, 4, 8);
CLAP_ABI_CHECK(clap_input_events_t, get, 8, 16);
CLAP_ABI_SIZE(clap_input_events_t, 12, 24);

CLAP_ABI_CHECK(clap_output_events_t, ctx, 0, 0);
CLAP_ABI_CHECK(clap_output_events_t, try_push, 4, 8);
CLAP_ABI_SIZE(clap_output_events_t, 8, 16);

CLAP_ABI_CHECK(clap_audio_port_info_t, id, 0, 0);
CLAP_ABI_CHECK(clap_audio_port_info_t, name, 4, 4);
CLAP_ABI_CHECK(clap_audio_port_info_t, flags, 260, 260);
CLAP_ABI_CHECK(clap_audio_port_info_t, channel_count, 264, 264);
// 264 + 4 = 268 is a multiple of 4 but not of 8, hence the pointer at 272 in 64-bit builds.
CLAP_ABI_CHECK(clap_audio_port_info_t, port_type, 268, 272);
CLAP_ABI_CHECK(clap_audio_port_info_t, in_place_pair, 272, 280);
CLAP_ABI_SIZE(clap_audio_port_info_t, 276, 288);

CLAP_ABI_CHECK(clap_plugin_audio_ports_t, count, 0, 0);
CLAP_ABI_CHECK(clap_plugin_audio_ports_t, get, 4, 8);
CLAP_ABI_SIZE(clap_plugin_audio_ports_t, 8, 16);

CLAP_ABI_CHECK(clap_param_info_t, id, 0, 0);
CLAP_ABI_CHECK(clap_param_info_t, flags, 4, 4);
CLAP_ABI_CHECK(clap_param_info_t, cookie, 8, 8);
CLAP_ABI_CHECK(clap_param_info_t, name, 12, 16);
CLAP_ABI_CHECK(clap_param_info_t, module, 268, 272);
// The columns meet again: 12 + 256 + 1024 = 1292 is padded to 1296, and 16 + 256 + 1024 is 1296
// already.
CLAP_ABI_CHECK(clap_param_info_t, min_value, 1296, 1296);
CLAP_ABI_CHECK(clap_param_info_t, max_value, 1304, 1304);
CLAP_ABI_CHECK(clap_param_info_t, default_value, 1312, 1312);
CLAP_ABI_SIZE(clap_param_info_t, 1320, 1320);

CLAP_ABI_CHECK(clap_plugin_params_t, count, 0, 0);
CLAP_ABI_CHECK(clap_plugin_params_t, get_info, 4, 8);
CLAP_ABI_CHECK(clap_plugin_params_t, get_value, 8, 16);
CLAP_ABI_CHECK(clap_plugin_params_t, value_to_text, 12, 24);
CLAP_ABI_CHECK(clap_plugin_params_t, text_to_value, 16, 32);
CLAP_ABI_CHECK(clap_plugin_params_t, flush, 20, 40);
CLAP_ABI_SIZE(clap_plugin_params_t, 24, 48);

// The first member of a standard-layout struct lies at 0 by rule, so ctx needs no check of its
// own.
CLAP_ABI_CHECK(clap_ostream_t, write, 4, 8);
CLAP_ABI_SIZE(clap_ostream_t, 8, 16);
CLAP_ABI_CHECK(clap_istream_t, read, 4, 8);
CLAP_ABI_SIZE(clap_istream_t, 8, 16);
CLAP_ABI_CHECK(clap_plugin_state_t, load, 4, 8);
CLAP_ABI_SIZE(clap_plugin_state_t, 8, 16);

CLAP_ABI_SIZE(clap_plugin_latency_t, 4, 8);
CLAP_ABI_SIZE(clap_plugin_tail_t, 4, 8);

CLAP_ABI_CHECK(clap_note_port_info_t, supported_dialects, 4, 4);
CLAP_ABI_CHECK(clap_note_port_info_t, preferred_dialect, 8, 8);
CLAP_ABI_CHECK(clap_note_port_info_t, name, 12, 12);
CLAP_ABI_SIZE(clap_note_port_info_t, 268, 268);

CLAP_ABI_CHECK(clap_plugin_note_ports_t, get, 4, 8);
CLAP_ABI_SIZE(clap_plugin_note_ports_t, 8, 16);

CLAP_ABI_CHECK(clap_host_params_t, rescan, 0, 0);
CLAP_ABI_CHECK(clap_host_params_t, clear, 4, 8);
CLAP_ABI_CHECK(clap_host_params_t, request_flush, 8, 16);
CLAP_ABI_SIZE(clap_host_params_t, 12, 24);

CLAP_ABI_CHECK(clap_preset_discovery_filetype_t, name, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_filetype_t, description, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_filetype_t, file_extension, 8, 16);
CLAP_ABI_SIZE(clap_preset_discovery_filetype_t, 12, 24);

CLAP_ABI_CHECK(clap_preset_discovery_location_t, flags, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_location_t, name, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_location_t, kind, 8, 16);
CLAP_ABI_CHECK(clap_preset_discovery_location_t, location, 12, 24);
CLAP_ABI_SIZE(clap_preset_discovery_location_t, 16, 32);

CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, flags, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, id, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, name, 8, 16);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, description, 12, 24);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, homepage_url, 16, 32);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, vendor, 20, 40);
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, image_path, 24, 48);
// With 32-bit pointers seven 4-byte fields end at 28 and the 64-bit timestamp moves to 32; with
// 64-bit ones it follows image_path directly at 48 + 8 = 56.
CLAP_ABI_CHECK(clap_preset_discovery_soundpack_t, release_timestamp, 32, 56);
CLAP_ABI_SIZE(clap_preset_discovery_soundpack_t, 40, 64);

CLAP_ABI_CHECK(clap_universal_plugin_id_t, abi, 0, 0);
CLAP_ABI_CHECK(clap_universal_plugin_id_t, id, 4, 8);
CLAP_ABI_SIZE(clap_universal_plugin_id_t, 8, 16);

CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, receiver_data, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, on_error, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, begin_preset, 8, 16);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, add_plugin_id, 12, 24);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, set_soundpack_id, 16, 32);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, set_flags, 20, 40);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, add_creator, 24, 48);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, set_description, 28, 56);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, set_timestamps, 32, 64);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, add_feature, 36, 72);
CLAP_ABI_CHECK(clap_preset_discovery_metadata_receiver_t, add_extra_info, 40, 80);
CLAP_ABI_SIZE(clap_preset_discovery_metadata_receiver_t, 44, 88);

CLAP_ABI_CHECK(clap_preset_discovery_provider_descriptor_t, clap_version, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_provider_descriptor_t, id, 12, 16);
CLAP_ABI_CHECK(clap_preset_discovery_provider_descriptor_t, name, 16, 24);
CLAP_ABI_CHECK(clap_preset_discovery_provider_descriptor_t, vendor, 20, 32);
CLAP_ABI_SIZE(clap_preset_discovery_provider_descriptor_t, 24, 40);

CLAP_ABI_CHECK(clap_preset_discovery_provider_t, desc, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_provider_t, provider_data, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_provider_t, init, 8, 16);
CLAP_ABI_CHECK(clap_preset_discovery_provider_t, destroy, 12, 24);
CLAP_ABI_CHECK(clap_preset_discovery_provider_t, get_metadata, 16, 32);
CLAP_ABI_CHECK(clap_preset_discovery_provider_t, get_extension, 20, 40);
CLAP_ABI_SIZE(clap_preset_discovery_provider_t, 24, 48);

CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, clap_version, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, name, 12, 16);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, vendor, 16, 24);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, url, 20, 32);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, version, 24, 40);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, indexer_data, 28, 48);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, declare_filetype, 32, 56);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, declare_location, 36, 64);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, declare_soundpack, 40, 72);
CLAP_ABI_CHECK(clap_preset_discovery_indexer_t, get_extension, 44, 80);
CLAP_ABI_SIZE(clap_preset_discovery_indexer_t, 48, 88);

CLAP_ABI_CHECK(clap_preset_discovery_factory_t, count, 0, 0);
CLAP_ABI_CHECK(clap_preset_discovery_factory_t, get_descriptor, 4, 8);
CLAP_ABI_CHECK(clap_preset_discovery_factory_t, create, 8, 16);
CLAP_ABI_SIZE(clap_preset_discovery_factory_t, 12, 24);

CLAP_ABI_CHECK(clap_plugin_preset_load_t, from_location, 0, 0);
CLAP_ABI_SIZE(clap_plugin_preset_load_t, 4, 8);
CLAP_ABI_CHECK(clap_host_preset_load_t, on_error, 0, 0);
CLAP_ABI_CHECK(clap_host_preset_load_t, loaded, 4, 8);
CLAP_ABI_SIZE(clap_host_preset_load_t, 8, 16);

CLAP_ABI_CHECK(clap_remote_controls_page_t, section_name, 0, 0);
CLAP_ABI_CHECK(clap_remote_controls_page_t, page_id, 256, 256);
CLAP_ABI_CHECK(clap_remote_controls_page_t, page_name, 260, 260);
CLAP_ABI_CHECK(clap_remote_controls_page_t, param_ids, 516, 516);
// 516 + 8 * 4 = 548 for the bool; the record then rounds up from 549 to 552.
CLAP_ABI_CHECK(clap_remote_controls_page_t, is_for_preset, 548, 548);
CLAP_ABI_SIZE(clap_remote_controls_page_t, 552, 552);

CLAP_ABI_CHECK(clap_plugin_remote_controls_t, count, 0, 0);
CLAP_ABI_CHECK(clap_plugin_remote_controls_t, get, 4, 8);
CLAP_ABI_SIZE(clap_plugin_remote_controls_t, 8, 16);
CLAP_ABI_CHECK(clap_host_remote_controls_t, changed, 0, 0);
CLAP_ABI_CHECK(clap_host_remote_controls_t, suggest_page, 4, 8);
CLAP_ABI_SIZE(clap_host_remote_controls_t, 8, 16);

#undef CLAP_ABI_CHECK
#undef CLAP_ABI_SIZE

}  // namespace clap
