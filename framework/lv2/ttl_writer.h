// The Turtle files of an LV2 bundle, written from a plug-in's own tables
// (descriptor, parameters, programs). The text depends on nothing but those
// tables and the names given, so every target writes the same bytes.
#pragma once

#include "plugin.h"

#include <cstdint>
#include <string>

namespace mpc {
namespace lv2 {

struct BundleFiles {
    std::string module;       // the module's file name, e.g. "quarn-crush.so"
    std::string pluginFile;   // the plug-in's description, e.g. "quarn-crush.ttl"
    std::string presetsFile;  // "presets.ttl"
};

// The plug-in's version as LV2 versions resources: a release has an even,
// non-zero minor version and an even micro version. major.minor.micro is
// minor 2 * (100 * major + minor), micro 2 * micro (1.0.0 is 200.0, 1.2.3
// is 204.6), increasing with the version while minor stays below 100.
struct Lv2Version {
    std::int32_t minor;
    std::int32_t micro;
};
Lv2Version lv2Version(const PluginVersion& version);

std::string manifestTtl(const Plugin& plugin, const BundleFiles& files);
std::string pluginTtl(const Plugin& plugin);
// Empty when the plug-in has no factory programs.
std::string presetsTtl(const Plugin& plugin);

}  // namespace lv2
}  // namespace mpc
