// The parameter model through the core: stored values, limits, change
// notifications, display texts, typed text and numeric ids.
#include "bits.h"
#include "fp_environment.h"
#include "test_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::CustomTextEffect;
using testsupport::ParamZoo;
using testsupport::RecordingEffect;

// Drives small test effects through the core's parameter calls and checks what the core stored,
// what it reports as plain value and text, and what reached the effect's list of changes. A
// parameter is held as a normalized value, and plain values and texts are derived from it when
// asked for. Tests that expect one notification clear the list first or start from a fresh effect,
// since it keeps growing. The last two tests cover looking parameters up by string id and by the
// number derived from it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Parameters, StartAtDefaultsWithoutNotifying) {
    ParamZoo zoo;
    // Entries follow the index order of ParamZoo. Voices, for example, gives (4 - 1) / (16 - 1) =
    // 0.2, and Curve gives (25 / 100) squared = 0.0625.
    const float expected[ParamZoo::kCount] = {
        0.5f,                                 // Level 0 in -1..1
        0.0625f,                              // Curve 25 of 100, skew 2
        std::log(50.0f) / std::log(1000.0f),  // Cutoff 1000 Hz
        0.2f,                                 // Voices 4 of 1..16
        2.5f / 6.2f,                          // Offset 0 in -2.5..3.7
        0.0f, 0.0f, 0.0f,                     // Bool and Choices at their first value
        0.0f,                                 // Reversed at its minValue 10
        0.0f,                                 // Fixed: equal bounds
    };
    ASSERT_EQ(zoo.numParameters(), ParamZoo::kCount);
    for (std::int32_t i = 0; i < ParamZoo::kCount; ++i) {
        EXPECT_NEAR(zoo.normalizedValue(i), expected[i], 1e-6f) << "parameter " << i;
    }
    // Defaults are put in place during construction without a change being reported.
    EXPECT_TRUE(zoo.changes.empty());
}

TEST(Parameters, SetNormalizedLimitsStoresAndNotifiesOnce) {
    struct Row {
        float sent;
        float stored;
        float plain;  // Voices, 1..16
    };
    // Out-of-range values, infinities included, are limited and still accepted, so the call
    // returns true. The plain value is rounded to a whole voice: 0.3 gives 1 + 0.3 * 15 = 5.5,
    // which becomes 6, and 0.0001 gives 1.0015, which becomes 1.
    const Row table[] = {
        {1.7f, 1.0f, 16.0f}, {-0.2f, 0.0f, 1.0f}, {0.3f, 0.3f, 6.0f},
        {0.0001f, 0.0001f, 1.0f}, {kInf, 1.0f, 16.0f}, {-kInf, 0.0f, 1.0f},
    };
    ParamZoo zoo;
    for (const Row& row : table) {
        SCOPED_TRACE(row.sent);
        zoo.changes.clear();
        EXPECT_TRUE(zoo.setNormalized(ParamZoo::kVoices, row.sent));
        EXPECT_EQ(zoo.normalizedValue(ParamZoo::kVoices), row.stored);
        EXPECT_EQ(zoo.parameterPlainValue(ParamZoo::kVoices), row.plain);
        ASSERT_EQ(zoo.changes.size(), 1u);
        EXPECT_EQ(zoo.changes[0].index, ParamZoo::kVoices);
        EXPECT_EQ(zoo.changes[0].plain, row.plain);
    }
}

// A zero of either sign and a subnormal of either sign are stored as +0,
// in the processing environment (denormals read as zero) as outside it.
TEST(Parameters, ZerosAndSubnormalsAreStoredAsPositiveZero) {
    for (const bool inProcessingEnvironment : {false, true}) {
        SCOPED_TRACE(inProcessingEnvironment ? "processing environment" : "default environment");
        // Held by pointer because the environment is wanted in only one of the two passes; it is
        // left again when the pass ends.
        std::unique_ptr<mpc::ScopedFpEnvironment> environment;
        if (inProcessingEnvironment) environment = std::make_unique<mpc::ScopedFpEnvironment>();
        for (const float sent : {-0.0f, 1e-40f, -1e-40f, -1.4e-45f}) {
            SCOPED_TRACE(sent);
            // A fresh effect starts Voices at 0.2, so a zero found afterwards must have been
            // written by this call.
            ParamZoo zoo;
            EXPECT_TRUE(zoo.setNormalized(ParamZoo::kVoices, sent));
            // Compared as bits because -0 equals +0 as a float, and where denormals read as zero a
            // stored subnormal would pass as well.
            EXPECT_EQ(testsupport::bitsOf(zoo.normalizedValue(ParamZoo::kVoices)), 0u);
        }
    }
}

// The cell keeps what was sent; only the plain value is snapped.
TEST(Parameters, CellsAreNotSnapped) {
    struct Row {
        std::int32_t index;
        float sent;
        float plain;
        const char* text;
    };
    // Voices at 0.5 is 1 + 7.5 = 8.5, shown as 9, and Shape at 0.74 of its three choices is 1.48,
    // which selects choice 1. Snapping the cell as well would change the normalized value a host
    // reads back after setting it.
    const Row table[] = {
        {ParamZoo::kEnabled, 0.3f, 0.0f, "Off"},
        {ParamZoo::kVoices, 0.5f, 9.0f, "9"},
        {ParamZoo::kShape, 0.74f, 1.0f, "Square"},
    };
    ParamZoo zoo;
    for (const Row& row : table) {
        SCOPED_TRACE(row.text);
        zoo.changes.clear();
        zoo.setNormalized(row.index, row.sent);
        EXPECT_EQ(zoo.normalizedValue(row.index), row.sent);
        EXPECT_EQ(zoo.parameterPlainValue(row.index), row.plain);
        ASSERT_EQ(zoo.changes.size(), 1u);
        EXPECT_EQ(zoo.changes[0].plain, row.plain);
        EXPECT_EQ(zoo.parameterText(row.index), row.text);
    }
}

TEST(Parameters, NanChangesNothing) {
    ParamZoo zoo;
    // A Bool would turn a NaN plain value into Off if it got that far.
    for (const std::int32_t index : {std::int32_t{ParamZoo::kLevel}, std::int32_t{ParamZoo::kEnabled}}) {
        SCOPED_TRACE(index);
        // 0.7 differs from the defaults of both parameters, so a reset to the default would be
        // noticed too. The list is cleared afterwards because this setup call notifies as well.
        zoo.setNormalized(index, 0.7f);
        zoo.changes.clear();

        EXPECT_FALSE(zoo.setNormalized(index, kNaN));
        EXPECT_FALSE(zoo.setParameterPlain(index, kNaN));
        // Spellings that the C library's number parsing reads as NaN. The text route has to refuse
        // them just as the two numeric routes do.
        for (const char* text : {"nan", "NAN", "-nan", "nan(1)"}) {
            EXPECT_FALSE(zoo.setParameterFromText(index, text)) << text;
        }

        EXPECT_EQ(zoo.normalizedValue(index), 0.7f);
        EXPECT_TRUE(zoo.changes.empty());
    }
}

// Linear Float parameters map without ParamInfo's calls: the same bits as
// its mappings, worked out in the processing environment, for every kind of
// parameter (and a Float whose range overflows), every way of setting a
// plain value (a block's change list too) and values in and out of range.
TEST(Parameters, PlainValuesStoreWhatTheDeclaredMappingsGive) {
    const float values[] = {-3.0f, -1.0f, -0.3f, -1e-40f, 0.0f, 1e-40f, 0.1f, 0.7f,  1.0f,
                            2.5f,  3.7f,  4.0f,  9.99f,   10.0f, 25.0f, 99.0f, 1e4f, -kInf, kInf};
    const float fmax = std::numeric_limits<float>::max();
    // Way 0 sets the value from outside the processing environment, way 1 from inside it, and way
    // 2 through a block's change list. Each way gets new effects, so nothing stored by one can
    // hide a failure of the next.
    for (int way = 0; way < 3; ++way) {
        ParamZoo zoo;
        RecordingEffect wide;  // one Float from -FLT_MAX to FLT_MAX: the range is infinite
        mpc::ParamInfo info;
        info.id = "wide";
        info.minValue = -fmax;
        info.maxValue = fmax;
        wide.addParameter(info);
        std::vector<std::pair<RecordingEffect*, std::int32_t>> parameters;
        for (std::int32_t index = 0; index < ParamZoo::kCount; ++index) parameters.push_back({&zoo, index});
        parameters.push_back({&wide, 0});
        for (const auto& [effect, index] : parameters) {
            const mpc::ParamInfo& declared = effect->parameterInfo(index);
            for (const float value : values) {
                SCOPED_TRACE(testing::Message() << declared.id << ", value " << value << ", way " << way);
                float normalized;
                float plain;
                {
                    // The inner block ends this environment before the value is set, so way 0
                    // really starts in the default one while its expected bits come from the
                    // processing one.
                    const mpc::ScopedFpEnvironment environment;
                    normalized = declared.toNormalized(value);
                    plain = declared.toPlain(normalized);
                }
                if (std::isnan(normalized)) {  // the infinite range's ends: the value stays as it was
                    // Has to be read before the set below; read afterwards, the check would
                    // compare the stored value with itself.
                    normalized = effect->normalizedValue(index);
                    plain = effect->parameterPlainValue(index);
                }
                if (way == 0) {
                    ASSERT_TRUE(effect->setParameterPlain(index, value));
                } else if (way == 1) {
                    const mpc::ScopedFpEnvironment environment;  // as inside a host entry
                    ASSERT_TRUE(effect->setParameterPlainInEntry(index, value));
                } else {
                    const mpc::ScopedFpEnvironment environment;
                    const mpc::ParameterChange change{0, index, value};
                    effect->setParameterChanges(&change, 1);
                    // Starts as NaN so that an output left unwritten does not pass for an ordinary
                    // value.
                    float stored = kNaN;
                    // The change list is used in a fixed order: hand it over, apply the next
                    // change, which answers the parameter's index, then finish.
                    ASSERT_EQ(effect->applyNextParameterChange(stored), index);
                    EXPECT_EQ(testsupport::bitsOf(stored), testsupport::bitsOf(plain));
                    effect->finishParameterChanges();
                }
                // Cells hold zero as +0, while a mapping can produce -0, as 0 / -10 does for a
                // reversed range. The comparison with 0.0f matches both signs and turns the
                // expected value into +0.
                EXPECT_EQ(testsupport::bitsOf(effect->normalizedValue(index)),
                          testsupport::bitsOf(normalized == 0.0f ? 0.0f : normalized));
                EXPECT_EQ(testsupport::bitsOf(effect->parameterPlainValue(index)), testsupport::bitsOf(plain));
            }
        }
    }
}

TEST(Parameters, BadIndicesChangeNothing) {
    ParamZoo zoo;
    // Covers both neighbours of the valid range, since kCount is the first index past the end, and
    // both extremes of the type. Setters answer false, and readers answer 0 or an empty text.
    for (const std::int32_t index : {-1, std::int32_t{ParamZoo::kCount}, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(zoo.validParameter(index));
        EXPECT_FALSE(zoo.setNormalized(index, 0.9f));
        EXPECT_FALSE(zoo.setParameterPlain(index, 0.9f));
        EXPECT_FALSE(zoo.setParameterFromText(index, "0.9"));
        EXPECT_EQ(zoo.normalizedValue(index), 0.0f);
        EXPECT_EQ(zoo.parameterPlainValue(index), 0.0f);
        EXPECT_EQ(zoo.parameterText(index), "");
    }
    EXPECT_TRUE(zoo.changes.empty());
    // Curve's default is not zero, so this also shows that the zeros read above were not written
    // into a real parameter.
    EXPECT_EQ(zoo.normalizedValue(ParamZoo::kCurve), 0.0625f);
}

TEST(Parameters, DisplayTexts) {
    struct Row {
        std::int32_t index;
        float normalized;
        const char* text;
    };
    // Level at 0.4999 is -0.0002, which must show as 0.00 without a minus sign. Curve at 0.5 is
    // 100 * sqrt(0.5) = 70.71. Offset at 0 is -2.5 and shows as -3, so halves round away from
    // zero. Bool switches on at exactly 0.5, and Fixed shows 5.00 wherever its cell stands.
    const Row table[] = {
        {ParamZoo::kLevel, 0.4999f, "0.00"},   {ParamZoo::kLevel, 0.0f, "-1.00"},
        {ParamZoo::kLevel, 1.0f, "1.00"},      {ParamZoo::kCurve, 0.5f, "70.71"},
        {ParamZoo::kCutoff, 0.5f, "632.46"},   {ParamZoo::kVoices, 0.5f, "9"},
        {ParamZoo::kVoices, 0.0f, "1"},        {ParamZoo::kOffset, 0.0f, "-3"},
        {ParamZoo::kEnabled, 0.5f, "On"},      {ParamZoo::kEnabled, 0.49f, "Off"},
        {ParamZoo::kShape, 0.0f, "Sine"},      {ParamZoo::kShape, 0.76f, "Saw"},
        {ParamZoo::kOneChoice, 1.0f, "Only"},  {ParamZoo::kReversed, 0.0f, "10.00"},
        {ParamZoo::kReversed, 1.0f, "0.00"},   {ParamZoo::kFixed, 0.6f, "5.00"},
    };
    ParamZoo zoo;
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.index) + " at " + std::to_string(row.normalized));
        zoo.setNormalized(row.index, row.normalized);
        EXPECT_EQ(zoo.parameterText(row.index), row.text);
    }
}

// The core passes the effect's text on whole; cutting it to a host's limit
// is the binding's work.
TEST(Parameters, CustomTextIsUsedOnlyWhenTheEffectSaysSo) {
    CustomTextEffect fx;
    EXPECT_EQ(fx.parameterText(CustomTextEffect::kUsed), "custom 25");
    fx.setNormalized(CustomTextEffect::kUsed, 0.5f);
    EXPECT_EQ(fx.parameterText(CustomTextEffect::kUsed), "custom 50");
    EXPECT_EQ(fx.seenPlain, 50.0f);  // the plain value, not the normalized one

    // Here the core falls back to its own number format. An empty text that the effect does claim,
    // as in the next line, is kept as empty and gets no such fallback.
    EXPECT_EQ(fx.parameterText(CustomTextEffect::kDiscarded), "25.00");
    EXPECT_EQ(fx.parameterText(CustomTextEffect::kEmpty), "");
    EXPECT_EQ(fx.parameterText(CustomTextEffect::kLong), testsupport::kLongParamName);
}

TEST(Parameters, TextParsesNumbersAndExactChoices) {
    struct Row {
        std::int32_t index;
        const char* text;
        bool accepted;
        float stored;  // when accepted
    };
    // Numeric parameters read a leading number, skip blanks before it and ignore what follows,
    // then limit it: "5" on Level stores 1. Voices "8.5" keeps 7.5 / 15 = 0.5 unsnapped, but Bool
    // "0.7" stores a full 1. Bool refuses its own display texts On and Off. Choices take only
    // their exact label, so case, a trailing blank or an index number is refused.
    const Row table[] = {
        {ParamZoo::kLevel, "0.5 dB", true, 0.75f},
        {ParamZoo::kLevel, "  -0.5", true, 0.25f},
        {ParamZoo::kLevel, "5", true, 1.0f},
        {ParamZoo::kLevel, "dB", false, 0},
        {ParamZoo::kLevel, "", false, 0},
        {ParamZoo::kLevel, "nan", false, 0},
        {ParamZoo::kLevel, "-nan", false, 0},
        {ParamZoo::kCurve, "25 %", true, 0.0625f},
        {ParamZoo::kCutoff, "632.455532Hz", true, 0.5f},
        {ParamZoo::kVoices, "9", true, 8.0f / 15.0f},
        {ParamZoo::kVoices, "8.5", true, 0.5f},
        {ParamZoo::kEnabled, "1", true, 1.0f},
        {ParamZoo::kEnabled, "0.7", true, 1.0f},
        {ParamZoo::kEnabled, "On", false, 0},
        {ParamZoo::kEnabled, "Off", false, 0},
        {ParamZoo::kEnabled, "NAN", false, 0},
        {ParamZoo::kShape, "Saw", true, 1.0f},
        {ParamZoo::kShape, "Square", true, 0.5f},
        {ParamZoo::kShape, "saw", false, 0},
        {ParamZoo::kShape, "Saw ", false, 0},
        {ParamZoo::kShape, "2", false, 0},
        {ParamZoo::kShape, "", false, 0},
        {ParamZoo::kOneChoice, "Only", true, 0.0f},
        {ParamZoo::kOneChoice, "0", false, 0},
        {ParamZoo::kReversed, "2.5", true, 0.75f},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.index) + " \"" + row.text + "\"");
        ParamZoo zoo;
        const float before = zoo.normalizedValue(row.index);

        const bool accepted = zoo.setParameterFromText(row.index, row.text);

        EXPECT_EQ(accepted, row.accepted);
        if (row.accepted) {
            EXPECT_NEAR(zoo.normalizedValue(row.index), row.stored, 1e-6f);
            // Accepted text notifies even when the value stays the same: "25 %" on Curve and
            // "Only" on OneChoice both give the default again.
            ASSERT_EQ(zoo.changes.size(), 1u);
            EXPECT_EQ(zoo.changes[0].index, row.index);
            EXPECT_EQ(zoo.changes[0].plain, zoo.parameterPlainValue(row.index));
        } else {
            EXPECT_EQ(zoo.normalizedValue(row.index), before);
            EXPECT_TRUE(zoo.changes.empty());
        }
    }
}

TEST(Parameters, TextRefusesNull) {
    ParamZoo zoo;
    EXPECT_FALSE(zoo.setParameterFromText(ParamZoo::kLevel, nullptr));
    EXPECT_TRUE(zoo.changes.empty());
    EXPECT_EQ(zoo.normalizedValue(ParamZoo::kLevel), 0.5f);
}

// Parameters with the given ids, in the given order.
class IdEffect : public RecordingEffect {
public:
    // Indices follow the order of the list, and everything but the id stays at ParamInfo's
    // defaults. The tests pass string literals, which live as long as the program.
    IdEffect(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            mpc::ParamInfo p;
            p.id = id;
            addParameter(p);
        }
    }
};

// A numeric id depends on the string id alone, so a host's automation keeps
// pointing at the same parameter when an update adds or reorders parameters.
TEST(NumericIds, AreStableAcrossOrderAndCount) {
    const IdEffect first{"gain", "mode", "steps"};
    const IdEffect reordered{"steps", "extra", "gain", "mode", "more"};
    const IdEffect alone{"mode"};
    for (const char* id : {"gain", "mode", "steps"}) {
        SCOPED_TRACE(id);
        const std::int32_t a = first.findParameter(id);
        const std::int32_t b = reordered.findParameter(id);
        // The indices must differ between the two effects (gain is 0 in one and 2 in the other);
        // otherwise numbers taken from the position would pass the next check.
        ASSERT_TRUE(a >= 0 && b >= 0 && a != b);
        EXPECT_EQ(reordered.parameterNumericId(b), first.parameterNumericId(a));
    }
    // Being the only parameter makes no difference: mode is index 0 here and index 1 in the first
    // effect.
    EXPECT_EQ(alone.parameterNumericId(0), first.parameterNumericId(first.findParameter("mode")));
    // The same numbers on every target and build: hosts store them.
    const IdEffect pinned{"bits", "downsample", "tone", "mix"};
    // In the order of the ids above. A change to how numbers are derived fails here even if it is
    // consistent within one build, which the comparisons before this would not notice.
    const std::uint32_t expected[] = {0xA2622F79u, 0x4D609477u, 0x5C714E81u, 0xD78F5B61u};
    for (std::int32_t i = 0; i < pinned.numParameters(); ++i) {
        EXPECT_EQ(pinned.parameterNumericId(i), expected[i]) << pinned.parameterInfo(i).id;
    }
}

TEST(NumericIds, FindParameterByIdAndByNumber) {
    ParamZoo zoo;
    for (std::int32_t i = 0; i < zoo.numParameters(); ++i) {
        SCOPED_TRACE(zoo.parameterInfo(i).id);
        EXPECT_EQ(zoo.findParameter(zoo.parameterInfo(i).id), i);
        EXPECT_EQ(zoo.findParameterByNumericId(zoo.parameterNumericId(i)), i);
        // This number must stay free, because the lookup below expects it to find nothing.
        EXPECT_NE(zoo.parameterNumericId(i), 0xFFFFFFFFu);
    }
    // Ids match whole and case-sensitively: a shortened, lengthened or upper-case form finds
    // nothing, nor does the empty id.
    for (const char* id : {"", "leve", "levelx", "LEVEL", "gain"}) {
        EXPECT_EQ(zoo.findParameter(id), -1) << '"' << id << '"';
    }
    const IdEffect other{"gain"};
    // The last number is valid for another effect's "gain", which this effect does not declare, so
    // a well-formed number alone is not enough to find a parameter.
    for (const std::uint32_t number : {0u, 0xFFFFFFFFu, other.parameterNumericId(0)}) {
        EXPECT_EQ(zoo.findParameterByNumericId(number), -1) << number;
    }
}

}  // namespace
