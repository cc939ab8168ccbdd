// The CLAP module renders the VST 2.4 module's bits: for every factory
// program and a table of settings, and with parameter events inside a block,
// which act at their own frame as VST 2.4 changes made at a block boundary.
#include "clap_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace clap_tests {
namespace {

constexpr std::size_t kFrames = 6000;

Plain programValues(int program) {
    Plain plain{};
    for (int i = 0; i < kNumParams; ++i) plain[static_cast<std::size_t>(i)] = model().parameterInfo(i).defaultValue;
    for (const mpc::Preset::Value& v : model().preset(program).values) plain[static_cast<std::size_t>(v.index)] = v.plain;
    return plain;
}

TEST(ClapBits, EveryProgramRendersTheVstBits) {
    const Stereo input = testsupport::noiseBlock(kFrames, 17);
    ASSERT_GT(model().numPrograms(), 0);
    for (int program = 0; program < model().numPrograms(); ++program) {
        host::LoadedPlugin vst;
        host::ClapPlugin plugin;
        ASSERT_TRUE(openVst(vst));
        ASSERT_TRUE(openClap(plugin));
        vst.dispatch(vst::effSetProgram, 0, program);
        setClap(plugin, programValues(program));
        const Stereo expected = renderVst(vst, input);
        EXPECT_TRUE(renderClap(plugin, input) == expected) << "program " << model().programName(program);
        EXPECT_FALSE(expected == input) << "the program changes the signal";
    }
}

TEST(ClapBits, ArbitrarySettingsRenderTheVstBits) {
    const Plain table[] = {
        {1.0f, 1.0f, 0.0f, 0.0f},       {16.0f, 64.0f, 100.0f, 100.0f}, {3.7f, 5.5f, 12.5f, 47.0f},
        {7.25f, 1.01f, 99.9f, 0.5f},    {16.0f, 1.0f, 0.0f, 100.0f},    {2.0f, 33.3f, 50.0f, 75.0f},
        {11.0f, 63.9f, 1.0f, 99.0f},    {-4.0f, 200.0f, -10.0f, 400.0f},
    };
    const Stereo input = testsupport::noiseBlock(kFrames, 23);
    for (const Plain& plain : table) {
        host::LoadedPlugin vst;
        host::ClapPlugin plugin;
        ASSERT_TRUE(openVst(vst));
        ASSERT_TRUE(openClap(plugin));
        setVst(vst, plain);
        setClap(plugin, plain);
        EXPECT_TRUE(renderClap(plugin, input) == renderVst(vst, input))
            << plain[0] << " " << plain[1] << " " << plain[2] << " " << plain[3];
    }
}

// One parameter event of a block, as the host sends it.
struct TimedChange {
    std::uint32_t time;
    int param;  // index; -1: an event the crusher must ignore
    double plain;
};

// Where each change takes effect: times made non-decreasing and limited to
// the block, so a late or out-of-order event acts with the one before it.
std::vector<TimedChange> effective(const std::vector<TimedChange>& changes, std::uint32_t frames) {
    std::vector<TimedChange> out;
    std::uint32_t last = 0;
    for (TimedChange c : changes) {
        c.time = std::min(std::max(c.time, last), frames);
        last = c.time;
        if (c.param >= 0) out.push_back(c);
    }
    return out;
}

// The VST 2.4 module fed the same changes at block boundaries of those frames.
Stereo vstWithChanges(host::LoadedPlugin& vst, const Stereo& block, const std::vector<TimedChange>& changes) {
    Stereo out;
    std::size_t pos = 0;
    for (const TimedChange& c : effective(changes, static_cast<std::uint32_t>(block.frames()))) {
        if (c.time > pos) {
            std::vector<std::vector<float>> outputs;
            vst.processBlock(channelsOf(testsupport::slice(block, pos, c.time - pos)), outputs);
            testsupport::append(out, stereoOf(outputs));
            pos = c.time;
        }
        vst.setParameter(c.param, normalizedOf(c.param, static_cast<float>(c.plain)));
    }
    if (pos < block.frames()) {
        std::vector<std::vector<float>> outputs;
        vst.processBlock(channelsOf(testsupport::slice(block, pos, block.frames() - pos)), outputs);
        testsupport::append(out, stereoOf(outputs));
    }
    return out;
}

Stereo clapWithChanges(host::ClapPlugin& plugin, const Stereo& block, const std::vector<TimedChange>& changes) {
    host::EventQueue events;
    for (const TimedChange& c : changes) {
        if (c.param >= 0) {
            events.push(host::EventQueue::paramValue(c.time, idOf(c.param), c.plain));
        } else {
            auto junk = host::EventQueue::paramValue(c.time, idOf(0), c.plain);
            junk.header.space_id = 3;  // another event space: skipped
            events.push(junk);
            events.push(host::EventQueue::paramValue(c.time, clap::kInvalidId, c.plain));
        }
    }
    std::vector<std::vector<float>> outputs(2);
    EXPECT_EQ(plugin.process(channelsOf(block), outputs, &events), clap::kProcessContinue);
    return stereoOf(outputs);
}

TEST(ClapBits, ParameterEventsActAtTheirFrame) {
    enum { kBits, kDownsample, kTone, kMix };
    const struct {
        const char* label;
        std::vector<TimedChange> changes;
    } cases[] = {
        {"in order", {{37, kBits, 4}, {37, kMix, 50}, {500, kDownsample, 7}, {1023, kTone, 20}}},
        {"at the first frame", {{0, kBits, 3}, {0, kDownsample, 9}, {600, kBits, 12}}},
        {"out of order", {{700, kBits, 5}, {100, kTone, 10}, {800, kMix, 30}, {20, kDownsample, 17}}},
        {"past the end", {{300, kBits, 6}, {1024, kMix, 20}, {99999, kTone, 5}}},
        {"ignored events split nothing", {{128, -1, 2}, {256, kBits, 2}, {512, -1, 16}}},
        {"every few frames", {{1, kBits, 2}, {2, kBits, 9}, {3, kBits, 3}, {5, kDownsample, 3},
                              {8, kBits, 16}, {13, kDownsample, 1}, {21, kBits, 1}, {34, kMix, 40}}},
    };
    const Stereo first = testsupport::noiseBlock(1024, 31);
    const Stereo second = testsupport::noiseBlock(1024, 37);
    for (const auto& c : cases) {
        host::LoadedPlugin vst;
        host::ClapPlugin plugin, unchanged;
        ASSERT_TRUE(openVst(vst));
        ASSERT_TRUE(openClap(plugin));
        ASSERT_TRUE(openClap(unchanged));
        Stereo expected = vstWithChanges(vst, first, c.changes);
        Stereo got = clapWithChanges(plugin, first, c.changes);
        EXPECT_TRUE(got == expected) << c.label << ": first block";
        EXPECT_FALSE(got == clapWithChanges(unchanged, first, {})) << c.label << ": the events took effect";
        // The next block, without events, carries on from the changed settings.
        expected = vstWithChanges(vst, second, {});
        got = clapWithChanges(plugin, second, {});
        EXPECT_TRUE(got == expected) << c.label << ": next block";
    }
}

// Input and output may be the same buffers (the ports are an in-place pair).
TEST(ClapBits, InPlaceProcessingRendersTheSameBits) {
    const Stereo input = testsupport::noiseBlock(800, 41);
    host::ClapPlugin separate, inPlace;
    ASSERT_TRUE(openClap(separate));
    ASSERT_TRUE(openClap(inPlace));
    std::vector<std::vector<float>> outputs(2);
    separate.process(channelsOf(input), outputs);
    std::vector<std::vector<float>> io = channelsOf(input);
    float* channels[2] = {io[0].data(), io[1].data()};
    host::EventQueue events;
    events.push(host::EventQueue::paramValue(0, idOf(0), 8.0));  // the default: only splits the block
    events.push(host::EventQueue::paramValue(333, idOf(0), 8.0));
    ASSERT_EQ(inPlace.process(channels, 2, channels, 2, 800, &events), clap::kProcessContinue);
    EXPECT_TRUE(testsupport::sameBits(io[0], outputs[0]));
    EXPECT_TRUE(testsupport::sameBits(io[1], outputs[1]));
}

// Missing buffers or channels never crash; present outputs are still written.
TEST(ClapBits, MissingBuffersAreTolerated) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    std::vector<float> left(256, 1.0f);
    float* one[1] = {left.data()};
    EXPECT_EQ(plugin.process(nullptr, 0, nullptr, 0, 256), clap::kProcessContinue);
    EXPECT_EQ(plugin.process(one, 1, one, 1, 256), clap::kProcessContinue);
    EXPECT_EQ(plugin.process(nullptr, 0, one, 1, 256), clap::kProcessContinue);
    for (const float v : left) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(plugin.process(nullptr, 0, nullptr, 0, 0), clap::kProcessContinue);
}

}  // namespace
}  // namespace clap_tests

namespace clap_tests {
namespace {

// FNV-1a over the bits of every output sample; NaN as one pattern, since its
// sign and payload differ between processors.
struct Digest {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(const Stereo& s) {
        for (std::size_t f = 0; f < s.frames(); ++f) {
            for (int ch = 0; ch < 2; ++ch) {
                const float v = s.ch[ch][f];
                std::uint32_t bits = std::isnan(v) ? 0x7FC00000u : testsupport::bitsOf(v);
                for (int b = 0; b < 4; ++b) {
                    value ^= bits & 0xFFu;
                    value *= 0x100000001b3ull;
                    bits >>= 8;
                }
            }
        }
    }
};

// The CLAP module renders the same bits on every target: one digest of every
// program, a table of settings and blocks with parameter events, committed in
// render.digest. Regenerate it only after a deliberate change of the sound.
TEST(ClapBits, RenderDigestIsTheSameOnEveryTarget) {
    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    Digest digest;
    std::uint32_t seed = 101;
    for (int program = 0; program < model().numPrograms(); ++program) {
        setClap(plugin, programValues(program));
        plugin.reset();
        digest.add(renderClap(plugin, testsupport::noiseBlock(2048, seed++)));
    }
    const Plain table[] = {{3.7f, 5.5f, 12.5f, 47.0f}, {16.0f, 64.0f, 100.0f, 100.0f}, {1.0f, 1.0f, 0.0f, 100.0f}};
    for (const Plain& plain : table) {
        setClap(plugin, plain);
        digest.add(renderClap(plugin, testsupport::noiseBlock(2048, seed++)));
    }
    for (std::uint32_t block = 0; block < 8; ++block) {
        host::EventQueue events;
        for (std::uint32_t k = 0; k < 6; ++k) {
            const int param = static_cast<int>((block + k) % kNumParams);
            const mpc::ParamInfo& info = model().parameterInfo(param);
            const double plain = info.minValue + (info.maxValue - info.minValue) * ((block * 7 + k * 3) % 11) / 10.0;
            events.push(host::EventQueue::paramValue((block * 131 + k * 173) % 1024, idOf(param), plain));
        }
        const Stereo input = testsupport::noiseBlock(1024, seed++);
        std::vector<std::vector<float>> outputs(2);
        ASSERT_EQ(plugin.process(channelsOf(input), outputs, &events), clap::kProcessContinue);
        digest.add(stereoOf(outputs));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest.value));
    std::ifstream committed(pathFromEnv("CLAP_DIGEST"));
    std::string expected;
    committed >> expected;
    EXPECT_EQ(std::string(text), expected) << "digest of this target's render";
}

}  // namespace
}  // namespace clap_tests
