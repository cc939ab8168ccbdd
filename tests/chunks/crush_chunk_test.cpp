// The crusher's state chunk in process: its documented bytes, a bit-exact
// restore into a fresh instance, and bytes that stay until the next save.
// (crush_chunks.cpp holds the same chunk to the committed golden files on
// every target.)
#include "bits.h"
#include "expect.h"
#include "quarn_crush.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using testsupport::bitsOf;
using Bytes = std::vector<std::uint8_t>;

bool load(mpc::Plugin& plugin, const Bytes& bytes) { return plugin.loadState(bytes.data(), bytes.size()); }

std::vector<std::uint32_t> normalizedBits(const mpc::Plugin& plugin) {
    std::vector<std::uint32_t> bits;
    for (std::int32_t i = 0; i < plugin.numParameters(); ++i) bits.push_back(bitsOf(plugin.normalizedValue(i)));
    return bits;
}

TEST(CrushChunk, DefaultChunkIsTheDocumentedLayout) {
    quarn::QUARNCrush crush;
    const Bytes& expected = testsupport::crushDefaultChunk();
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(crush.saveState(), expected);
}

TEST(CrushChunk, RestoreIntoAFreshInstanceIsBitExact) {
    quarn::QUARNCrush source;
    source.setProgram(3);
    source.setNormalized(quarn::QUARNCrush::kBits, 0.1f);
    source.setNormalized(quarn::QUARNCrush::kDownsample, 1.0f / 3.0f);
    ASSERT_TRUE(source.setParameterFromText(quarn::QUARNCrush::kTone, "33.3"));
    source.setNormalized(quarn::QUARNCrush::kMix, 0.999999f);
    const Bytes chunk = source.saveState();
    ASSERT_EQ(chunk.size(), 73u);

    quarn::QUARNCrush target;
    EXPECT_TRUE(load(target, chunk));

    EXPECT_EQ(normalizedBits(target), normalizedBits(source));
    for (std::int32_t i = 0; i < target.numParameters(); ++i) {
        EXPECT_EQ(bitsOf(target.parameterPlainValue(i)), bitsOf(source.parameterPlainValue(i))) << i;
    }
    EXPECT_EQ(target.saveState(), chunk);
}

// The saved bytes stay where they are, unchanged, until the next save,
// whatever happens to the instance in between.
TEST(CrushChunk, SavedBytesStayUntilTheNextSave) {
    quarn::QUARNCrush crush;
    const Bytes& saved = crush.saveState();
    const std::uint8_t* address = saved.data();
    const Bytes copy = saved;

    quarn::QUARNCrush other;
    other.setNormalized(quarn::QUARNCrush::kBits, 0.9f);
    crush.setNormalized(quarn::QUARNCrush::kBits, 0.3f);
    crush.setProgram(4);
    EXPECT_TRUE(load(crush, other.saveState()));
    std::vector<float> left(64, 0.25f), right(64, -0.25f);
    float* channels[] = {left.data(), right.data()};
    crush.processBlock({channels, channels, 64}, {});

    EXPECT_EQ(Bytes(address, address + copy.size()), copy);
    EXPECT_EQ(crush.saveState(), other.saveState());
}

}  // namespace
