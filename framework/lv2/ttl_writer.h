// The Turtle files of an LV2 bundle, written from a plug-in's own tables
// (descriptor, parameters, programs). The text depends on nothing but those
// tables and the names given, so every target writes the same bytes.
#pragma once

#include "plugin.h"

#include <string>

namespace mpc {
namespace lv2 {

struct BundleFiles {
    std::string module;       // the module's file name, e.g. "quarn-crush.so"
    std::string pluginFile;   // the plug-in's description, e.g. "quarn-crush.ttl"
    std::string presetsFile;  // "presets.ttl"
    // The plug-in class in the lv2: namespace ("DistortionPlugin"); empty
    // for the one of the descriptor's category.
    std::string pluginClass;
};

std::string manifestTtl(const Plugin& plugin, const BundleFiles& files);
std::string pluginTtl(const Plugin& plugin, const BundleFiles& files);
// Empty when the plug-in has no factory programs.
std::string presetsTtl(const Plugin& plugin);

}  // namespace lv2
}  // namespace mpc
