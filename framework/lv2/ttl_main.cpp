// Writes the Turtle files of a plug-in's LV2 bundle, at build time:
//     <generator> <bundle folder> <module file> <plug-in file> [<lv2 class>]
// The plug-in is the one of mpc::pluginFactory() linked into the generator.
#include "plugin_factory.h"
#include "ttl_writer.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIR MODULE_FILE PLUGIN_TTL\n", argv[0]);
        return 2;
    }
    try {
        const std::string dir = argv[1];
        mpc::lv2::BundleFiles files;
        files.module = argv[2];
        files.pluginFile = argv[3];
        files.presetsFile = "presets.ttl";

        const std::unique_ptr<mpc::Plugin> plugin = mpc::pluginFactory().make();
        const std::string presets = mpc::lv2::presetsTtl(*plugin);
        bool ok = writeFile(dir + "/manifest.ttl", mpc::lv2::manifestTtl(*plugin, files)) &&
                  writeFile(dir + "/" + files.pluginFile, mpc::lv2::pluginTtl(*plugin));
        // Always written, so the build has a fixed set of outputs; empty without programs.
        ok = ok && writeFile(dir + "/" + files.presetsFile, presets);
        if (!ok) {
            std::fprintf(stderr, "%s: cannot write the bundle files into %s\n", argv[0], dir.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
