// What a host sees of a new crusher instance: parameters, texts and the
// factory programs, through the AEffect callbacks.
#include "quarn_crush.h"
#include "vst_binding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::QUARNCrush;

// Records what the framework hands to the effect's own operations.
class RecordingCrush : public QUARNCrush {
public:
    // Notes each call and then forwards it, so the recorded effect still behaves like the plain
    // one.
    void parameterChanged(std::int32_t index, float plainValue) override {
        changes.emplace_back(index, plainValue);
        QUARNCrush::parameterChanged(index, plainValue);
    }
    void reset() override {
        ++resets;
        QUARNCrush::reset();
    }

    // Kept in call order, since the program test checks which index comes first as well as the
    // values.
    std::vector<std::pair<std::int32_t, float>> changes;
    // Compared only with a count taken earlier in the same test, so resets made while opening do
    // not matter.
    int resets = 0;
};

// Answers the version query and returns 0 for every other opcode.
vst::VstIntPtr hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                            void*, float) {
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
}

mpc::Plugin* makeRecordingCrush() { return new RecordingCrush(); }

class CrushInstance : public ::testing::Test {
protected:
    void SetUp() override {
        effect = mpc::openInstance(&makeRecordingCrush, &hostCallback);
        // A fatal failure here skips the test body but not TearDown, hence the null check there.
        ASSERT_NE(effect, nullptr);
        // The untyped object pointer goes back to mpc::Plugin first; casting it straight to the
        // derived class would skip any base offset adjustment.
        crush = static_cast<RecordingCrush*>(static_cast<mpc::Plugin*>(effect->object));
    }
    void TearDown() override {
        if (effect != nullptr) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    }

    // The buffer starts zeroed, so an opcode that writes nothing yields an empty string.
    std::string text(vst::VstInt32 opcode, vst::VstInt32 index) {
        char buffer[256] = {};
        effect->dispatcher(effect, opcode, index, 0, buffer, 0.0f);
        return buffer;
    }
    std::string display(vst::VstInt32 index) { return text(vst::effGetParamDisplay, index); }

    // Sixteen constant frames are enough to move the state: at the default factor of 2 the second
    // frame already captures 0.25.
    void processOneBlock() {
        std::vector<float> left(16, 0.25f), right(16, -0.25f), outL(16), outR(16);
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        effect->processReplacing(effect, inputs, outputs, 16);
    }

    vst::AEffect* effect = nullptr;
    RecordingCrush* crush = nullptr;
};

TEST_F(CrushInstance, AnnouncesItsParametersWithTheirDefaults) {
    EXPECT_EQ(effect->numParams, 4);
    EXPECT_EQ(effect->numPrograms, 5);
    EXPECT_EQ(effect->dispatcher(effect, vst::effGetProgram, 0, 0, nullptr, 0.0f), 0);

    struct Row {
        float normalized;
        const char* display;
        const char* label;
    };
    // Normalized values are (plain - min) / (max - min): 8 bits in 1..16 gives 7/15, factor 2 in
    // 1..64 gives 1/63.
    const Row rows[] = {
        {7.0f / 15.0f, "8.0", "bit"},
        {1.0f / 63.0f, "2.0", "x"},
        {0.8f, "80", "%"},
        {1.0f, "100", "%"},
    };
    for (vst::VstInt32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "parameter " << i);
        EXPECT_EQ(effect->getParameter(effect, i), rows[i].normalized);
        EXPECT_EQ(display(i), rows[i].display);
        EXPECT_EQ(text(vst::effGetParamLabel, i), rows[i].label);
    }
}

TEST_F(CrushInstance, HalfwayBitsAndFactorAreFractional) {
    // Halfway is 1 + 0.5 * 15 = 8.5 bits and 1 + 0.5 * 63 = 32.5 for the factor; rounding to whole
    // steps would fail here.
    effect->setParameter(effect, QUARNCrush::kBits, 0.5f);
    effect->setParameter(effect, QUARNCrush::kDownsample, 0.5f);
    EXPECT_EQ(crush->plainValue(QUARNCrush::kBits), 8.5f);
    EXPECT_EQ(crush->plainValue(QUARNCrush::kDownsample), 32.5f);
    EXPECT_EQ(display(QUARNCrush::kBits), "8.5");
    EXPECT_EQ(display(QUARNCrush::kDownsample), "32.5");
}

// The three arrays run in parameter index order: bits, downsample, tone, mix.
struct ProgramCase {
    vst::VstInt32 number;
    const char* name;
    float plain[4];
    float normalized[4];
    const char* display[4];
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter interface alone, because CrushInstance already brings the ::testing::Test
// base.
class CrushProgram : public CrushInstance, public ::testing::WithParamInterface<ProgramCase> {};

// Program 0 is current from the start, so its case also shows that selecting the current program
// again sends all four values and resets.
TEST_P(CrushProgram, SetsItsValuesAndResetsAtTheNextBlock) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(text(vst::effGetProgramNameIndexed, c.number), c.name);

    processOneBlock();  // drives the state away from zero
    const int resetsBefore = crush->resets;
    // Drops whatever was recorded before, leaving only the calls the selection makes.
    crush->changes.clear();

    effect->dispatcher(effect, vst::effSetProgram, 0, c.number, nullptr, 0.0f);
    EXPECT_EQ(effect->dispatcher(effect, vst::effGetProgram, 0, 0, nullptr, 0.0f), c.number);
    EXPECT_EQ(text(vst::effGetProgramName, 0), c.name);

    // Fatal, because the loop below indexes four entries.
    ASSERT_EQ(crush->changes.size(), 4u);
    for (vst::VstInt32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "parameter " << i);
        EXPECT_EQ(crush->changes[static_cast<std::size_t>(i)].first, i);
        // The plain value may be off by a few rounding units, while the normalized one below must
        // match exactly.
        EXPECT_FLOAT_EQ(crush->changes[static_cast<std::size_t>(i)].second, c.plain[i]);
        EXPECT_EQ(effect->getParameter(effect, i), c.normalized[i]);
        EXPECT_EQ(display(i), c.display[i]);
    }

    EXPECT_EQ(crush->resets, resetsBefore) << "the selection itself resets nothing";
    // Still holds what the first block left, so the reset is pending and not yet done.
    EXPECT_NE(crush->filterState[0], 0.0f);
    processOneBlock();
    EXPECT_EQ(crush->resets, resetsBefore + 1);
    // A second block shows that one selection causes one reset, not one per block.
    processOneBlock();
    EXPECT_EQ(crush->resets, resetsBefore + 1);
}

// Tests are named by number, since program names contain spaces and hyphens that test names do not
// allow.
INSTANTIATE_TEST_SUITE_P(
    Crusher, CrushProgram,
    ::testing::Values(
        ProgramCase{0, "Init 8-bit", {8, 2, 80, 100}, {7.0f / 15.0f, 1.0f / 63.0f, 0.8f, 1.0f}, {"8.0", "2.0", "80", "100"}},
        ProgramCase{1, "12-bit Sampler", {12, 2, 70, 100}, {11.0f / 15.0f, 1.0f / 63.0f, 0.7f, 1.0f}, {"12.0", "2.0", "70", "100"}},
        ProgramCase{2, "Console Grit", {6, 4, 60, 60}, {5.0f / 15.0f, 3.0f / 63.0f, 0.6f, 0.6f}, {"6.0", "4.0", "60", "60"}},
        ProgramCase{3, "Broken Radio", {4, 12, 35, 100}, {0.2f, 0.17460318f, 0.35f, 1.0f}, {"4.0", "12.0", "35", "100"}},
        ProgramCase{4, "Subtle Dust", {10, 1, 90, 30}, {9.0f / 15.0f, 0.0f, 0.9f, 0.3f}, {"10.0", "1.0", "90", "30"}}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return "Program" + std::to_string(info.param.number); });

}  // namespace
