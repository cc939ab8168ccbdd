/*
 * Builds and reads LV2 atom event sequences in a flat buffer, and drives one LV2 plug-in through
 * its C descriptor. The open calls form a chain: a module yields a descriptor function, that
 * yields a descriptor, and that yields the instance which the port, run and state calls use.
 * Without an instance those calls do nothing or return false. State passes through a plain vector
 * of properties, handed to the plug-in as an opaque handle.
 */
#include "lv2_host.h"

#include <dlfcn.h>

#include <cstring>

namespace host {
namespace {

// Rounds up to a multiple of 8, the alignment of events in a sequence: 5 gives 12 & ~7 = 8, while
// 8 stays 8 and 0 stays 0.
constexpr std::uint32_t pad8(std::uint32_t size) { return (size + 7u) & ~7u; }

}  // namespace

// --- AtomSequence ---------------------------------------------------------------

AtomSequence::AtomSequence(std::size_t capacityBytes)
    : words((capacityBytes + sizeof(LV2_Atom) + 7) / 8, 0) {}

// Bytes behind the atom header. The constructor rounds up to whole words: 8192 asked for gives
// (8192 + 8 + 7) / 8 = 1025 words, or 8200 bytes, less the 8-byte header 8192.
std::uint32_t AtomSequence::capacity() const {
    return static_cast<std::uint32_t>(words.size() * 8 - sizeof(LV2_Atom));
}

// Must run before the first append(): a fresh buffer has atom.size 0, and the event would land on
// the body header.
void AtomSequence::clear(LV2_URID sequenceType) {
    LV2_Atom_Sequence* s = data();
    s->atom.type = sequenceType;
    s->atom.size = sizeof(LV2_Atom_Sequence_Body);
    s->body.unit = 0;
    s->body.pad = 0;
}

// append() finds no room after this until clear() resets the size.
void AtomSequence::prepareOutput() {
    LV2_Atom_Sequence* s = data();
    s->atom.type = 0;
    s->atom.size = capacity();
}

// Adds at the current end without sorting, so the caller supplies events in rising time order, as
// LV2 expects.
bool AtomSequence::append(std::int64_t frames, LV2_URID type, const void* body, std::uint32_t size) {
    LV2_Atom_Sequence* s = data();
    // A 3-byte body takes 16 bytes of event header plus pad8(3) = 8, so 24 in all, while body.size
    // still records 3.
    const std::uint32_t need = static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + pad8(size);
    if (s->atom.size + need > capacity()) return false;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&s->body);
    // atom.size counts from the start of the body, so it is also the offset of the next event;
    // after clear() the first one lands at 8.
    auto* event = reinterpret_cast<LV2_Atom_Event*>(bytes + s->atom.size);
    event->time.frames = frames;
    event->body.type = type;
    event->body.size = size;
    // Clears the padding too, so no older buffer contents remain between this body and the next
    // event.
    std::memset(event + 1, 0, pad8(size));
    std::memcpy(event + 1, body, size);
    s->atom.size += need;
    return true;
}

std::vector<AtomSequence::Event> AtomSequence::events() const {
    std::vector<Event> out;
    const LV2_Atom_Sequence* s = data();
    // The plug-in may have written atom.size, so the walk is capped at the real capacity.
    const std::uint32_t end = s->atom.size < capacity() ? s->atom.size : capacity();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&s->body);
    std::uint32_t at = sizeof(LV2_Atom_Sequence_Body);
    while (at + sizeof(LV2_Atom_Event) <= end) {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(bytes + at);
        // The loop condition guarantees at least 16 bytes here, so the unsigned subtraction cannot
        // wrap. A body running past the end stops the walk, and the events before it are kept.
        if (event->body.size > end - at - sizeof(LV2_Atom_Event)) break;
        const auto* body = reinterpret_cast<const std::uint8_t*>(event + 1);
        out.push_back({event->time.frames, event->body.type,
                       std::vector<std::uint8_t>(body, body + event->body.size)});
        at += static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + pad8(event->body.size);
    }
    return out;
}

// --- Lv2Plugin ------------------------------------------------------------------

Lv2Plugin::Lv2Plugin() {
    // The features hold pointers to this object and its members, so it must stay at one address.
    mapFeatureData.handle = this;
    mapFeatureData.map = &Lv2Plugin::mapCallback;
    unmapFeatureData.handle = this;
    unmapFeatureData.unmap = &Lv2Plugin::unmapCallback;
    mapFeature.URI = LV2_URID__map;
    mapFeature.data = &mapFeatureData;
    unmapFeature.URI = LV2_URID__unmap;
    unmapFeature.data = &unmapFeatureData;
}

Lv2Plugin::~Lv2Plugin() { close(); }

bool Lv2Plugin::open(const std::string& modulePath, const std::string& uri, double sampleRate, bool withMap) {
    close();
    lastError.clear();
    ::dlerror();
    void* lib = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        lastError = "dlopen failed for '" + modulePath + "': " + (why != nullptr ? why : "unknown error");
        return false;
    }
    void* symbol = ::dlsym(lib, "lv2_descriptor");
    if (symbol == nullptr) {
        ::dlclose(lib);
        lastError = "no lv2_descriptor in '" + modulePath + "'";
        return false;
    }
    // Set before openFunction(), so that instantiate() can pass the bundle path and close() can
    // unload the module on failure.
    library = lib;
    const std::size_t slash = modulePath.rfind('/');
    // "/a/x.lv2/x.so" gives "/a/x.lv2/"; a bare file name gives "./".
    bundle = slash == std::string::npos ? "./" : modulePath.substr(0, slash + 1);
    DescriptorFunction function = nullptr;
    static_assert(sizeof(function) == sizeof(symbol), "function pointer width");
    std::memcpy(&function, &symbol, sizeof(function));
    if (!openFunction(function, uri, sampleRate, withMap)) {
        const std::string why = lastError;
        close();
        lastError = why;
        return false;
    }
    return true;
}

bool Lv2Plugin::openFunction(DescriptorFunction function, const std::string& uri, double sampleRate,
                             bool withMap) {
    // The descriptor function ends its list with null, so indices are tried from 0 until then.
    for (std::uint32_t i = 0;; ++i) {
        const LV2_Descriptor* d = function(i);
        if (d == nullptr) break;
        if (d->URI != nullptr && uri == d->URI) return openDescriptor(d, sampleRate, withMap);
    }
    lastError = "no plug-in <" + uri + "> in the module";
    return false;
}

bool Lv2Plugin::openDescriptor(const LV2_Descriptor* descriptor, double sampleRate, bool withMap) {
    // Ends only the old instance. The library and bundle stay, because open() arrives here with
    // both already set for the new descriptor.
    if (instance != nullptr) {
        if (active && plugin->deactivate != nullptr) plugin->deactivate(instance);
        plugin->cleanup(instance);
        instance = nullptr;
        active = false;
    }
    if (bundle.empty()) bundle = "./";
    return instantiate(descriptor, sampleRate, withMap);
}

bool Lv2Plugin::instantiate(const LV2_Descriptor* descriptor, double sampleRate, bool withMap) {
    // The list is a member because saveState() and restoreState() pass it to the plug-in again.
    // Without withMap it holds just the null terminator.
    features.clear();
    if (withMap) {
        features.push_back(&mapFeature);
        features.push_back(&unmapFeature);
        features.insert(features.end(), extraFeatures.begin(), extraFeatures.end());
    }
    features.push_back(nullptr);
    plugin = descriptor;
    instance = descriptor->instantiate(descriptor, sampleRate, bundle.c_str(), features.data());
    if (instance == nullptr) {
        lastError = std::string("instantiate failed for <") + descriptor->URI + ">";
        plugin = nullptr;
        return false;
    }
    return true;
}

// The plug-in's code lives in the library, so deactivate and cleanup must come before dlclose. The
// URID tables are kept, so a URI has the same number after reopening.
void Lv2Plugin::close() {
    if (instance != nullptr) {
        if (active && plugin->deactivate != nullptr) plugin->deactivate(instance);
        plugin->cleanup(instance);
    }
    instance = nullptr;
    active = false;
    plugin = nullptr;
    if (library != nullptr) ::dlclose(library);
    library = nullptr;
    bundle.clear();
}

void Lv2Plugin::connect(std::uint32_t port, void* data) {
    if (instance != nullptr) plugin->connect_port(instance, port, data);
}

void Lv2Plugin::activate() {
    if (instance == nullptr || active) return;
    if (plugin->activate != nullptr) plugin->activate(instance);
    // Set even when the plug-in has no activate function, so that activate() and deactivate() stay
    // paired.
    active = true;
}

void Lv2Plugin::deactivate() {
    if (instance == nullptr || !active) return;
    if (plugin->deactivate != nullptr) plugin->deactivate(instance);
    active = false;
}

// Does not look at the active flag: calling activate() first is up to the caller.
void Lv2Plugin::run(std::uint32_t frames) {
    if (instance != nullptr) plugin->run(instance, frames);
}

const void* Lv2Plugin::extension(const char* uri) const {
    if (plugin == nullptr || plugin->extension_data == nullptr) return nullptr;
    return plugin->extension_data(uri);
}

namespace {

// Copies the bytes, so the plug-in's value need only last for this call.
LV2_State_Status storeProperty(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                               std::uint32_t type, std::uint32_t flags) {
    auto& properties = *static_cast<std::vector<StateProperty>*>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    properties.push_back({key, type, flags, std::vector<std::uint8_t>(bytes, bytes + size)});
    return LV2_STATE_SUCCESS;
}

// Returns the first entry with this key. The pointer leads into the caller's vector and holds only
// while that is unchanged.
const void* retrieveProperty(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) {
    const auto& properties = *static_cast<const std::vector<StateProperty>*>(handle);
    for (const StateProperty& p : properties) {
        if (p.key != key) continue;
        *size = p.value.size();
        *type = p.type;
        *flags = p.flags;
        return p.value.data();
    }
    return nullptr;
}

}  // namespace

bool Lv2Plugin::saveState(std::vector<StateProperty>& properties) {
    const auto* state = static_cast<const LV2_State_Interface*>(extension(LV2_STATE__interface));
    if (instance == nullptr || state == nullptr || state->save == nullptr) return false;
    // Cleared only once saving is possible; without a state interface the caller's list is left as
    // it was.
    properties.clear();
    return state->save(instance, &storeProperty, &properties, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                       features.data()) == LV2_STATE_SUCCESS;
}

bool Lv2Plugin::restoreState(const std::vector<StateProperty>& properties) {
    const auto* state = static_cast<const LV2_State_Interface*>(extension(LV2_STATE__interface));
    if (instance == nullptr || state == nullptr || state->restore == nullptr) return false;
    // The handle type is a non-const pointer, but retrieveProperty() only reads through it.
    auto* handle = const_cast<std::vector<StateProperty>*>(&properties);
    return state->restore(instance, &retrieveProperty, handle, 0, features.data()) == LV2_STATE_SUCCESS;
}

LV2_URID Lv2Plugin::map(const char* uri) {
    std::lock_guard<std::mutex> guard(uridLock);
    const auto found = urids.find(uri);
    if (found != urids.end()) return found->second;
    uris.emplace_back(uri);
    // Taken after the append, so the first URI gets 1 and sits at uris[0]. 0 is left to mean no
    // URID.
    const auto urid = static_cast<LV2_URID>(uris.size());
    urids.emplace(uri, urid);
    return urid;
}

const char* Lv2Plugin::unmap(LV2_URID urid) const {
    std::lock_guard<std::mutex> guard(uridLock);
    if (urid == 0 || urid > uris.size()) return nullptr;
    return uris[urid - 1].c_str();
}

// Answers a null URI with 0 here, because map() builds a std::string from its argument.
LV2_URID Lv2Plugin::mapCallback(LV2_URID_Map_Handle handle, const char* uri) {
    return uri != nullptr ? static_cast<Lv2Plugin*>(handle)->map(uri) : 0;
}

const char* Lv2Plugin::unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    return static_cast<Lv2Plugin*>(handle)->unmap(urid);
}

}  // namespace host
