// What the crusher declares: its identity, its parameters with their
// defaults and texts, and the factory programs.
#include "midi_effects.h"
#include "quarn_crush.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using quarn::QUARNCrush;

// Compares what the effect declares with literal tables, so a changed name, range, default or
// program value fails here. Identity reads the static descriptor and then an instance's own, the
// parameter tests read and set values on a new instance, and the CrushProgram suite runs once for
// each factory program. No audio is processed. Plain values are in the parameter's own unit, while
// normalized ones run from 0 to 1 across its range.
TEST(CrushDefinition, Identity) {
    const mpc::PluginDescriptor& d = QUARNCrush::kDescriptor;
    EXPECT_STREQ(d.id, "quarn.crush");
    EXPECT_STREQ(d.name, "QUARN Crush");
    EXPECT_STREQ(d.vendor, "QUARN Audio");
    EXPECT_STREQ(d.description, "Stereo bit crusher: bit depth, sample-and-hold, tone and mix");
    EXPECT_EQ(d.version.major, 1);
    EXPECT_EQ(d.version.minor, 0);
    EXPECT_EQ(d.version.micro, 0);
    EXPECT_EQ(d.vst2.uniqueId, 0x51524B37);  // 'QRK7'
    EXPECT_EQ(d.category, mpc::PluginCategory::Effect);
    EXPECT_EQ(d.numInputs, 2);
    EXPECT_EQ(d.numOutputs, 2);
    EXPECT_FALSE(d.usesMidi());
    EXPECT_EQ(d.latency, 0);
    EXPECT_EQ(d.tailSamples, 0);

    // An instance describes itself with the same record.
    QUARNCrush fx;
    // Fields are compared one by one, so this holds whether the instance returns kDescriptor
    // itself or an equal record.
    const mpc::PluginDescriptor& own = fx.descriptor();
    EXPECT_STREQ(own.id, d.id);
    EXPECT_STREQ(own.name, d.name);
    EXPECT_EQ(own.version.major, d.version.major);
    EXPECT_EQ(own.version.minor, d.version.minor);
    EXPECT_EQ(own.version.micro, d.version.micro);
    EXPECT_EQ(own.vst2.uniqueId, d.vst2.uniqueId);
    EXPECT_EQ(own.numOutputs, d.numOutputs);
}

struct ParamRow {
    const char* id;
    const char* name;
    const char* unit;
    float minValue, maxValue, defaultValue;
    std::int32_t decimals;
    // Follows from the range as (default - min) / (max - min): for bits (8 - 1) / (16 - 1) = 7/15,
    // for downsample (2 - 1) / (64 - 1) = 1/63.
    float normalizedDefault;
    const char* display;
};

// Row order is part of the check: row i is compared with parameter index i.
const ParamRow kParams[] = {
    {"bits", "Bits", "bit", 1.0f, 16.0f, 8.0f, 1, 7.0f / 15.0f, "8.0"},
    {"downsample", "Downsample", "x", 1.0f, 64.0f, 2.0f, 1, 1.0f / 63.0f, "2.0"},
    {"tone", "Tone", "%", 0.0f, 100.0f, 80.0f, 0, 0.8f, "80"},
    {"mix", "Mix", "%", 0.0f, 100.0f, 100.0f, 0, 1.0f, "100"},
};

TEST(CrushDefinition, ParametersAndTheirDefaults) {
    QUARNCrush fx;
    // Fatal on a mismatch, because the loop below asks for indices 0 to 3.
    ASSERT_EQ(fx.numParameters(), 4);
    EXPECT_EQ(fx.numPrograms(), 5);
    EXPECT_EQ(fx.currentProgram(), 0);
    for (std::int32_t i = 0; i < 4; ++i) {
        const ParamRow& row = kParams[i];
        SCOPED_TRACE(row.id);
        const mpc::ParamInfo& info = fx.parameterInfo(i);
        EXPECT_EQ(info.type, mpc::ParamType::Float);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.unit, row.unit);
        EXPECT_EQ(info.minValue, row.minValue);
        EXPECT_EQ(info.maxValue, row.maxValue);
        EXPECT_EQ(info.defaultValue, row.defaultValue);
        // No skew and no logarithmic scale make the mapping linear, which the normalized defaults
        // in the table depend on.
        EXPECT_EQ(info.skew, 1.0f);
        EXPECT_FALSE(info.logarithmic);
        EXPECT_EQ(info.decimals, row.decimals);
        EXPECT_TRUE(info.automatable);
        EXPECT_EQ(fx.findParameter(row.id), i);
        // Exact equality, without a tolerance: the table's fractions must round to the very float
        // the effect holds.
        EXPECT_EQ(fx.normalizedValue(i), row.normalizedDefault);
        EXPECT_EQ(fx.parameterPlainValue(i), row.defaultValue);
        EXPECT_EQ(fx.parameterText(i), row.display);
    }
}

// Halfway is 1 + 0.5 * 15 = 8.5 bits and 1 + 0.5 * 63 = 32.5 for the factor. A parameter rounded
// to whole steps would fail, and both results are exact in binary, so plain equality works.
TEST(CrushDefinition, HalfwayBitsAndFactorAreFractional) {
    QUARNCrush fx;
    ASSERT_TRUE(fx.setNormalized(QUARNCrush::kBits, 0.5f));
    ASSERT_TRUE(fx.setNormalized(QUARNCrush::kDownsample, 0.5f));
    EXPECT_EQ(fx.parameterPlainValue(QUARNCrush::kBits), 8.5f);
    EXPECT_EQ(fx.parameterPlainValue(QUARNCrush::kDownsample), 32.5f);
    EXPECT_EQ(fx.parameterText(QUARNCrush::kBits), "8.5");
    EXPECT_EQ(fx.parameterText(QUARNCrush::kDownsample), "32.5");
}

struct ProgramCase {
    std::int32_t number;
    const char* name;
    float plain[4];
    float normalized[4];
    const char* display[4];
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside ProgramCase;
// failures then show the program's name instead of raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class CrushProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CrushProgram, SetsItsValues) {
    const ProgramCase& c = GetParam();
    QUARNCrush fx;
    EXPECT_STREQ(fx.programName(c.number), c.name);
    // Start away from every program's values.
    for (std::int32_t i = 0; i < 4; ++i) fx.setNormalized(i, 0.123f);

    // A new instance already holds program 0's values, so without the 0.123 set above that case
    // would pass even if this call did nothing.
    fx.setProgram(c.number);
    EXPECT_EQ(fx.currentProgram(), c.number);
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "parameter " << i);
        // Plain values get a tolerance of a few float steps, since converting back from normalized
        // can round: 60 may return as 60.000004. The normalized values must match exactly.
        EXPECT_FLOAT_EQ(fx.parameterPlainValue(i), c.plain[i]);
        EXPECT_EQ(fx.normalizedValue(i), c.normalized[i]);
        EXPECT_EQ(fx.parameterText(i), c.display[i]);
    }
}

// Normalized columns use the same linear formula: in program 3, factor 12 gives 11/63, about
// 0.1746. Tests are named by number because GoogleTest names can't contain the spaces and hyphens
// found in the program names.
INSTANTIATE_TEST_SUITE_P(
    Crusher, CrushProgram,
    ::testing::Values(
        ProgramCase{0, "Init 8-bit", {8, 2, 80, 100}, {7.0f / 15.0f, 1.0f / 63.0f, 0.8f, 1.0f}, {"8.0", "2.0", "80", "100"}},
        ProgramCase{1, "12-bit Sampler", {12, 2, 70, 100}, {11.0f / 15.0f, 1.0f / 63.0f, 0.7f, 1.0f}, {"12.0", "2.0", "70", "100"}},
        ProgramCase{2, "Console Grit", {6, 4, 60, 60}, {5.0f / 15.0f, 3.0f / 63.0f, 0.6f, 0.6f}, {"6.0", "4.0", "60", "60"}},
        ProgramCase{3, "Broken Radio", {4, 12, 35, 100}, {0.2f, 0.17460318f, 0.35f, 1.0f}, {"4.0", "12.0", "35", "100"}},
        ProgramCase{4, "Subtle Dust", {10, 1, 90, 30}, {9.0f / 15.0f, 0.0f, 0.9f, 0.3f}, {"10.0", "1.0", "90", "30"}}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return "Program" + std::to_string(info.param.number); });

// The behavioural side of usesMidi() being false in Identity: a queued message has to be refused,
// not silently accepted.
TEST(CrushDefinition, TakesNoMidi) {
    quarn::QUARNCrush crush;
    EXPECT_FALSE(crush.queueMidiInput(miditest::numbered(2, 9))) << "the crusher takes no MIDI";
}

}  // namespace
