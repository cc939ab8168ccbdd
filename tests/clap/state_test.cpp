// The state extension: the VST 2.4 chunk bytes through CLAP streams of any
// shape, and the committed golden chunk on every target.
#include "clap_fixture.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace clap_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Plain kSettings = {5.0f, 9.5f, 42.0f, 61.0f};
const Plain kOther = {14.0f, 1.0f, 3.0f, 88.0f};

std::vector<double> valuesOf(const host::ClapPlugin& plugin) {
    std::vector<double> out;
    for (int i = 0; i < kNumParams; ++i) {
        double v = -1.0;
        EXPECT_TRUE(plugin.paramValue(idOf(i), v));
        out.push_back(v);
    }
    return out;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const host::StreamShape kShapes[] = {{}, {1, -1}, {3, -1}, {7, -1}};

TEST(ClapState, SaveWritesTheVstChunkThroughAnyStream) {
    host::LoadedPlugin vst;
    ASSERT_TRUE(openVst(vst));
    setVst(vst, kSettings);
    const Bytes expected = vst.getChunk();
    ASSERT_FALSE(expected.empty());
    for (const host::StreamShape& shape : kShapes) {
        host::ClapPlugin plugin;
        ASSERT_TRUE(openClap(plugin));
        setClap(plugin, kSettings);
        Bytes saved;
        ASSERT_TRUE(plugin.saveState(saved, shape)) << "bytes per call " << shape.perCall;
        EXPECT_EQ(saved, expected) << "bytes per call " << shape.perCall;
    }
}

TEST(ClapState, LoadReadsTheVstChunkThroughAnyStream) {
    host::LoadedPlugin vst;
    ASSERT_TRUE(openVst(vst));
    setVst(vst, kOther);
    const Bytes chunk = vst.getChunk();
    host::ClapPlugin reference;
    ASSERT_TRUE(reference.open(pathFromEnv("CRUSH_CLAP")));
    setClap(reference, kOther);
    for (const host::StreamShape& shape : kShapes) {
        host::ClapPlugin plugin;
        ASSERT_TRUE(openClap(plugin));
        setClap(plugin, kSettings);
        ASSERT_TRUE(plugin.loadState(chunk, shape)) << "bytes per call " << shape.perCall;
        EXPECT_EQ(valuesOf(plugin), valuesOf(reference));
        Bytes saved;
        ASSERT_TRUE(plugin.saveState(saved));
        EXPECT_EQ(saved, chunk);
    }
}

// A stream that fails part way, or ends inside the parameter records, leaves
// every value as it was. (A chunk that ends after its records, without the
// extra section, is a complete chunk to the core, for VST 2.4 as well.)
TEST(ClapState, FailingOrShortStreamsChangeNothing) {
    host::ClapPlugin source;
    ASSERT_TRUE(source.open(pathFromEnv("CRUSH_CLAP")));
    setClap(source, kOther);
    Bytes chunk;
    ASSERT_TRUE(source.saveState(chunk));

    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    setClap(plugin, kSettings);
    const std::vector<double> before = valuesOf(plugin);
    Bytes beforeChunk;
    ASSERT_TRUE(plugin.saveState(beforeChunk));

    const long long size = static_cast<long long>(chunk.size());
    const long long lastRecordByte = size - 5;  // before the extra section's length
    for (const std::size_t perCall : {std::size_t{1}, std::size_t{5}, chunk.size()}) {
        for (const long long cut : {0LL, 1LL, 4LL, 12LL, lastRecordByte, size - 1}) {
            EXPECT_FALSE(plugin.loadState(chunk, {perCall, cut})) << "fails after " << cut;
            EXPECT_EQ(valuesOf(plugin), before);
        }
        for (const long long cut : {0LL, 1LL, 4LL, 12LL, 20LL, lastRecordByte}) {
            const Bytes prefix(chunk.begin(), chunk.begin() + cut);
            EXPECT_FALSE(plugin.loadState(prefix, {perCall, -1})) << "ends after " << cut;
            EXPECT_EQ(valuesOf(plugin), before);
        }
    }
    Bytes after;
    ASSERT_TRUE(plugin.saveState(after));
    EXPECT_EQ(after, beforeChunk);

    Bytes partial;
    EXPECT_FALSE(plugin.saveState(partial, {1, 10})) << "a write error is reported";
}

// The golden chunk (written by the VST script on one target) loads to the
// committed values on every target and is written back byte for byte.
TEST(ClapState, GoldenChunkLoadsToTheCommittedValuesOnEveryTarget) {
    const std::string dir = pathFromEnv("GOLDEN_DIR");
    const Bytes golden = readFile(dir + "/golden.chunk");
    ASSERT_FALSE(golden.empty());
    std::vector<std::uint32_t> normalizedBits;
    std::ifstream values(dir + "/golden.values");
    for (std::string line; std::getline(values, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name, hex;
        if (fields >> name >> hex) normalizedBits.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
    }
    ASSERT_EQ(normalizedBits.size(), static_cast<std::size_t>(kNumParams));

    host::ClapPlugin plugin;
    ASSERT_TRUE(openClap(plugin));
    ASSERT_TRUE(plugin.loadState(golden, {1, -1}));
    for (int i = 0; i < kNumParams; ++i) {
        double value = 0.0;
        ASSERT_TRUE(plugin.paramValue(idOf(i), value));
        const float expected = model().parameterInfo(i).toPlain(testsupport::floatOf(normalizedBits[static_cast<std::size_t>(i)]));
        EXPECT_EQ(testsupport::bitsOf(static_cast<float>(value)), testsupport::bitsOf(expected)) << "parameter " << i;
    }
    Bytes saved;
    ASSERT_TRUE(plugin.saveState(saved, {1, -1}));
    EXPECT_EQ(saved, golden);
}

}  // namespace
}  // namespace clap_tests
