// --list: the plug-in, its parameters and programs, as a table or as JSON.
#pragma once

#include "plugin_control.h"

#include <string>
#include <vector>

namespace render {

// `defaults`: the parameters' display texts before the options were applied.
void printList(PluginControl& plugin, const std::vector<std::string>& defaults);
// `defaultValues`: their normalized values then.
void printJsonList(PluginControl& plugin, const std::vector<std::string>& defaults,
                   const std::vector<float>& defaultValues);
// The display text of every parameter.
std::vector<std::string> displayTexts(PluginControl& plugin);

}  // namespace render
