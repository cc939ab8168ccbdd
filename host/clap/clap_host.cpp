/*
 * Plays the host's side of CLAP for one plug-in at a time. Opening goes from library to entry to
 * factory to instance, and a failure at any step unwinds through close(). After that the calls
 * forward to the plug-in or to an extension looked up afresh each time, and answer with a neutral
 * value when there is none. Input events come from an EventQueue, what the plug-in emits gathers
 * in one EventSink, and its calls back to the host are only recorded, to be read afterwards.
 */
#include "clap_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace host {

using namespace clap;

// --- EventQueue -------------------------------------------------------------------

EventQueue::EventQueue() {
    // The C callbacks get nothing but the list record, so ctx must lead back to this object, which
    // has to stay at this address while the list is in use.
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) {
        return static_cast<std::uint32_t>(static_cast<const EventQueue*>(l->ctx)->size());
    };
    list_.get = [](const clap_input_events_t* l, std::uint32_t index) {
        return static_cast<const EventQueue*>(l->ctx)->at(index);
    };
}

// Copies the event into whole 8-byte words so that the next one starts aligned: 25 bytes take 4
// words. Even a size of 0 takes one word, which keeps every entry's offset distinct. Offsets are
// stored, not pointers, because growing the storage may move it.
void EventQueue::add(const void* event, std::size_t size) {
    const std::size_t words = (size + 7) / 8;
    offsets_.push_back(storage_.size());
    storage_.resize(storage_.size() + (words > 0 ? words : 1), 0);
    std::memcpy(storage_.data() + offsets_.back(), event, size);
}

void EventQueue::clear() {
    storage_.clear();
    offsets_.clear();
}

// The pointer leads into the storage, so it holds only until the next add() or clear(). An index
// past the end gives null.
const clap_event_header_t* EventQueue::at(std::size_t index) const {
    if (index >= offsets_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header_t*>(storage_.data() + offsets_[index]);
}

clap_event_param_value_t EventQueue::paramValue(std::uint32_t time, clap_id id, double value) {
    clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.time = time;
    e.header.space_id = kCoreEventSpaceId;
    e.header.type = kEventParamValue;
    e.param_id = id;
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
    // parameter as a whole, not to one voice.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

clap_event_midi_t EventQueue::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    clap_event_midi_t e{};
    e.header.size = sizeof e;
    e.header.time = time;
    e.header.space_id = kCoreEventSpaceId;
    e.header.type = kEventMidi;
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

// --- EventSink --------------------------------------------------------------------

EventSink::EventSink() {
    list_.ctx = this;
    list_.try_push = &EventSink::tryPush;
}

// Copies event->size bytes, trailing data included, so the plug-in may reuse its record once this
// returns. A record smaller than a header is refused, since its type could not be read later, and
// so is anything beyond capacity_; the plug-in sees false in both cases.
bool EventSink::tryPush(const clap_output_events_t* list, const clap_event_header_t* event) {
    auto* sink = static_cast<EventSink*>(list->ctx);
    if (event == nullptr || event->size < sizeof(clap_event_header_t)) return false;
    if (sink->events_.size() >= sink->capacity_) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
    sink->events_.emplace_back(bytes, bytes + event->size);
    return true;
}

// Picks out the core MIDI events in the order they were pushed. The size test comes before the
// full copy, so a record that claims the MIDI type but is too short is skipped, not read past its
// end. Copying with memcpy avoids relying on the alignment of the byte vectors.
std::vector<clap_event_midi_t> EventSink::midi() const {
    std::vector<clap_event_midi_t> out;
    for (const auto& bytes : events_) {
        clap_event_header_t header;
        std::memcpy(&header, bytes.data(), sizeof header);
        if (header.space_id != kCoreEventSpaceId || header.type != kEventMidi || bytes.size() < sizeof(clap_event_midi_t)) {
            continue;
        }
        clap_event_midi_t e;
        std::memcpy(&e, bytes.data(), sizeof e);
        out.push_back(e);
    }
    return out;
}

// --- ClapPlugin -------------------------------------------------------------------

namespace {

// The has flags keep a null string apart from an empty one, and the null tests are needed because
// assigning a null pointer to a std::string is undefined.
PresetLoadCall presetCall(std::uint32_t kind, const char* location, const char* key, std::int32_t osError,
                          const char* message) {
    PresetLoadCall call;
    call.kind = kind;
    call.hasLocation = location != nullptr;
    if (location != nullptr) call.location = location;
    call.hasKey = key != nullptr;
    if (key != nullptr) call.key = key;
    call.osError = osError;
    if (message != nullptr) call.message = message;
    return call;
}

}  // namespace

ClapPlugin::ClapPlugin() {
    hostRecord_ = {};
    hostRecord_.clap_version = kVersion;
    // Every callback below finds its ClapPlugin through the host record, so this object must not
    // move while a plug-in is open.
    hostRecord_.host_data = this;
    hostRecord_.name = "clap test host";
    hostRecord_.vendor = "";
    hostRecord_.url = "";
    hostRecord_.version = "1.0";
    hostRecord_.get_extension = &ClapPlugin::hostExtension;
    // Requests are only counted; nothing restarts, processes or calls back in response.
    hostRecord_.request_restart = [](const clap_host_t* h) { ++self(h)->restartRequests_; };
    hostRecord_.request_process = [](const clap_host_t* h) { ++self(h)->processRequests_; };
    hostRecord_.request_callback = [](const clap_host_t* h) { ++self(h)->callbackRequests_; };

    presetLoadHost_.on_error = [](const clap_host_t* h, std::uint32_t kind, const char* location, const char* key,
                                  std::int32_t osError, const char* message) {
        self(h)->presetErrors_.push_back(presetCall(kind, location, key, osError, message));
    };
    presetLoadHost_.loaded = [](const clap_host_t* h, std::uint32_t kind, const char* location, const char* key) {
        self(h)->presetsLoaded_.push_back(presetCall(kind, location, key, 0, nullptr));
    };
    paramsHost_.rescan = [](const clap_host_t* h, std::uint32_t flags) { self(h)->paramRescans_.push_back(flags); };
    // These two do nothing, but they are set so that a plug-in can call them without meeting a
    // null pointer.
    paramsHost_.clear = [](const clap_host_t*, clap_id, std::uint32_t) {};
    paramsHost_.request_flush = [](const clap_host_t*) {};
}

// Answers only what offers_ enables, and null for the rest. draftIds selects which one of the two
// preset-load ids is recognised; the other is then unknown to the plug-in. The records returned
// are members, valid as long as this object.
const void* ClapPlugin::hostExtension(const clap_host_t* h, const char* id) {
    if (h == nullptr || id == nullptr) return nullptr;
    const ClapPlugin* host = self(h);
    const HostOffers& offers = host->offers_;
    const char* presetLoadId = offers.draftIds ? kExtPresetLoadCompat : kExtPresetLoad;
    if (offers.presetLoad && std::strcmp(id, presetLoadId) == 0) return &host->presetLoadHost_;
    if (offers.params && std::strcmp(id, kExtParams) == 0) return &host->paramsHost_;
    return nullptr;
}

// Empties the recorded lists but leaves the restart, process and callback counters running.
void ClapPlugin::clearHostCalls() {
    presetsLoaded_.clear();
    presetErrors_.clear();
    paramRescans_.clear();
}

ClapPlugin::~ClapPlugin() { close(); }

// Tears down whatever was opened so far, then stores the message. The copy is taken first so that
// the text survives even if it refers to a string that close() clears.
bool ClapPlugin::fail(const std::string& message) {
    const std::string saved = message;
    close();
    error_ = saved;
    return false;
}

bool ClapPlugin::open(const std::string& path, const char* pluginId) {
    close();
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        // dlerror() may return null, which must not reach the std::string constructor.
        const char* why = dlerror();
        return fail("dlopen failed: " + std::string(why != nullptr ? why : "?"));
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library_, "clap_entry"));
    if (entry == nullptr) return fail("no clap_entry symbol");
    // Set only now because close() clears it, and before openEntry(), which passes it to the
    // entry's init.
    path_ = path;
    return openEntry(entry, pluginId);
}

bool ClapPlugin::openEntry(const clap_plugin_entry_t* entry, const char* pluginId) {
    // Closes only when a plug-in exists. Coming from open() there is none, so the library just
    // loaded stays loaded; an unconditional close would unmap the entry about to be used.
    if (plugin_ != nullptr) close();
    error_.clear();
    if (entry == nullptr || entry->init == nullptr || entry->deinit == nullptr || entry->get_factory == nullptr) {
        return fail("incomplete entry record");
    }
    if (!versionIsCompatible(entry->clap_version)) return fail("incompatible CLAP version");
    entry_ = entry;
    if (!entry->init(path_.c_str())) return fail("entry init failed");
    // Set only after init succeeded, so that close() pairs each successful init with one deinit
    // and skips it after a failed one.
    entryInitialised_ = true;
    factory_ = static_cast<const clap_plugin_factory_t*>(entry->get_factory(kPluginFactoryId));
    if (factory_ == nullptr) return fail("no plug-in factory");
    if (factory_->get_plugin_count(factory_) < 1) return fail("the factory has no plug-ins");
    const clap_plugin_descriptor_t* desc = factory_->get_plugin_descriptor(factory_, 0);
    if (desc == nullptr || desc->id == nullptr) return fail("no descriptor");
    // A null pluginId selects the factory's first plug-in.
    plugin_ = factory_->create_plugin(factory_, &hostRecord_, pluginId != nullptr ? pluginId : desc->id);
    if (plugin_ == nullptr) return fail("create_plugin failed");
    // plugin_ is already set here, so a failed init still leads to destroy through fail() and
    // close().
    if (!plugin_->init(plugin_)) return fail("plugin init failed");
    steadyTime_ = 0;
    return true;
}

// The order matters: the instance goes first, then the entry, then the library, because destroy
// and deinit are code inside that library. Each pointer is reset, so a second call does nothing.
// error_ is left alone and stays readable.
void ClapPlugin::close() {
    if (plugin_ != nullptr) plugin_->destroy(plugin_);
    plugin_ = nullptr;
    if (entryInitialised_ && entry_ != nullptr) entry_->deinit();
    entryInitialised_ = false;
    entry_ = nullptr;
    factory_ = nullptr;
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
    path_.clear();
}

const void* ClapPlugin::extension(const char* id) const {
    // Null without a plug-in as well, so callers that test the result need no separate test of
    // plugin_.
    return plugin_ != nullptr ? plugin_->get_extension(plugin_, id) : nullptr;
}

bool ClapPlugin::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames) {
    return plugin_ != nullptr && plugin_->activate(plugin_, sampleRate, minFrames, maxFrames);
}

void ClapPlugin::deactivate() {
    if (plugin_ != nullptr) plugin_->deactivate(plugin_);
}

bool ClapPlugin::startProcessing() { return plugin_ != nullptr && plugin_->start_processing(plugin_); }

void ClapPlugin::stopProcessing() {
    if (plugin_ != nullptr) plugin_->stop_processing(plugin_);
}

void ClapPlugin::reset() {
    if (plugin_ != nullptr) plugin_->reset(plugin_);
}

std::uint32_t ClapPlugin::paramCount() const {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    return params != nullptr ? params->count(plugin_) : 0;
}

bool ClapPlugin::paramInfo(std::uint32_t index, clap_param_info_t& info) const {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    return params != nullptr && params->get_info(plugin_, index, &info);
}

clap_id ClapPlugin::paramId(std::uint32_t index) const {
    clap_param_info_t info;
    // info is left uninitialised and is read only when the plug-in reports success.
    return paramInfo(index, info) ? info.id : kInvalidId;
}

bool ClapPlugin::paramValue(clap_id id, double& value) const {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    return params != nullptr && params->get_value(plugin_, id, &value);
}

bool ClapPlugin::valueToText(clap_id id, double value, std::string& text) const {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    if (params == nullptr) return false;
    char buffer[kNameSize];
    // The non-zero fill makes a missing terminator detectable: in a zeroed buffer, text written
    // without one would still look terminated. On any failure the caller's text is unchanged.
    std::memset(buffer, 0xA5, sizeof buffer);
    if (!params->value_to_text(plugin_, id, value, buffer, sizeof buffer)) return false;
    if (std::memchr(buffer, 0, sizeof buffer) == nullptr) return false;  // unterminated
    text = buffer;
    return true;
}

bool ClapPlugin::textToValue(clap_id id, const char* text, double& value) const {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    return params != nullptr && params->text_to_value(plugin_, id, text, &value);
}

void ClapPlugin::flush(const EventQueue& events) {
    const auto* params = extension<clap_plugin_params_t>(kExtParams);
    // Events the plug-in emits here are added to sink_ behind those already held, as in process().
    if (params != nullptr) params->flush(plugin_, events.list(), sink_.list());
}

namespace {

struct StreamState {
    StreamShape shape;
    std::vector<std::uint8_t>* bytes;
    std::size_t position = 0;
};

// Gives the bytes one stream call may move: the smallest of the request, perCall and what is left
// before failAfter. With perCall 16 and failAfter 20, requests of 64 bytes get 16, then 4, then 0.
// A negative failAfter means no limit.
std::size_t allowed(const StreamState& s, std::uint64_t size) {
    std::uint64_t n = std::min<std::uint64_t>(size, s.shape.perCall);
    if (s.shape.failAfter >= 0) {
        const auto left = static_cast<std::uint64_t>(s.shape.failAfter) > s.position
                              ? static_cast<std::uint64_t>(s.shape.failAfter) - s.position
                              : 0;
        n = std::min(n, left);
    }
    return static_cast<std::size_t>(n);
}

// True once the position has reached failAfter, so the call that gets there still succeeds and the
// next one reports the error.
bool failing(const StreamState& s) {
    return s.shape.failAfter >= 0 && s.position >= static_cast<std::size_t>(s.shape.failAfter);
}

}  // namespace

bool ClapPlugin::saveState(std::vector<std::uint8_t>& out, StreamShape shape) {
    const auto* state = extension<clap_plugin_state_t>(kExtState);
    if (state == nullptr) return false;
    // Cleared only once the extension is found. If the save fails midway, out keeps the bytes
    // written up to then.
    out.clear();
    StreamState s{shape, &out};
    clap_ostream_t stream;
    // The stream and its state live on this stack frame, so the plug-in may use them only during
    // save().
    stream.ctx = &s;
    stream.write = [](const clap_ostream_t* st, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto& ss = *static_cast<StreamState*>(st->ctx);
        // An empty write is not an error even past the limit; it returns 0.
        if (failing(ss) && size > 0) return -1;
        const std::size_t n = allowed(ss, size);
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        if (n > 0) ss.bytes->insert(ss.bytes->end(), b, b + n);
        ss.position += n;
        return static_cast<std::int64_t>(n);
    };
    return state->save(plugin_, &stream);
}

bool ClapPlugin::loadState(const std::vector<std::uint8_t>& bytes, StreamShape shape) {
    const auto* state = extension<clap_plugin_state_t>(kExtState);
    if (state == nullptr) return false;
    // StreamState holds a pointer to a mutable vector, so the const input is copied.
    std::vector<std::uint8_t> copy = bytes;
    StreamState s{shape, &copy};
    clap_istream_t stream;
    stream.ctx = &s;
    stream.read = [](const clap_istream_t* st, void* buffer, std::uint64_t size) -> std::int64_t {
        auto& ss = *static_cast<StreamState*>(st->ctx);
        // End of data takes precedence over the failure: with 20 bytes and failAfter 20, the read
        // at position 20 returns 0, the normal end of stream, not -1.
        if (failing(ss) && ss.position < ss.bytes->size()) return -1;
        std::size_t n = allowed(ss, size);
        // The position never passes the size, because each read is cut to what remains, so this
        // subtraction cannot wrap.
        n = std::min(n, ss.bytes->size() - ss.position);
        if (n > 0) std::memcpy(buffer, ss.bytes->data() + ss.position, n);
        ss.position += n;
        return static_cast<std::int64_t>(n);
    };
    return state->load(plugin_, &stream);
}

// Returns the plug-in's own answer. Reports it makes through the host's preset-load record are
// kept separately until clearHostCalls().
bool ClapPlugin::loadPreset(std::uint32_t kind, const char* location, const char* loadKey) {
    const auto* load = extension<clap_plugin_preset_load_t>(kExtPresetLoad);
    return load != nullptr && load->from_location(plugin_, kind, location, loadKey);
}

std::vector<clap_remote_controls_page_t> ClapPlugin::remoteControlPages() const {
    std::vector<clap_remote_controls_page_t> pages;
    const auto* controls = extension<clap_plugin_remote_controls_t>(kExtRemoteControls);
    if (controls == nullptr) return pages;
    const std::uint32_t count = controls->count(plugin_);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_remote_controls_page_t page;
        // The fill keeps fields the plug-in leaves unset from passing as zeros.
        std::memset(&page, 0xA5, sizeof page);
        // The first refusal ends the list, so fewer pages than count may come back.
        if (!controls->get(plugin_, i, &page)) break;
        pages.push_back(page);
    }
    return pages;
}

// Runs one block with at most one audio port a side; a null channel array means no port there, not
// a port without channels. Without a plug-in it returns an error and the clock stands still.
std::int32_t ClapPlugin::process(float** inputs, std::uint32_t numInputs, float** outputs, std::uint32_t numOutputs,
                                 std::uint32_t frames, const EventQueue* events,
                                 const clap_event_transport_t* transport) {
    if (plugin_ == nullptr) return kProcessError;
    clap_audio_buffer_t in{};
    in.data32 = inputs;
    in.channel_count = numInputs;
    clap_audio_buffer_t out{};
    out.data32 = outputs;
    out.channel_count = numOutputs;
    static const EventQueue kNoEvents;
    clap_process_t p{};
    p.steady_time = steadyTime_;
    p.frames_count = frames;
    p.transport = transport;
    p.audio_inputs = inputs != nullptr ? &in : nullptr;
    p.audio_inputs_count = inputs != nullptr ? 1 : 0;
    p.audio_outputs = outputs != nullptr ? &out : nullptr;
    p.audio_outputs_count = outputs != nullptr ? 1 : 0;
    // The plug-in gets an event list even when the caller has none, so it need not test for null.
    p.in_events = (events != nullptr ? events : &kNoEvents)->list();
    p.out_events = sink_.list();
    const std::int32_t status = plugin_->process(plugin_, &p);
    // Advances whatever the status, so after two blocks of 512 frames the third starts at 1024.
    steadyTime_ += frames;
    return status;
}

std::int32_t ClapPlugin::process(const std::vector<std::vector<float>>& inputs,
                                 std::vector<std::vector<float>>& outputs, const EventQueue* events) {
    // The first input channel sets the length, so the others must be at least as long. Without
    // inputs the block has 0 frames and the outputs end up empty.
    const std::size_t frames = inputs.empty() ? 0 : inputs[0].size();
    const std::size_t channels = outputs.size();
    // Sized before their pointers are taken below, since assign may reallocate.
    for (auto& ch : outputs) ch.assign(frames, 0.0f);
    // The plug-in takes non-const samples; the copy keeps the caller's inputs unchanged if it
    // writes to them.
    std::vector<std::vector<float>> inCopy = inputs;
    std::vector<float*> in, out;
    for (auto& ch : inCopy) in.push_back(ch.data());
    for (auto& ch : outputs) out.push_back(ch.data());
    return process(in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()),
                   out.empty() ? nullptr : out.data(), static_cast<std::uint32_t>(channels),
                   static_cast<std::uint32_t>(frames), events);
}

}  // namespace host
