// Loading modules with dlopen: the host library's explanation when a file is
// no plug-in, and a plug-in module whose effect throws inside the library.
#include "throwing_effect.h"
#include "bits.h"
#include "fp_environment.h"
#include "signals.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using host::LoadedPlugin;
using testsupport::sameBits;

std::string envPath(const char* name) {
    const char* path = std::getenv(name);
    // An unset variable gives an empty string, because building a std::string from a null pointer
    // is undefined.
    return path != nullptr ? path : "";
}

TEST(LoadFailures, AreExplained) {
    const std::string notALibrary = ::testing::TempDir() + "vst2_not_a_library.so";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is opened as a library.
    std::ofstream(notALibrary) << "not an ELF file\n";
    struct Row {
        std::string path;
        const char* reason;
    };
    // One row for each stage at which loading can stop: no file at the path, a file the dynamic
    // loader rejects, and a library that loads but lacks the entry point.
    const Row table[] = {
        {envPath("CRUSH_PLUGIN") + ".missing", "not found"},
        {notALibrary, "dlopen failed"},
        {envPath("NOT_A_PLUGIN"), "no VSTPluginMain"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.path);
        LoadedPlugin plugin;
        EXPECT_FALSE(plugin.open(row.path));
        EXPECT_FALSE(plugin.isOpen());
        EXPECT_EQ(plugin.effect(), nullptr);
        // Looks for the reason anywhere in the message, which leaves room for other details around
        // it.
        EXPECT_NE(plugin.error().find(row.reason), std::string::npos) << plugin.error();
    }
    std::remove(notALibrary.c_str());
}

// The test module's parameters (tests/support/throwing_effect.h).
constexpr vst::VstInt32 kFail = testsupport::ThrowingEffect::kFail;
constexpr vst::VstInt32 kGain = testsupport::ThrowingEffect::kGain;

// Sets the host thread's rounding mode for a scope, so that a register the
// plug-in leaves changed shows.
class HostRounding {
public:
    explicit HostRounding(int mode) { std::fesetround(mode); }
    // Goes back to rounding to nearest, not to the mode found on entry, so these scopes must not
    // be nested.
    ~HostRounding() { std::fesetround(FE_TONEAREST); }
    // A copy would reset the rounding mode when it is destroyed, while the first object's scope is
    // still running.
    HostRounding(const HostRounding&) = delete;
    HostRounding& operator=(const HostRounding&) = delete;
};

class ThrowingModule : public ::testing::Test {
protected:
    // Each test loads the module for itself. If the open fails, GoogleTest skips the test body, so
    // the tests can use the plug-in without checking it again.
    void SetUp() override { ASSERT_TRUE(plugin.open(envPath("THROWING_PLUGIN"))) << plugin.error(); }

    LoadedPlugin plugin;
};

TEST_F(ThrowingModule, FailingBlocksAreSilentAndTheInstanceRecovers) {
    const testsupport::Stereo input = testsupport::noiseBlock(64, 21);
    const std::vector<float> silence(64, 0.0f);
    plugin.resume();
    ASSERT_TRUE(plugin.setParameter(kFail, 1.0f));
    {
        // The module switches to FE_UPWARD before it throws. The host uses a third mode, neither
        // that nor the default, so both a leaked mode and a reset to nearest would change the
        // register.
        const HostRounding rounding(FE_TOWARDZERO);
        const mpc::ScopedFpEnvironment::Word hostRegister = mpc::ScopedFpEnvironment::read();

        std::vector<std::vector<float>> in = {input.ch[0], input.ch[1]};
        // Filled with 7 so that outputs left untouched are noticed. The effect itself writes 1.0e6
        // before it throws, so silence can only come from clearing the buffers afterwards.
        std::vector<std::vector<float>> out(2, std::vector<float>(64, 7.0f));
        float* inputs[2] = {in[0].data(), in[1].data()};
        float* outputs[2] = {out[0].data(), out[1].data()};
        ASSERT_TRUE(plugin.process(inputs, outputs, 64));
        EXPECT_EQ(mpc::ScopedFpEnvironment::read(), hostRegister) << "distinct outputs";
        EXPECT_TRUE(sameBits(out[0], silence));
        EXPECT_TRUE(sameBits(out[1], silence));
        EXPECT_TRUE(sameBits(in[0], input.ch[0]) && sameBits(in[1], input.ch[1])) << "inputs are the host's";

        // Now input and output share their buffers, and clearing the output has to overwrite the
        // input as well.
        std::vector<std::vector<float>> io = {input.ch[0], input.ch[1]};
        ASSERT_TRUE(plugin.processBlock(io));
        EXPECT_EQ(mpc::ScopedFpEnvironment::read(), hostRegister) << "in place";
        EXPECT_TRUE(sameBits(io[0], silence));
        EXPECT_TRUE(sameBits(io[1], silence));
    }

    // The same instance passes its input through again.
    ASSERT_TRUE(plugin.setParameter(kFail, 0.0f));
    // Gain is still at its default of 1, so a recovered instance returns the input bit for bit.
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(plugin.processBlock({input.ch[0], input.ch[1]}, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(sameBits(out[0], input.ch[0]));
    EXPECT_TRUE(sameBits(out[1], input.ch[1]));
    EXPECT_EQ(plugin.effectName().text, "Throwing Effect");
}

TEST_F(ThrowingModule, FailingTextAnswersZeroAndWritesNothing) {
    // The second round shows that a failed call leaves the later ones working.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const host::TextReply failed = plugin.paramDisplay(kFail);
        EXPECT_EQ(failed.result, 0);
        EXPECT_EQ(failed.extent, 0u) << "nothing may be written";

        EXPECT_EQ(plugin.paramName(kFail).text, "Fail");
        // The module's formatParameter returns false for gain, so this text comes from the
        // framework.
        EXPECT_EQ(plugin.paramDisplay(kGain).text, "1.00");
    }
    plugin.setParameter(kGain, 0.25f);
    // The host value is normalised: 0.25 of the range up to 2 is a plain value of 0.50.
    EXPECT_EQ(plugin.paramDisplay(kGain).text, "0.50");
}

}  // namespace
