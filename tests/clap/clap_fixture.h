// Shared pieces of the CLAP tests: the built modules, the crusher opened as
// VST 2.4 and as CLAP with the same settings, and block-wise rendering.
#pragma once

#include "clap_binding.h"
#include "clap_host.h"
#include "in_process.h"
#include "quarn_crush.h"
#include "signals.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace clap_tests {

using testsupport::Stereo;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxBlock = 1024;
constexpr int kNumParams = 4;
using Plain = std::array<float, kNumParams>;

// A path the build passes in the environment; empty (and a failure) without it.
inline std::string pathFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set";
        return std::string();
    }
    return value;
}

// The crusher's declarations, for plain/normalized conversions and ids.
inline const quarn::QUARNCrush& model() {
    static const quarn::QUARNCrush crush;
    return crush;
}

inline clap::clap_id idOf(int index) { return model().parameterNumericId(index); }

inline float normalizedOf(int index, float plain) { return model().parameterInfo(index).toNormalized(plain); }

inline ::testing::AssertionResult openVst(host::LoadedPlugin& vst) {
    if (!vst.open(pathFromEnv("CRUSH_VST"))) return ::testing::AssertionFailure() << vst.error();
    vst.setSampleRate(static_cast<float>(kRate));
    vst.setBlockSize(static_cast<vst::VstInt32>(kMaxBlock));
    vst.resume();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult openClap(host::ClapPlugin& plugin, const char* env = "CRUSH_CLAP") {
    if (!plugin.open(pathFromEnv(env))) return ::testing::AssertionFailure() << plugin.error();
    if (!plugin.activate(kRate, 1, kMaxBlock)) return ::testing::AssertionFailure() << "activate refused";
    if (!plugin.startProcessing()) return ::testing::AssertionFailure() << "start_processing refused";
    return ::testing::AssertionSuccess();
}

inline void setVst(host::LoadedPlugin& vst, const Plain& plain) {
    for (int i = 0; i < kNumParams; ++i) vst.setParameter(i, normalizedOf(i, plain[static_cast<std::size_t>(i)]));
}

// Sets every parameter through params.flush, as a host does outside processing.
inline void setClap(host::ClapPlugin& plugin, const Plain& plain) {
    host::EventQueue events;
    for (int i = 0; i < kNumParams; ++i) {
        events.push(host::EventQueue::paramValue(0, idOf(i), plain[static_cast<std::size_t>(i)]));
    }
    plugin.flush(events);
}

// Test effect E opened in process through the binding's Module, as a module
// built from E would export it.
template <class E>
struct InProcessModule {
    static mpc::clapbind::Module& module() {
        static mpc::clapbind::Module m(testsupport::factoryOf<E>());
        return m;
    }
    static const clap::clap_plugin_entry_t* entry() {
        static const clap::clap_plugin_entry_t record = {
            clap::kVersion, [](const char* path) { return module().init(path); }, [] { module().deinit(); },
            [](const char* id) { return module().getFactory(id); }};
        return &record;
    }
};

// Block sizes that vary, so that block boundaries fall everywhere.
inline const std::vector<std::size_t>& blockPattern() {
    static const std::vector<std::size_t> sizes = {256, 1, 31, 500, 64, 1024, 7, 129};
    return sizes;
}

inline std::vector<std::vector<float>> channelsOf(const Stereo& s) { return {s.ch[0], s.ch[1]}; }

inline Stereo stereoOf(const std::vector<std::vector<float>>& c) {
    Stereo s;
    s.ch[0] = c[0];
    s.ch[1] = c[1];
    return s;
}

inline Stereo renderVst(host::LoadedPlugin& vst, const Stereo& input) {
    Stereo out;
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < input.frames(); ++k) {
        const std::size_t n = std::min(blockPattern()[k % blockPattern().size()], input.frames() - pos);
        std::vector<std::vector<float>> outputs;
        vst.processBlock(channelsOf(testsupport::slice(input, pos, n)), outputs);
        testsupport::append(out, stereoOf(outputs));
        pos += n;
    }
    return out;
}

inline Stereo renderClap(host::ClapPlugin& plugin, const Stereo& input) {
    Stereo out;
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < input.frames(); ++k) {
        const std::size_t n = std::min(blockPattern()[k % blockPattern().size()], input.frames() - pos);
        std::vector<std::vector<float>> outputs(2);
        EXPECT_EQ(plugin.process(channelsOf(testsupport::slice(input, pos, n)), outputs), clap::kProcessContinue);
        testsupport::append(out, stereoOf(outputs));
        pos += n;
    }
    return out;
}

}  // namespace clap_tests
