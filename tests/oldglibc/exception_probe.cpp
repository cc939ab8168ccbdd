// exception_probe <throwing-module> <refusing-module>
// exception_probe --glibc
//
// Loads the two test modules and drives every path on which they throw and
// catch inside themselves: the refusing module's constructor (no instance),
// the throwing module's process (a silent block, then normal blocks again)
// and its parameterChanged (the value is stored). A module whose unwinder
// cannot find its own unwind tables ends the process in std::terminate
// instead. Prints one line per check; exits 0 when all pass.
// --glibc prints the version of the glibc the program runs on.
#include "vst_host.h"

#include <gnu/libc-version.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool passed, const std::string& what) {
    std::printf("%s %s\n", passed ? "ok:  " : "FAIL:", what.c_str());
    if (!passed) ++failures;
}

constexpr vst::VstInt32 kFrames = 64;
constexpr vst::VstInt32 kFail = 0;
constexpr vst::VstInt32 kRefuse = 1;

// One block through the plug-in: true when the outputs are silent, or the
// inputs when not `silent`.
bool blockGives(host::LoadedPlugin& plugin, bool silent) {
    std::vector<float> in[2];
    std::vector<float> out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].resize(kFrames);
        for (vst::VstInt32 s = 0; s < kFrames; ++s) in[c][s] = 0.25f + 0.01f * static_cast<float>(s + 100 * c);
        out[c].assign(kFrames, -1.0f);
    }
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    if (!plugin.process(inputs, outputs, kFrames)) return false;
    for (int c = 0; c < 2; ++c) {
        for (vst::VstInt32 s = 0; s < kFrames; ++s) {
            if (out[c][s] != (silent ? 0.0f : in[c][s])) return false;
        }
    }
    return true;
}

void probeRefusing(const std::string& path) {
    host::LoadedPlugin plugin;
    const bool opened = plugin.open(path);
    check(!opened && plugin.error().find("null AEffect") != std::string::npos,
          "a constructor that throws gives no instance (" + (opened ? "opened" : plugin.error()) + ")");
}

void probeThrowing(const std::string& path) {
    host::LoadedPlugin plugin;
    if (!plugin.open(path)) {
        check(false, "the throwing module opens: " + plugin.error());
        return;
    }
    plugin.setSampleRate(48000.0f);
    plugin.setBlockSize(kFrames);
    plugin.resume();
    check(blockGives(plugin, false), "a block passes through");
    plugin.setParameter(kFail, 1.0f);
    check(blockGives(plugin, true), "a block whose process throws comes out silent");
    check(blockGives(plugin, true), "and so does the next one");
    plugin.setParameter(kFail, 0.0f);
    check(blockGives(plugin, false), "blocks pass through again once process stops throwing");
    plugin.setParameter(kRefuse, 1.0f);
    check(plugin.getParameter(kRefuse) == 1.0f, "a parameter whose notification throws is stored");
    check(blockGives(plugin, false), "the instance still processes after that");
    plugin.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--glibc") == 0) {
        std::printf("%s\n", gnu_get_libc_version());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: exception_probe <throwing-module> <refusing-module> | --glibc\n");
        return 2;
    }
    std::printf("glibc %s\n", gnu_get_libc_version());
    probeRefusing(argv[2]);
    probeThrowing(argv[1]);
    // Both again: the second load of a module starts from a fresh mapping.
    probeRefusing(argv[2]);
    probeThrowing(argv[1]);
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
