// Factory programs: declared by parameter id, selected by number.
#include "plugin.h"

#include <algorithm>
#include <string>

namespace mpc {

// A program is kept as pairs of parameter index and plain value, so ids are looked up once, when
// the program is declared, and switching needs no string search. An unknown id throws before
// presets_ is touched. setProgram sends the chosen list through setParameterPlain and then
// requests a reset.
void Plugin::addPreset(const char* name, std::initializer_list<PresetValue> values) {
    Preset preset;
    preset.name = name;
    preset.values.reserve(values.size());
    for (const PresetValue& value : values) {
        const std::int32_t index = findParameter(value.id);
        if (index < 0) {
            throw DeclarationError("program '" + preset.name + "' names unknown parameter '" +
                                   std::string(value.id) + "'");
        }
        preset.values.push_back({index, value.value});
    }
    // Applied in parameter order; a parameter named twice gets the later value.
    std::stable_sort(preset.values.begin(), preset.values.end(),
                     [](const Preset::Value& a, const Preset::Value& b) { return a.index < b.index; });
    presets_.push_back(std::move(preset));
}

void Plugin::setProgram(std::int32_t index) {
    if (index < 0 || index >= numPrograms()) return;
    currentProgram_.store(index, std::memory_order_relaxed);
    for (const Preset::Value& value : presets_[static_cast<std::size_t>(index)].values) {
        setParameterPlain(value.index, value.plain);  // refuses NaN
    }
    // Set after the values, with release order: whoever takes the flag with acquire order also
    // sees this program's values.
    pending_.fetch_or(kReset, std::memory_order_release);
}

const char* Plugin::programName(std::int32_t index) const noexcept {
    if (presets_.empty()) return index == 0 ? "Default" : nullptr;
    if (index < 0 || index >= numPrograms()) return nullptr;
    // Points into the stored string, so a later addPreset may invalidate it.
    return presets_[static_cast<std::size_t>(index)].name.c_str();
}

}  // namespace mpc
