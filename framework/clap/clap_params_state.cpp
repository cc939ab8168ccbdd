// The params and state extensions: parameter info, values and texts as the
// core has them, and the core's state chunk through CLAP's streams.
#include "clap_instance.h"
#include "fp_bits.h"
#include "host_entry.h"
#include "text_copy.h"

#include <cstring>
#include <string>

namespace mpc::clapbind {
namespace {

using namespace clap;

// Longest state the binding reads; a longer stream is refused.
constexpr std::size_t kMaxStateBytes = std::size_t{16} << 20;
// A stream that makes no progress this many times in a row has failed.
constexpr int kMaxStalls = 64;

// Turns a host's parameter id into a core index and hands back the instance through the reference.
// The result is -1 for a null instance, so callers that test the index needn't test the instance
// as well.
std::int32_t indexOf(const clap_plugin_t* p, clap_id id, Instance*& instance) noexcept {
    instance = instanceOf(p);
    return instance != nullptr ? instance->plugin->findParameterByNumericId(id) : -1;
}

std::uint32_t paramsCount(const clap_plugin_t* p) noexcept {
    const Instance* instance = instanceOf(p);
    return instance != nullptr ? static_cast<std::uint32_t>(instance->plugin->numParameters()) : 0;
}

// The plain value the core stores for `plain`: what a host reads back after setting it.
float storedPlain(const ParamInfo& info, float plain) { return info.toPlain(info.toNormalized(plain)); }

// Takes a position in the list, unlike the value and text calls below, which take the id that this
// one reports.
bool paramsGetInfo(const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* out) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || out == nullptr) return false;
    const Plugin& plugin = *instance->plugin;
    const auto i = static_cast<std::int32_t>(index);
    // The index is checked in its signed form, before parameterInfo uses it.
    if (!plugin.validParameter(i)) return false;
    const ParamInfo& info = plugin.parameterInfo(i);
    std::memset(out, 0, sizeof *out);
    out->id = plugin.parameterNumericId(i);
    std::uint32_t flags = info.automatable ? kParamIsAutomatable : 0;
    if (info.type != ParamType::Float) flags |= kParamIsStepped;
    // Choice isn't Float, so it already has the stepped flag; the enum flag comes on top of it.
    if (info.type == ParamType::Choice) flags |= kParamIsEnum;
    out->flags = flags;
    out->cookie = nullptr;
    copyText(out->name, info.name.c_str(), kNameSize - 1);
    out->module[0] = '\0';
    // A range declared from 1 down to 0 goes out as min 0 and max 1, because hosts expect min not
    // to exceed max.
    const bool reversed = info.maxValue < info.minValue;
    out->min_value = reversed ? info.maxValue : info.minValue;
    out->max_value = reversed ? info.minValue : info.maxValue;
    try {
        // The round trip through the normalized value can throw, hence the guard; the host then
        // gets false and must not use the record.
        out->default_value = storedPlain(info, info.defaultValue);
    } catch (...) {
        return false;
    }
    return true;
}

bool paramsGetValue(const clap_plugin_t* p, clap_id id, double* out) noexcept {
    Instance* instance = nullptr;
    const std::int32_t index = indexOf(p, id, instance);
    if (index < 0 || out == nullptr) return false;
    *out = instance->plugin->parameterPlainValue(index);
    return true;
}

bool paramsValueToText(const clap_plugin_t* p, clap_id id, double value, char* buffer,
                       std::uint32_t capacity) noexcept {
    Instance* instance = nullptr;
    const std::int32_t index = indexOf(p, id, instance);
    // NaN has no text, and a capacity of 0 would make capacity - 1 wrap around to a huge length.
    if (index < 0 || buffer == nullptr || capacity == 0 || isNaN(value)) return false;
    try {
        // The text VST 2.4 displays once the parameter holds this value.
        Plugin& plugin = *instance->plugin;
        // The host's double is narrowed and taken through the stored form first, so the text
        // matches the value the parameter would really hold, such as the nearest step of a stepped
        // one.
        const float plain = storedPlain(plugin.parameterInfo(index), narrowToFloat(value));
        copyText(buffer, plugin.parameterText(index, plain).c_str(), capacity - 1);
        return true;
    } catch (...) {
        return false;
    }
}

bool paramsTextToValue(const clap_plugin_t* p, clap_id id, const char* text, double* out) noexcept {
    Instance* instance = nullptr;
    const std::int32_t index = indexOf(p, id, instance);
    if (index < 0 || text == nullptr || out == nullptr) return false;
    // The parse of VST 2.4 text entry, without setting anything.
    float plain = 0.0f;
    if (!instance->plugin->parseParameterText(index, text, plain)) return false;
    *out = static_cast<double>(plain);
    return true;
}

// Writes the core's chunk to the host's stream in as many pieces as the host takes. A failure part
// way returns false with some bytes already written.
bool stateSave(const clap_plugin_t* p, const clap_ostream_t* stream) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || stream == nullptr || stream->write == nullptr) return false;
    try {
        const std::vector<std::uint8_t>& chunk = instance->plugin->saveState();
        std::size_t done = 0;
        int stalls = 0;
        while (done < chunk.size()) {
            // The remaining length is offered each time and the stream may take less: with 10000
            // bytes and a stream that takes 4096 at once, the calls offer 10000, 5904 and 1808.
            const std::uint64_t left = chunk.size() - done;
            const std::int64_t written = stream->write(stream, chunk.data() + done, left);
            // A count above what was offered would push done past the end and make the next
            // subtraction wrap, so it counts as a failure like a negative one.
            if (written < 0 || static_cast<std::uint64_t>(written) > left) return false;
            if (written == 0) {
                // Writing 0 bytes isn't an error at once, but the limit keeps a stuck stream from
                // looping here forever.
                if (++stalls >= kMaxStalls) return false;
                continue;
            }
            // Only stalls in a row count, so a slow stream that keeps moving is never cut off.
            stalls = 0;
            done += static_cast<std::size_t>(written);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Collects the whole stream before the core sees any of it, so a read error or an oversized stream
// leaves the plug-in's state as it was.
bool stateLoad(const clap_plugin_t* p, const clap_istream_t* stream) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || stream == nullptr || stream->read == nullptr) return false;
    try {
        // The buffer belongs to the instance and clear keeps its capacity, so later loads can
        // reuse the memory. It also means two loads on one instance must not overlap.
        std::vector<std::uint8_t>& bytes = instance->loadBuffer;
        bytes.clear();
        std::uint8_t piece[4096];
        for (;;) {
            const std::int64_t got = stream->read(stream, piece, sizeof piece);
            // Checked before the insert below, which would otherwise read beyond piece.
            if (got < 0 || static_cast<std::uint64_t>(got) > sizeof piece) return false;
            if (got == 0) break;  // end of stream
            // Tested before the bytes are added, so the buffer never grows past the limit; a state
            // of exactly 16777216 bytes still passes.
            if (bytes.size() + static_cast<std::size_t>(got) > kMaxStateBytes) return false;
            bytes.insert(bytes.end(), piece, piece + got);
        }
        // The core checks the whole chunk before it applies anything.
        return instance->plugin->loadState(bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
}

}  // namespace

const clap_plugin_params_t kParamsExtension = {hostEntry<&paramsCount>,       hostEntry<&paramsGetInfo>,
                                               hostEntry<&paramsGetValue>,    hostEntry<&paramsValueToText>,
                                               hostEntry<&paramsTextToValue>, hostEntry<&flushParams>};

// The order follows the CLAP struct: save, then load.
const clap_plugin_state_t kStateExtension = {hostEntry<&stateSave>, hostEntry<&stateLoad>};

}  // namespace mpc::clapbind
