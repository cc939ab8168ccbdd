// The LV2 module's only exported symbol.
#include "host_entry.h"
#include "lv2_binding.h"

#include <cstdint>

namespace {

const mpc::lv2::Binding* moduleBinding() noexcept {
    try {
        static const mpc::lv2::Binding binding(mpc::pluginFactory());
        return &binding;
    } catch (...) {
        return nullptr;  // out of memory: the next call tries again
    }
}

const LV2_Descriptor* descriptorAt(std::uint32_t index) noexcept {
    if (index != 0) return nullptr;
    const mpc::lv2::Binding* binding = moduleBinding();
    return binding != nullptr ? binding->descriptor() : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return mpc::hostEntry<&descriptorAt>(index);
}
