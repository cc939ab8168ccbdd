// The params extension: parameter info, values and texts as the core has
// them, and PARAM_VALUE events, applied in process (clap_process.cpp) and
// in flush.
#include "clap_instance.h"
#include "fp_bits.h"
#include "host_entry.h"
#include "text_copy.h"

#include <cstring>
#include <string>

namespace mpc::clapbind {
namespace {

using namespace clap;

// Gives both the index and the instance. A null instance yields -1, so callers that have checked
// for index < 0 may use the instance without a null test of their own.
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

bool paramsGetInfo(const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* out) noexcept {
    const Instance* instance = instanceOf(p);
    if (instance == nullptr || out == nullptr) return false;
    const Plugin& plugin = *instance->plugin;
    // An index beyond the int32 range turns negative here, 4294967295 becoming -1, and is left to
    // validParameter to turn down.
    const auto i = static_cast<std::int32_t>(index);
    if (!plugin.validParameter(i)) return false;
    const ParamInfo& info = plugin.parameterInfo(i);
    // Clears the whole record first, so the bytes behind the name's terminator reach the host as
    // zeros and not as old memory.
    std::memset(out, 0, sizeof *out);
    out->id = plugin.parameterNumericId(i);
    std::uint32_t flags = info.automatable ? kParamIsAutomatable : 0;
    // A Choice parameter gets both flags, stepped and enum; other types that are not Float get
    // stepped alone.
    if (info.type != ParamType::Float) flags |= kParamIsStepped;
    if (info.type == ParamType::Choice) flags |= kParamIsEnum;
    out->flags = flags;
    out->cookie = nullptr;
    copyText(out->name, info.name.c_str(), kNameSize - 1);
    out->module[0] = '\0';
    // A parameter may run downwards, say from 10 to 0. The host is told 0 to 10, since it expects
    // the minimum below the maximum; plain values keep their meaning, so no value needs
    // converting.
    const bool reversed = info.maxValue < info.minValue;
    out->min_value = reversed ? info.maxValue : info.minValue;
    out->max_value = reversed ? info.minValue : info.maxValue;
    try {
        // The default takes the same round trip through the normalized value as a value that is
        // set, so that rounding does not make the two differ when the host compares them.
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
    // Zero capacity has to be refused here: capacity - 1 below would wrap to 4294967295 and lift
    // the bound on the copy. With a capacity of 8, at most 7 characters and the terminator are
    // written.
    if (index < 0 || buffer == nullptr || capacity == 0 || isNaN(value)) return false;
    try {
        // The text VST 2.4 displays once the parameter holds this value.
        Plugin& plugin = *instance->plugin;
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
    // On text that does not parse, the host's output is left untouched.
    if (!instance->plugin->parseParameterText(index, text, plain)) return false;
    *out = static_cast<double>(plain);
    return true;
}

// Applies the events in list order and ignores their times, as there is no block to place them in;
// of two values for one parameter the later one stands. Events that are not parameter values are
// skipped, and nothing is written to the output list.
void flushParams(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*) noexcept {
    Instance* instance = instanceOf(p);
    if (instance == nullptr || in == nullptr || in->size == nullptr || in->get == nullptr) return;
    const std::uint32_t count = in->size(in);
    for (std::uint32_t i = 0; i < count; ++i) applyParamEvent(*instance->plugin, in->get(in, i));
}

}  // namespace

bool applyParamEvent(Plugin& plugin, const clap_event_header_t* header) noexcept {
    // The null test must come first, and the size test before the cast below: a shorter event
    // would be read past its end. A larger size is accepted, and the extra bytes are not looked
    // at.
    if (header == nullptr || header->space_id != kCoreEventSpaceId || header->type != kEventParamValue ||
        header->size < sizeof(clap_event_param_value_t)) {
        return false;
    }
    return applyParamValue(plugin, *reinterpret_cast<const clap_event_param_value_t*>(header));
}

// Called directly by the block run, which has already checked space, type and size. An unknown id
// or a NaN value leaves the parameter as it was and returns false.
bool applyParamValue(Plugin& plugin, const clap_event_param_value_t& event) noexcept {
    const std::int32_t index = plugin.findParameterByNumericId(event.param_id);
    if (index < 0 || isNaN(event.value)) return false;
    try {
        // Flush and process both get here under hostEntry, so the plug-in's floating-point
        // environment is already in force.
        return plugin.setParameterPlainInEntry(index, narrowToFloat(event.value));
    } catch (...) {
        return true;  // the effect's parameterChanged failed; the value is stored
    }
}

// The slots are filled by position and must keep the order of the CLAP record: count, get_info,
// get_value, value_to_text, text_to_value, flush.
const clap_plugin_params_t kParamsExtension = {hostEntry<&paramsCount>,       hostEntry<&paramsGetInfo>,
                                               hostEntry<&paramsGetValue>,    hostEntry<&paramsValueToText>,
                                               hostEntry<&paramsTextToValue>, hostEntry<&flushParams>};

}  // namespace mpc::clapbind
