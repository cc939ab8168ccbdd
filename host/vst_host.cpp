/*
 * Loads one VST 2.4 plug-in, calls it through its AEffect record and answers and records the calls
 * it makes back into the host. Both ways of opening end in create, which sets aeffect once the
 * record has passed its checks and is registered; the dispatcher, parameter and audio helpers test
 * that pointer and do nothing without it. Calls from the plug-in arrive in hostCall, possibly
 * during one of the host's own calls, so settings are stored before the plug-in is told of them.
 * Event lists sent to the plug-in outlive the call that sends them, and close frees them after
 * effClose and before the library goes.
 */
#include "vst_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace host {
namespace {

// Words of a VstEvents record before its pointer array.
constexpr std::size_t kListHeaderWords = offsetof(vst::VstEvents, events) / sizeof(vst::VstIntPtr);
// sendEvents counts its storage in whole words; with a remainder the division above would round
// down and the storage would come out too short.
static_assert(offsetof(vst::VstEvents, events) % sizeof(vst::VstIntPtr) == 0,
              "event pointers start on a word boundary");

// The cast gives %X the unsigned value it expects, so -1 prints as 0xFFFFFFFF. The text needs 11
// bytes with its NUL.
std::string hex32(vst::VstInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The caller makes sure that `count` is at most channels.size(). A count of 0 gives true.
bool equalLengths(const std::vector<std::vector<float>>& channels, std::size_t count,
                  std::size_t frames) {
    for (std::size_t c = 0; c < count; ++c) {
        if (channels[c].size() != frames) return false;
    }
    return true;
}

}  // namespace

// Needs a whole VstMidiEvent in `bytes`, and leaves `out` untouched when it returns false. The
// copy avoids reading a byte buffer through a pointer to another type.
bool ReceivedEvent::asMidi(vst::VstMidiEvent& out) const {
    if (isNull || type != vst::kVstMidiType || bytes.size() < sizeof(vst::VstMidiEvent)) {
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

// The call slots are allocated here once, so that record can store a call on an audio thread
// without allocating. The reserve spares the list vector from growing during the first 1024 lists;
// the events inside each list still allocate.
LoadedPlugin::LoadedPlugin(std::size_t capacity)
    : callSlots(new HostCall[capacity]), callCapacity(capacity) {
    eventLists.reserve(1024);
}

LoadedPlugin::~LoadedPlugin() { close(); }

// --- Loading ----------------------------------------------------------------

bool LoadedPlugin::open(const std::string& path) {
    // The previous instance goes first, since there is one aeffect and one library.
    close();
    lastError.clear();
    if (!library.open(path)) {
        lastError = library.error();
        return false;
    }
    if (create(library.entry(), "'" + path + "'")) return true;
    // A failed create leaves aeffect null but the library loaded, so it is unloaded here.
    // lastError already holds the reason.
    library.close();
    return false;
}

bool LoadedPlugin::openEntry(EntryProc entry) {
    close();
    lastError.clear();
    return create(entry, "the built-in entry point");
}

bool LoadedPlugin::create(EntryProc entry, const std::string& where) {
    // Cleared before the entry point runs, so calls made while the instance is being built are
    // kept with the new instance. close does not clear them, so calls made during effClose can
    // still be read afterwards.
    clearCalls();
    clearReceivedEvents();

    vst::AEffect* created = nullptr;
    try {
        // Lasts just for the entry call: the instance has no registered record until
        // registerEffect below.
        OpeningScope scope(this);
        created = entry(&hostCallback);
    } catch (...) {
        lastError = "VSTPluginMain threw an exception in " + where;
        return false;
    }

    // The order matters: each test reads a field only after the earlier tests have passed, null
    // first, then the magic, then the dispatcher.
    if (created == nullptr) {
        lastError = "VSTPluginMain returned no instance (null AEffect) in " + where;
    } else if (created->magic != vst::kEffectMagic) {
        // The record cannot be trusted, so it is not closed either.
        lastError = "wrong AEffect magic " + hex32(created->magic) + " (expected " +
                    hex32(vst::kEffectMagic) + ") in " + where;
    } else if (created->dispatcher == nullptr) {
        lastError = "AEffect has no dispatcher in " + where;
    } else if (!registerEffect(created, this)) {
        // aeffect is not set yet, so close() would pass this instance by; it has to be closed
        // here, while its library is still loaded.
        created->dispatcher(created, vst::effClose, 0, 0, nullptr, 0.0f);
        lastError = "could not register the instance of " + where;
    } else {
        aeffect = created;
        return true;
    }
    return false;
}

// Setting aeffect to null makes a second close skip effClose. The library goes last because the
// dispatcher's code lives in it.
void LoadedPlugin::close() {
    if (aeffect != nullptr) {
        // Stays registered during effClose: the plug-in may still call the host.
        aeffect->dispatcher(aeffect, vst::effClose, 0, 0, nullptr, 0.0f);
        unregisterEffect(aeffect);
        aeffect = nullptr;
    }
    sentMidi.clear();
    sentList.clear();
    library.close();
}

// --- Host answers -------------------------------------------------------------

void LoadedPlugin::setTimeInfo(const vst::VstTimeInfo& info) {
    // The record is filled before the flag is raised, so a callback that first sees the flag finds
    // the data in place.
    hostTime = info;
    timeInfoEnabled = true;
}

// Records first, then runs the hook, then answers, so a hook that counts calls already finds the
// current one. Opcodes without a case are recorded too and get 0. As the function is noexcept, a
// hook that throws ends the program.
vst::VstIntPtr LoadedPlugin::hostCall(vst::AEffect* effect, vst::VstInt32 opcode,
                                      vst::VstInt32 index, vst::VstIntPtr value, void* ptr,
                                      float opt) noexcept {
    record(HostCall{effect, opcode, index, value, ptr, opt});
    if (callHook != nullptr) callHook(callHookContext, opcode);
    switch (opcode) {
        case vst::audioMasterVersion:
            return versionAnswer;
        case vst::audioMasterGetTime:
            // Points at the member itself, not a copy, so changes made through timeInfo() show
            // through a pointer the plug-in already holds.
            return timeInfoEnabled ? reinterpret_cast<vst::VstIntPtr>(&hostTime) : 0;
        case vst::audioMasterProcessEvents:
            return receiveEvents(static_cast<const vst::VstEvents*>(ptr));
        case vst::audioMasterGetSampleRate:
            // The answer is an integer, so a fraction is cut off: 44100.5 answers 44100.
            return static_cast<vst::VstIntPtr>(currentSampleRate.load());
        case vst::audioMasterGetBlockSize:
            return currentBlockSize.load();
        default:
            return 0;
    }
}

// fetch_add gives each caller a slot of its own, even when two threads call at once. The count
// goes on past the capacity: with 4 slots, the sixth call gets slot 5 and is not stored, and
// droppedCalls then gives 6 - 4 = 2.
void LoadedPlugin::record(const HostCall& call) noexcept {
    const std::size_t slot = callCount.fetch_add(1);
    if (slot < callCapacity) callSlots[slot] = call;
}

// Copies the whole list, because the records belong to the plug-in and may be gone after the call.
// A null list is recorded as well and answers 1; 0 means an exception, such as a failed
// allocation, and then nothing is added.
vst::VstIntPtr LoadedPlugin::receiveEvents(const vst::VstEvents* list) noexcept {
    try {
        ReceivedEventList copy;
        if (list == nullptr) {
            copy.isNull = true;
        } else {
            copy.numEvents = list->numEvents;
            // Bounds the loop, while copy.numEvents keeps the declared number: -3 reads no events,
            // 70000 reads the first 65536.
            const vst::VstInt32 count = std::clamp(list->numEvents, 0, kMaxEventsPerList);
            // Read the pointers by address: the declared array has only 2 entries.
            const auto* base = reinterpret_cast<const unsigned char*>(list);
            const auto* slots =
                reinterpret_cast<const vst::VstEvent* const*>(base + offsetof(vst::VstEvents, events));
            copy.events.resize(static_cast<std::size_t>(count));
            for (vst::VstInt32 i = 0; i < count; ++i) {
                const vst::VstEvent* event = slots[i];
                ReceivedEvent& out = copy.events[static_cast<std::size_t>(i)];
                // A null entry keeps its place, so indices here match those in the plug-in's list.
                if (event == nullptr) {
                    out.isNull = true;
                    continue;
                }
                out.type = event->type;
                out.byteSize = event->byteSize;
                out.deltaFrames = event->deltaFrames;
                // The fewest bytes to copy, whatever byteSize says. The SysEx branch below reads a
                // whole VstMidiSysexEvent out of the copy and relies on this.
                const std::size_t least = event->type == vst::kVstSysExType
                                              ? sizeof(vst::VstMidiSysexEvent)
                                              : sizeof(vst::VstEvent);
                // A negative byteSize would turn into a huge size_t, so it counts as 0 and `least`
                // decides.
                const std::size_t declared =
                    event->byteSize > 0 ? static_cast<std::size_t>(event->byteSize) : 0;
                // A declared size of 10000 copies 4096 bytes, and one of 0 copies `least`.
                const std::size_t size = std::min(std::max(declared, least), kMaxEventBytes);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
                out.bytes.assign(bytes, bytes + size);

                if (event->type == vst::kVstSysExType) {
                    vst::VstMidiSysexEvent sysex;
                    std::memcpy(&sysex, out.bytes.data(), sizeof sysex);
                    // The sign is tested before the cast to size_t. A dump over kMaxSysexBytes is
                    // left out whole, not cut, so `sysex` stays empty while `bytes` still has the
                    // record.
                    if (sysex.sysexDump != nullptr && sysex.dumpBytes > 0 &&
                        static_cast<std::size_t>(sysex.dumpBytes) <= kMaxSysexBytes) {
                        const auto* dump = reinterpret_cast<const std::uint8_t*>(sysex.sysexDump);
                        out.sysex.assign(dump, dump + sysex.dumpBytes);
                    }
                }
            }
        }
        // The copy is built before the lock is taken, which keeps the locked part to one
        // push_back.
        std::lock_guard<std::mutex> guard(eventsLock);
        eventLists.push_back(std::move(copy));
        return 1;
    } catch (...) {
        return 0;
    }
}

// --- Dispatcher -----------------------------------------------------------------

vst::VstIntPtr LoadedPlugin::dispatch(vst::VstInt32 opcode, vst::VstInt32 index,
                                      vst::VstIntPtr value, void* ptr, float opt) {
    if (aeffect == nullptr) return 0;
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

// The canary fill shows how far the plug-in wrote. For "Gain" with its NUL, extent is 5 and text
// has 4 characters; without the NUL, extent is 4, terminated is false and text is still "Gain". If
// nothing is written, extent is 0 and text is empty. A last written byte equal to the canary is
// not counted.
TextReply LoadedPlugin::text(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value) {
    std::vector<char> buffer(kTextBufferSize, static_cast<char>(kCanary));
    TextReply reply;
    reply.result = dispatch(opcode, index, value, buffer.data());

    for (std::size_t i = buffer.size(); i > 0; --i) {
        // Where char is signed, 0xA5 reads as -91 and would never equal the canary without the
        // cast.
        if (static_cast<unsigned char>(buffer[i - 1]) != kCanary) {
            reply.extent = i;
            break;
        }
    }
    const auto* nul = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    reply.terminated = nul != nullptr;
    const std::size_t length =
        reply.terminated ? static_cast<std::size_t>(nul - buffer.data()) : reply.extent;
    reply.text.assign(buffer.data(), length);
    return reply;
}

vst::VstIntPtr LoadedPlugin::canDo(const char* what) {
    if (what == nullptr) return dispatch(vst::effCanDo, 0, 0, nullptr);
    // The + 1 takes the terminating NUL along. The plug-in gets a writable pointer, so it is given
    // a copy and not the caller's text.
    std::vector<char> copy(what, what + std::strlen(what) + 1);
    return dispatch(vst::effCanDo, 0, 0, copy.data());
}

bool LoadedPlugin::setParameter(vst::VstInt32 index, float value) {
    if (aeffect == nullptr || aeffect->setParameter == nullptr) return false;
    aeffect->setParameter(aeffect, index, value);
    return true;
}

float LoadedPlugin::getParameter(vst::VstInt32 index) {
    if (aeffect == nullptr || aeffect->getParameter == nullptr) return 0.0f;
    return aeffect->getParameter(aeffect, index);
}

// The rate is stored first, so a plug-in that asks for it during effSetSampleRate gets the new
// one. With nothing open it is still kept, and answers the next instance's
// audioMasterGetSampleRate.
vst::VstIntPtr LoadedPlugin::setSampleRate(float rate) {
    currentSampleRate = rate;
    return dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
}

// Stored before the dispatch for the same reason as the rate. The frames travel in `value`, while
// the rate travels in `opt`.
vst::VstIntPtr LoadedPlugin::setBlockSize(vst::VstInt32 frames) {
    currentBlockSize = frames;
    return dispatch(vst::effSetBlockSize, 0, frames);
}

// The plug-in sets `data` to memory of its own, so the bytes are copied before any other call is
// made to it. Index 1 asks for the preset, 0 for the bank.
std::vector<std::uint8_t> LoadedPlugin::getChunk(bool preset) {
    void* data = nullptr;
    const vst::VstIntPtr size = dispatch(vst::effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The copy ends with this call, so the plug-in must take what it needs before it returns. An empty
// chunk is passed as null with size 0.
vst::VstIntPtr LoadedPlugin::setChunk(const std::vector<std::uint8_t>& bytes, bool preset) {
    std::vector<std::uint8_t> copy(bytes);
    return dispatch(vst::effSetChunk, preset ? 1 : 0, static_cast<vst::VstIntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

// Builds the variable-length list in a vector of words, which aligns it for pointers. Five events
// take kListHeaderWords + 5 words; one event still takes + 2, since constructing VstEvents writes
// both declared entries.
vst::VstIntPtr LoadedPlugin::sendEvents(const std::vector<const vst::VstEvent*>& events) {
    // Room for the header and at least the two declared pointer entries.
    std::vector<vst::VstIntPtr> storage(kListHeaderWords + std::max<std::size_t>(events.size(), 2), 0);
    auto* list = new (storage.data()) vst::VstEvents{};
    list->numEvents = static_cast<vst::VstInt32>(events.size());
    auto* base = reinterpret_cast<unsigned char*>(list);
    auto* slots = reinterpret_cast<vst::VstEvent**>(base + offsetof(vst::VstEvents, events));
    for (std::size_t i = 0; i < events.size(); ++i) {
        slots[i] = const_cast<vst::VstEvent*>(events[i]);
    }
    // This frees the list of the previous send, and the new one is in place before the plug-in
    // sees it.
    sentList = std::move(storage);  // the buffer moves, its address stays
    return dispatch(vst::effProcessEvents, 0, 0, list);
}

// The pointers lead into the heap buffer of `copy`. Moving the vector hands over that buffer
// without relocating the records, so the list in sentList stays valid after the return.
vst::VstIntPtr LoadedPlugin::sendMidi(const std::vector<vst::VstMidiEvent>& events) {
    std::vector<vst::VstMidiEvent> copy(events);
    std::vector<const vst::VstEvent*> pointers;
    pointers.reserve(copy.size());
    for (const vst::VstMidiEvent& event : copy) {
        pointers.push_back(reinterpret_cast<const vst::VstEvent*>(&event));
    }
    const vst::VstIntPtr result = sendEvents(pointers);
    sentMidi = std::move(copy);  // keeps the records sendEvents pointed at
    return result;
}

// Fields not set here are zero. The casts are needed because midiData holds char: status 0x90 is
// stored as the same bits.
vst::VstMidiEvent LoadedPlugin::midiEvent(vst::VstInt32 deltaFrames, std::uint8_t status,
                                          std::uint8_t data1, std::uint8_t data2) {
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = static_cast<vst::VstInt32>(sizeof(vst::VstMidiEvent));
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

// --- Audio ----------------------------------------------------------------------

bool LoadedPlugin::process(float** inputs, float** outputs, vst::VstInt32 frames) {
    if (aeffect == nullptr || aeffect->processReplacing == nullptr) return false;
    aeffect->processReplacing(aeffect, inputs, outputs, frames);
    return true;
}

bool LoadedPlugin::processBlock(std::vector<std::vector<float>>& io) {
    return processPlanar(io, io, true);
}

// `outputs` must be another object than `inputs`, as it is refilled before the inputs are
// processed.
bool LoadedPlugin::processBlock(const std::vector<std::vector<float>>& inputs,
                                std::vector<std::vector<float>>& outputs) {
    // The plug-in only reads its inputs; the pointer type is the interface's.
    return processPlanar(const_cast<std::vector<std::vector<float>>&>(inputs), outputs, false);
}

bool LoadedPlugin::processPlanar(std::vector<std::vector<float>>& inputs,
                                 std::vector<std::vector<float>>& outputs, bool inPlace) {
    // Negative counts are refused before the casts below would make them huge.
    if (aeffect == nullptr || aeffect->numInputs < 0 || aeffect->numOutputs < 0) return false;
    const auto numIn = static_cast<std::size_t>(aeffect->numInputs);
    const auto numOut = static_cast<std::size_t>(aeffect->numOutputs);

    std::size_t frames = 0;
    if (inPlace) {
        // A plug-in with 1 input and 2 outputs needs 2 channels here, as the same buffers serve
        // both sides. The length check then covers extra channels too.
        if (inputs.size() < std::max(numIn, numOut)) return false;
        frames = inputs.empty() ? 0 : inputs[0].size();
        if (!equalLengths(inputs, inputs.size(), frames)) return false;
    } else {
        if (inputs.size() != numIn) return false;
        // Without inputs the block length comes from the first output channel, so the caller sizes
        // it beforehand: one channel of 256 frames and numOut 2 give two channels of 256. With no
        // outputs either, the length is 0.
        frames = numIn > 0 ? inputs[0].size() : (outputs.empty() ? 0 : outputs[0].size());
        if (!equalLengths(inputs, numIn, frames)) return false;
        outputs.assign(numOut, std::vector<float>(frames, 0.0f));
    }
    // The frame count is passed on as a VstInt32.
    if (frames > static_cast<std::size_t>(INT32_MAX)) return false;

    std::vector<float*> in(numIn);
    std::vector<float*> out(numOut);
    for (std::size_t c = 0; c < numIn; ++c) in[c] = inputs[c].data();
    for (std::size_t c = 0; c < numOut; ++c) out[c] = outputs[c].data();
    return process(in.data(), out.data(), static_cast<vst::VstInt32>(frames));
}

// --- What the plug-in asked ---------------------------------------------------------

std::vector<HostCall> LoadedPlugin::calls() const {
    // callCount can exceed the capacity, but only the first callCapacity calls have a slot.
    const std::size_t count = std::min(callCount.load(), callCapacity);
    return std::vector<HostCall>(callSlots.get(), callSlots.get() + count);
}

std::size_t LoadedPlugin::countCalls(vst::VstInt32 opcode) const {
    const std::size_t count = std::min(callCount.load(), callCapacity);
    return static_cast<std::size_t>(std::count_if(
        callSlots.get(), callSlots.get() + count,
        [opcode](const HostCall& call) { return call.opcode == opcode; }));
}

std::size_t LoadedPlugin::droppedCalls() const {
    const std::size_t count = callCount.load();
    return count > callCapacity ? count - callCapacity : 0;
}

// The slots keep their old contents; readers stop at callCount, and record overwrites from slot 0
// again.
void LoadedPlugin::clearCalls() { callCount = 0; }

// Returns a copy made under the lock, so lists that arrive later do not change what the caller
// holds.
std::vector<ReceivedEventList> LoadedPlugin::receivedEvents() const {
    std::lock_guard<std::mutex> guard(eventsLock);
    return eventLists;
}

void LoadedPlugin::clearReceivedEvents() {
    std::lock_guard<std::mutex> guard(eventsLock);
    eventLists.clear();
}

}  // namespace host
