// Main-thread slots while the audio thread processes: CLAP allows params
// get_value and texts, state save and load, preset load and the
// remote-control pages to run during process.
#include "clap_fixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace clap_tests {
namespace {

TEST(ClapThreads, MainThreadSlotsRunWhileProcessing) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    std::vector<std::uint8_t> chunkA, chunkB;
    setClap(plugin, {4.0f, 3.0f, 20.0f, 70.0f});
    ASSERT_TRUE(plugin.saveState(chunkA));
    setClap(plugin, {12.0f, 9.0f, 90.0f, 30.0f});
    ASSERT_TRUE(plugin.saveState(chunkB));

    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::thread audio([&] {
        // The audio role moves to this thread; process and its events stay here.
        const auto input = channelsOf(testsupport::noiseBlock(256, 77));
        std::vector<std::vector<float>> outputs(2);
        for (int block = 0; block < 400; ++block) {
            host::EventQueue events;
            events.push(host::EventQueue::paramValue(static_cast<std::uint32_t>(block % 256), idOf(block % kNumParams),
                                                     5.0 + block % 7));
            if (plugin.process(input, outputs, &events) != clap::kProcessContinue) ++errors;
        }
        done = true;
    });
    int rounds = 0;
    while (!done.load() || rounds < 20) {
        std::vector<std::uint8_t> saved;
        if (!plugin.saveState(saved) || saved.size() != chunkA.size()) ++errors;
        if (!plugin.loadState(rounds % 2 == 0 ? chunkA : chunkB, {1, -1})) ++errors;
        const std::string key = std::to_string(rounds % 5);
        if (!plugin.loadPreset(clap::kPresetLocationPlugin, nullptr, key.c_str())) ++errors;
        if (plugin.remoteControlPages().size() != 1) ++errors;
        for (int i = 0; i < kNumParams; ++i) {
            double value = 0.0;
            std::string text;
            if (!plugin.paramValue(idOf(i), value) || !plugin.valueToText(idOf(i), value, text)) ++errors;
            const mpc::ParamInfo& info = model().parameterInfo(i);
            if (value < info.minValue || value > info.maxValue) ++errors;
        }
        ++rounds;
    }
    audio.join();
    EXPECT_EQ(errors.load(), 0);
}

}  // namespace
}  // namespace clap_tests
