// Where crush-render finds the plug-in: --plugin as given when it names a
// file, else searched as hosts search (the current folder, then VST_PATH or
// LXVST_PATH, else ~/.vst, /usr/local/lib/vst, /usr/lib/vst); without
// --plugin, the module next to crush-render, in ../lib/vst, or in those
// folders.
#pragma once

#include "options.h"

#include <string>

namespace render {

// Throws RenderError naming the folders searched when there is none.
std::string pluginPath(const Options& options);

}  // namespace render
