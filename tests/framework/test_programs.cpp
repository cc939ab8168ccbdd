// Factory programs: selection, names, bad numbers, effects without programs.
#include "test_effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using testfx::Change;
using testfx::Instance;
using testfx::MarkedBuffer;
using testfx::ParamZoo;
using testfx::ProgramEffect;
using testfx::make;

// Reads the cells the way a host would, up to the count in the record. The result is normalized
// and in index order.
std::vector<float> values(const Instance& instance) {
    std::vector<float> out;
    for (int i = 0; i < instance.effect()->numParams; ++i) out.push_back(instance.get(i));
    return out;
}

// Order matters as well as content, and the plain values are compared exactly. The size check ends
// only this helper when it fails, which keeps the loop from reading past a shorter list.
void expectChanges(const std::vector<Change>& got, const std::vector<Change>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << "change " << i;
        EXPECT_EQ(got[i].plain, want[i].plain) << "change " << i;
    }
}

// A new instance reports program 0 without having applied it. Voices-like values such as 7 / 15
// stand for 8 in a range of 1 to 16.
TEST(Programs, ConstructionSelectsNothing) {
    Instance instance(&make<ProgramEffect>);
    EXPECT_EQ(instance.effect()->numPrograms, ProgramEffect::kNumPrograms);
    EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0);
    // Declared defaults, not the values of program 0.
    EXPECT_EQ(values(instance), (std::vector<float>{0.5f, 7.0f / 15.0f, 0.0f, 1.0f}));
    EXPECT_FALSE(instance.plugin<ProgramEffect>().resetPending.load());
}

// Each row selects one program and follows its effect through the cells, the notifications and the
// reset request. Notifications are expected in index order, and only for parameters that the
// program sets.
TEST(Programs, SelectionSetsValuesInOrderAndRequestsReset) {
    struct Row {
        const char* what;
        int program;
        std::vector<float> values;
        std::vector<Change> changes;
    };
    // Every parameter starts at 0.9 so untouched ones show.
    const Row table[] = {
        {"complete; the plain value is read back from the stored 0.6", ProgramEffect::kFull,
         {0.6f, 0.2f, 1.0f, 0.0f},
         {{0, 60.0000038f}, {1, 4.0f}, {2, 2.0f}, {3, 0.0f}}},
        {"out of range values are clamped, surplus ignored", ProgramEffect::kClamped,
         {1.0f, 0.0f, 1.0f, 1.0f},
         {{0, 100.0f}, {1, 1.0f}, {2, 2.0f}, {3, 1.0f}}},
        {"fewer values than parameters", ProgramEffect::kShort,
         {0.1f, 0.9f, 0.9f, 0.9f},
         {{0, 10.0f}}},
        {"NaN values leave their parameters alone", ProgramEffect::kGaps,
         {0.9f, 11.0f / 15.0f, 0.5f, 0.9f},
         {{1, 12.0f}, {2, 1.0f}}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        Instance instance(&make<ProgramEffect>);
        ProgramEffect& fx = instance.plugin<ProgramEffect>();
        // This preparation sends notifications of its own, so the list is emptied before the
        // selection under test.
        for (int i = 0; i < ProgramEffect::kCount; ++i) instance.set(i, 0.9f);
        fx.changes.clear();

        // The program number travels in the value argument, not in the index.
        EXPECT_EQ(instance.dispatch(vst::effSetProgram, 0, row.program), 0);

        EXPECT_EQ(instance.dispatch(vst::effGetProgram), row.program);
        EXPECT_EQ(fx.currentProgram, row.program);
        // Selection raises the reset flag even when, as in the short program, only one parameter
        // changes.
        EXPECT_TRUE(fx.resetPending.load());
        const std::vector<float> got = values(instance);
        ASSERT_EQ(got.size(), row.values.size());
        // The tolerance allows about one float step, since neighbouring floats between 0.5 and 1
        // are some 6e-8 apart. The notified values get no such margin: 0.6 as a float times 100
        // rounds to 60.0000038, not 60.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.values[i], 1e-7f) << "parameter " << i;
        expectChanges(fx.changes, row.changes);
    }
}

TEST(Programs, BadNumbersChangeNothing) {
    Instance instance(&make<ProgramEffect>);
    ProgramEffect& fx = instance.plugin<ProgramEffect>();
    // Starts from a program other than 0, so that a bad number falling back to the first program
    // would show.
    instance.dispatch(vst::effSetProgram, 0, ProgramEffect::kShort);
    // The valid selection above raised the flag and filled the list. Both are cleared so that they
    // can only be set again by a bad number.
    fx.resetPending.store(false);
    fx.changes.clear();
    const std::vector<float> before = values(instance);

    // One below the first, one past the last, far outside, and the lowest 32-bit value.
    const vst::VstIntPtr bad[] = {-1, ProgramEffect::kNumPrograms, 1000, std::numeric_limits<std::int32_t>::min()};
    for (vst::VstIntPtr number : bad) {
        SCOPED_TRACE(number);
        // A valid selection answers 0 too, so refusal has to be proven by the unchanged number,
        // cells, list and flag.
        EXPECT_EQ(instance.dispatch(vst::effSetProgram, 0, number), 0);
        EXPECT_EQ(instance.dispatch(vst::effGetProgram), ProgramEffect::kShort);
        EXPECT_EQ(values(instance), before);
        EXPECT_TRUE(fx.changes.empty());
        EXPECT_FALSE(fx.resetPending.load());
    }
}

TEST(Programs, NamesByIndex) {
    Instance instance(&make<ProgramEffect>);
    // Names are limited to 24 characters, which makes 25 bytes with the terminator.
    const std::string cut = std::string(ProgramEffect::kLongProgramName).substr(0, 24);
    struct Row {
        int index;
        std::string name;
    };
    const Row table[] = {{0, "Full"}, {1, cut}, {2, "Short"}, {3, "Gaps"}};
    for (const Row& row : table) {
        SCOPED_TRACE(row.index);
        MarkedBuffer<40> buffer;
        // The category in `value` plays no part.
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, row.index, 7, buffer.data()), 1);
        EXPECT_EQ(std::string(buffer.data()), row.name);
        // The terminator sits at the index equal to the name's length. The byte after it must
        // still carry the mark.
        EXPECT_EQ(buffer.bytes[row.name.size() + 1], MarkedBuffer<40>::kMark) << "wrote past the terminator";
        // Without a buffer the answer still tells whether the program exists: 1 here, and 0 for
        // the bad indices below.
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, row.index, 0, nullptr), 1);
    }
    for (int index : {-1, static_cast<int>(ProgramEffect::kNumPrograms), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        MarkedBuffer<40> buffer;
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, index, 0, buffer.data()), 0);
        EXPECT_TRUE(buffer.untouched());
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, index, 0, nullptr), 0);
    }
}

TEST(Programs, CurrentNameFollowsSelection) {
    Instance instance(&make<ProgramEffect>);
    // Before any selection the name is that of program 0, although its values have not been
    // applied.
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Full");

    instance.dispatch(vst::effSetProgram, 0, ProgramEffect::kClamped);
    MarkedBuffer<40> buffer;
    // Answers 0 on success, unlike the indexed form, which answers 1.
    EXPECT_EQ(instance.dispatch(vst::effGetProgramName, 0, 0, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), std::string(ProgramEffect::kLongProgramName).substr(0, 24));
    // Bytes 0 to 23 hold the name and byte 24 the terminator, so byte 25 is the first that must
    // stay as it was.
    EXPECT_EQ(buffer.bytes[25], MarkedBuffer<40>::kMark) << "more than 25 bytes written";
    EXPECT_EQ(instance.dispatch(vst::effGetProgramName, 0, 0, nullptr), 0);

    // Names cannot be changed.
    char name[] = "Renamed";
    // The rename is refused with 0, and the lookup after it, by index, still finds the cut
    // original.
    EXPECT_EQ(instance.dispatch(vst::effSetProgramName, 0, 0, name), 0);
    EXPECT_EQ(instance.text(vst::effGetProgramNameIndexed, ProgramEffect::kClamped),
              std::string(ProgramEffect::kLongProgramName).substr(0, 24));
}

// An effect that declares no programs presents a single one named "Default". It exists for the
// host's benefit and carries no values.
TEST(Programs, EffectWithoutProgramsHasOneDefault) {
    Instance instance(&make<ParamZoo>);
    ParamZoo& zoo = instance.plugin<ParamZoo>();
    const std::vector<float> before = values(instance);

    EXPECT_EQ(instance.effect()->numPrograms, 1);
    EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0);
    EXPECT_EQ(instance.text(vst::effGetProgramName), "Default");
    char buffer[32] = {};
    EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, 0, 0, buffer), 1);
    EXPECT_STREQ(buffer, "Default");
    EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, 0, 0, nullptr), 1);

    // Since just one program is presented, index 1 is already out of range.
    for (int index : {1, -1}) {
        MarkedBuffer<32> untouched;
        EXPECT_EQ(instance.dispatch(vst::effGetProgramNameIndexed, index, 0, untouched.data()), 0);
        EXPECT_TRUE(untouched.untouched()) << "index " << index;
    }
    // Selecting the default program is as much without effect as selecting a missing one. Even
    // number 0 must not restore defaults, notify or request a reset.
    for (vst::VstIntPtr number : {0, 1}) {
        EXPECT_EQ(instance.dispatch(vst::effSetProgram, 0, number), 0);
        EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0);
    }
    EXPECT_EQ(values(instance), before);
    EXPECT_TRUE(zoo.changes.empty());
    EXPECT_FALSE(zoo.resetPending.load());
}

}  // namespace
