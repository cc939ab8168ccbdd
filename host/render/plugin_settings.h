// The plug-in's settings from the command line: a state or preset file
// loaded, --program and --set applied, states and presets saved, and the
// settings mode (--list, --save-state, --save-preset without rendering).
#pragma once

#include "options.h"
#include "pending_file.h"
#include "plugin_control.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace render {

// What --save-state and --save-preset will write, taken before rendering.
struct SavedSettings {
    std::vector<std::uint8_t> state, preset;
};

// Applies the options' state, preset, program and values; true when values
// were changed after a program or preset was chosen (the preset is edited).
bool applySettings(PluginControl& plugin, const Options& options);
SavedSettings saveSettings(PluginControl& plugin, const Options& options, bool edited);
// Throws when a file to save cannot be written or two name the same file.
void checkSaveTargets(const Options& options);
// Adds the files to save to `files`, written but not yet in place.
void commitSaved(const Options& options, const SavedSettings& saved,
                 std::vector<std::unique_ptr<PendingFile>>& files);
// The current value of every parameter, normalized.
std::vector<float> parameterValues(PluginControl& plugin);
// The settings mode.
void runSettings(const Options& options);

}  // namespace render
