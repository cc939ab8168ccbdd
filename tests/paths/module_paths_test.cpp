// The built plug-in module, with the signal path it chose for this processor
// by itself, gives the bits of the portable path in this process.
#include "crush_kernel_paths.h"
#include "crush_script.h"
#include "vst_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Adapts the loaded plug-in to the interface that pathtest::render drives, so the module and the
// in-process code run the same script. It holds the plug-in by reference, so the plug-in must
// outlive it.
class Module : public pathtest::Target {
public:
    explicit Module(host::LoadedPlugin& plugin) : plugin(plugin) {}
    void selectProgram(int program) override { plugin.dispatch(vst::effSetProgram, 0, program); }
    void setNormalized(int param, float value) override { plugin.setParameter(param, value); }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        plugin.process(inputs, outputs, frames);
    }

private:
    host::LoadedPlugin& plugin;
};

TEST(ModulePath, GivesThePortableBits) {
    const char* path = std::getenv("CRUSH_PLUGIN");
    ASSERT_NE(path, nullptr) << "CRUSH_PLUGIN names the plug-in module";
    host::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.open(path)) << plugin.error();
    plugin.setSampleRate(44100.0f);
    plugin.setBlockSize(4096);
    plugin.resume();
    Module module(plugin);
    const std::vector<std::uint32_t> got = pathtest::render(module);
    plugin.close();

    // Selected after the module has rendered and before the in-process render starts. A failed
    // selection stops the test, since the comparison would then not be against the portable path.
    ASSERT_TRUE(quarn::setKernelPathForTesting(quarn::KernelPath::Portable));
    pathtest::InProcess portable;
    const std::vector<std::uint32_t> expected = pathtest::render(portable);
    ASSERT_EQ(got.size(), expected.size());
    // Walks to the first mismatch, or to the end when the vectors agree. Samples alternate between
    // two channels, so index 7 is reported as sample 3, channel 1.
    std::size_t first = 0;
    while (first < got.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first different sample: " << first / 2 << ", channel "
                                 << first % 2;
}

}  // namespace
