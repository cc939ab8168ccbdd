// The state interface: the effect's own state bytes as one atom:Chunk
// property (parameters travel as control ports).
#include "host_entry.h"
#include "lv2_instance.h"

#include <cstdint>
#include <limits>

namespace mpc {
namespace lv2 {
namespace {

// The effect is asked for its bytes before the URID check, so one without state of its own saves
// successfully even when the host mapped no URIDs.
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           std::uint32_t, const LV2_Feature* const*) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    if (store == nullptr) return LV2_STATE_ERR_UNKNOWN;
    try {
        std::vector<std::uint8_t> bytes;
        instance.plugin->saveExtraState(bytes);
        // LV2 requires stored values to be larger than zero bytes, so empty state leaves the
        // property out, and restoreState later accepts its absence.
        if (bytes.empty()) return LV2_STATE_SUCCESS;
        if (!instance.mapped) return LV2_STATE_ERR_NO_FEATURE;
        // The two flags promise that the bytes can be copied plainly and read on another
        // architecture, so saveExtraState must write neither pointers nor native byte order.
        return store(state, instance.urids.extraState, bytes.data(), bytes.size(), instance.urids.atomChunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        // An exception leaving this noexcept function would end the host process.
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              std::uint32_t, const LV2_Feature* const*) noexcept {
    auto& instance = *static_cast<Instance*>(handle);
    if (retrieve == nullptr) return LV2_STATE_ERR_UNKNOWN;
    if (!instance.mapped) return LV2_STATE_SUCCESS;  // nothing can have been stored
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* data = retrieve(state, instance.urids.extraState, &size, &type, &flags);
    if (data == nullptr) return LV2_STATE_SUCCESS;
    // loadExtraState takes a 32-bit size; without this limit the cast below would cut a larger one
    // short.
    if (type != instance.urids.atomChunk || size > std::numeric_limits<std::uint32_t>::max()) {
        return LV2_STATE_ERR_BAD_TYPE;
    }
    try {
        instance.plugin->loadExtraState(static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(size));
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace

const LV2_State_Interface kStateInterface = {hostEntry<&saveState>, hostEntry<&restoreState>};

}  // namespace lv2
}  // namespace mpc
