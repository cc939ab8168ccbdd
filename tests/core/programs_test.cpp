// Factory programs through the core: selection, the reset it requests,
// names, bad numbers, effects without programs.
#include "test_effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using testsupport::Change;
using testsupport::ParamZoo;
using testsupport::ProgramEffect;
using testsupport::RecordingEffect;

// The result holds normalized values by parameter index, so a whole effect can be compared with a
// literal list or with an earlier snapshot.
std::vector<float> values(const mpc::Plugin& plugin) {
    std::vector<float> out;
    for (std::int32_t i = 0; i < plugin.numParameters(); ++i) out.push_back(plugin.normalizedValue(i));
    return out;
}

// The size check returns from this helper only, which keeps the loop inside `got`; the calling
// test goes on. Plain values are compared exactly, so an expected literal must be the very float
// the effect reports.
void expectChanges(const std::vector<Change>& got, const std::vector<Change>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << "change " << i;
        EXPECT_EQ(got[i].plain, want[i].plain) << "change " << i;
    }
}

// One block without buffers: enough for the log to show whether a reset was due.
void runBlock(RecordingEffect& fx) { fx.processBlock({nullptr, nullptr, 16}, {}); }

using Log = std::vector<std::string>;

TEST(Programs, ConstructionSelectsNothing) {
    ProgramEffect fx;
    EXPECT_EQ(fx.numPrograms(), ProgramEffect::kNumPrograms);
    // Program 0 is reported as current although none of its values were applied.
    EXPECT_EQ(fx.currentProgram(), 0);
    // Declared defaults, not the values of program 0.
    EXPECT_EQ(values(fx), (std::vector<float>{0.5f, 7.0f / 15.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(fx.changes.empty());
    runBlock(fx);
    // No "reset" stands between the two entries, so construction leaves no request pending.
    EXPECT_EQ(fx.log, (Log{"prepare 44100 128", "process 16"}));
}

TEST(Programs, SelectionSetsValuesInOrderAndRequestsOneReset) {
    struct Row {
        const char* what;
        std::int32_t program;
        // Normalized values after the selection, one per parameter. They fit the plain values
        // below: for parameter 1, 0.2 goes with 4 because 1 + 0.2 * 15 = 4, and 11/15 goes with
        // 12.
        std::vector<float> values;
        // The exact notifications, in order. 0.6f is slightly above 0.6, and times 100 it rounds
        // to the next float above 60, hence 60.0000038f in the first row.
        std::vector<Change> changes;
    };
    // Every parameter starts at 0.9 so untouched ones show.
    const Row table[] = {
        {"complete; the plain value is read back from the stored 0.6", ProgramEffect::kFull,
         {0.6f, 0.2f, 1.0f, 0.0f},
         {{0, 60.0000038f}, {1, 4.0f}, {2, 2.0f}, {3, 0.0f}}},
        {"out of range values are clamped", ProgramEffect::kClamped,
         {1.0f, 0.0f, 1.0f, 1.0f},
         {{0, 100.0f}, {1, 1.0f}, {2, 2.0f}, {3, 1.0f}}},
        {"parameters the program does not name keep their values", ProgramEffect::kShort,
         {0.1f, 0.9f, 0.9f, 0.9f},
         {{0, 10.0f}}},
        {"NaN values leave their parameters alone", ProgramEffect::kGaps,
         {0.9f, 11.0f / 15.0f, 0.5f, 0.9f},
         {{1, 12.0f}, {2, 1.0f}}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        ProgramEffect fx;
        for (std::int32_t i = 0; i < ProgramEffect::kCount; ++i) fx.setNormalized(i, 0.9f);
        // This block gets the "prepare" entry out of the way. Without it that entry would mix with
        // the reset the test looks for.
        runBlock(fx);
        // Only what the selection itself causes may be left in the two records.
        fx.changes.clear();
        fx.log.clear();

        fx.setProgram(row.program);

        EXPECT_EQ(fx.currentProgram(), row.program);
        const std::vector<float> got = values(fx);
        ASSERT_EQ(got.size(), row.values.size());
        // Normalized values get a small tolerance because the table writes them as rounded
        // decimals or fractions; the plain values below get none.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.values[i], 1e-7f) << "parameter " << i;
        expectChanges(fx.changes, row.changes);
        EXPECT_TRUE(fx.log.empty()) << "the reset waits for the next block";
        // Two blocks, because the first must show the reset and the second must show that the
        // request was used up.
        runBlock(fx);
        runBlock(fx);
        EXPECT_EQ(fx.log, (Log{"reset", "process 16", "process 16"}));
    }
}

// A program lists its values in any order; they are applied in parameter
// order, and of an id named twice the later value stays.
class UnorderedProgram : public RecordingEffect {
public:
    UnorderedProgram() {
        for (const char* id : {"a", "b", "c"}) {
            mpc::ParamInfo p;
            p.id = id;
            p.maxValue = 10.0f;
            addParameter(p);
        }
        // "c" comes first and twice, and "b" is missing, so list order, duplicates and untouched
        // parameters are all covered by one program.
        addPreset("Unordered", {{"c", 3.0f}, {"a", 1.0f}, {"c", 5.0f}});
    }
};

TEST(Programs, ValuesAreAppliedInParameterOrderAndTheLaterOfTwoWins) {
    UnorderedProgram fx;
    fx.setProgram(0);
    // front() and back() below need at least one change.
    ASSERT_FALSE(fx.changes.empty());
    EXPECT_EQ(fx.changes.front().index, 0);
    // Equal neighbours are allowed: the test accepts one notification for "c" or two, so both 0, 2
    // and 0, 2, 2 pass.
    for (std::size_t i = 1; i < fx.changes.size(); ++i) {
        EXPECT_LE(fx.changes[i - 1].index, fx.changes[i].index) << "change " << i;
    }
    EXPECT_EQ(fx.changes.back().index, 2);
    EXPECT_FLOAT_EQ(fx.parameterPlainValue(0), 1.0f);
    // "b" is not in the program and keeps its default.
    EXPECT_EQ(fx.parameterPlainValue(1), 0.0f);
    EXPECT_FLOAT_EQ(fx.parameterPlainValue(2), 5.0f);
}

TEST(Programs, BadNumbersChangeNothing) {
    ProgramEffect fx;
    // A real selection comes first. It moves parameter 0 to 0.1, away from its default 0.5, so a
    // bad number that restored the defaults would show.
    fx.setProgram(ProgramEffect::kShort);
    runBlock(fx);  // serves the reset of the selection
    fx.changes.clear();
    fx.log.clear();
    const std::vector<float> before = values(fx);

    // The program count is itself the first number past the end. The braces turn the enumerator
    // into an int32_t, since the list needs one element type.
    for (const std::int32_t number : {-1, std::int32_t{ProgramEffect::kNumPrograms}, 1000,
                                      std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(number);
        fx.setProgram(number);
        EXPECT_EQ(fx.currentProgram(), ProgramEffect::kShort);
        EXPECT_EQ(values(fx), before);
        EXPECT_TRUE(fx.changes.empty());
        EXPECT_EQ(fx.programName(number), nullptr);
    }
    runBlock(fx);
    // One block after all four calls is enough: a reset requested by any of them would still be
    // pending here.
    EXPECT_EQ(fx.log, (Log{"process 16"}));
}

TEST(Programs, NamesByIndex) {
    const ProgramEffect fx;
    // Whole names: cutting them to a host's limit is the binding's work.
    const char* const names[] = {"Full", ProgramEffect::kLongProgramName, "Short", "Gaps"};
    // The array above must have an entry for each program, in program order, or this loop reads
    // past it.
    for (std::int32_t i = 0; i < ProgramEffect::kNumPrograms; ++i) {
        // EXPECT_STREQ would only report a null name as a mismatch; the assertion stops the test
        // at the first missing one.
        ASSERT_NE(fx.programName(i), nullptr);
        EXPECT_STREQ(fx.programName(i), names[i]);
    }
}

TEST(Programs, EffectWithoutProgramsHasOneDefault) {
    ParamZoo zoo;
    const std::vector<float> before = values(zoo);

    // The count is 0, yet index 0 has a name. Code that lists programs can't take a non-null name
    // as proof that a program exists.
    EXPECT_EQ(zoo.numPrograms(), 0);
    ASSERT_NE(zoo.programName(0), nullptr);
    EXPECT_STREQ(zoo.programName(0), "Default");
    EXPECT_EQ(zoo.programName(1), nullptr);
    EXPECT_EQ(zoo.programName(-1), nullptr);

    // Number 0 has a name here but no values behind it, so selecting it must be as void as
    // selecting 1: no change, no notification and, as the log below shows, no reset.
    for (const std::int32_t number : {0, 1}) {
        zoo.setProgram(number);
        EXPECT_EQ(zoo.currentProgram(), 0);
    }
    EXPECT_EQ(values(zoo), before);
    EXPECT_TRUE(zoo.changes.empty());
    runBlock(zoo);
    EXPECT_EQ(zoo.log, (Log{"prepare 44100 128", "process 16"}));
}

}  // namespace
