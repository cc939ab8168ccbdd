// The parameter model as a host sees it: setParameter/getParameter, the
// text and property opcodes, text entry and change notifications.
#include "test_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using testfx::Instance;
using testfx::MarkedBuffer;
using testfx::ParamZoo;
using testfx::make;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// GoogleTest builds a new fixture object for each TEST_F, so every test gets its own plugin. A
// value set or a change recorded in one test cannot leak into the next.
class ZooTest : public ::testing::Test {
protected:
    // Returns a mutable reference from a const method on purpose: the tests clear the recorded
    // changes through it and also call the plugin's own setters, bypassing the host entry points.
    ParamZoo& zoo() const { return instance.plugin<ParamZoo>(); }

    Instance instance{&make<ParamZoo>};
};

TEST_F(ZooTest, StartsAtDefaultsWithoutNotifying) {
    // Entries are normalized values in index order. Voices is (4 - 1) / 15 = 0.2. Curve is (25 /
    // 100) squared = 0.0625, so the skew is applied as a power on the way to the cell. Cutoff is
    // logarithmic: 1000 Hz is 50 times the lower bound, and the whole range spans a factor of
    // 1000.
    const float expected[ParamZoo::kCount] = {
        0.5f,                               // Level 0 in -1..1
        0.0625f,                            // Curve 25 of 100, skew 2
        std::log(50.0f) / std::log(1000.0f),  // Cutoff 1000 Hz
        0.2f,                               // Voices 4 of 1..16
        2.5f / 6.2f,                        // Offset 0 in -2.5..3.7
        0.0f, 0.0f, 0.0f, 0.0f,             // Bool and Choices at their first value
        0.0f,                               // Reversed at its minValue 10
        0.0f,                               // Fixed: equal bounds
    };
    // Must hold before the loop. If the plugin reported another count, the comparison would no
    // longer cover its parameters one to one.
    ASSERT_EQ(instance.effect()->numParams, ParamZoo::kCount);
    for (int i = 0; i < ParamZoo::kCount; ++i) {
        // A tolerance is needed because Cutoff and Offset come from logarithms and divisions that
        // may round differently in the last bits.
        EXPECT_NEAR(instance.get(i), expected[i], 1e-6f) << "parameter " << i;
    }
    EXPECT_TRUE(zoo().changes.empty());
}

TEST_F(ZooTest, SetParameterLimitsStoresAndNotifiesOnce) {
    struct Row {
        float sent;
        float stored;
        float plain;  // Voices, 1..16
    };
    // The plain value is 1 + 15 * stored, rounded. 0.3 lands on 5.5 and gives 6, while 0.0001
    // gives 1.0015 and stays at 1. Infinities are limited to the nearest end like other out of
    // range numbers, unlike NaN, which is refused.
    const Row table[] = {
        {1.7f, 1.0f, 16.0f}, {-0.2f, 0.0f, 1.0f}, {0.3f, 0.3f, 6.0f},
        {0.0001f, 0.0001f, 1.0f}, {kInf, 1.0f, 16.0f}, {-kInf, 0.0f, 1.0f},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.sent);
        // Emptied for each row, because the size check below counts the notifications of a single
        // call.
        zoo().changes.clear();
        instance.set(ParamZoo::kVoices, row.sent);
        // Compared exactly: a value within 0..1 must come back bit for bit, without a round trip
        // through the plain value.
        EXPECT_EQ(instance.get(ParamZoo::kVoices), row.stored);
        ASSERT_EQ(zoo().changes.size(), 1u);
        EXPECT_EQ(zoo().changes[0].index, ParamZoo::kVoices);
        EXPECT_EQ(zoo().changes[0].plain, row.plain);
    }
}

// The cell keeps what the host sent; only the plain value is snapped.
TEST_F(ZooTest, CellsAreNotSnapped) {
    struct Row {
        int index;
        float sent;
        float plain;
        const char* text;
    };
    // Worked values: Voices 0.5 is 1 + 7.5 = 8.5, rounded up to 9. Shape has three entries, so
    // 0.74 * 2 = 1.48 rounds to entry 1. Enabled at 0.3 is below one half and therefore Off.
    const Row table[] = {
        {ParamZoo::kEnabled, 0.3f, 0.0f, "Off"},
        {ParamZoo::kVoices, 0.5f, 9.0f, "9"},
        {ParamZoo::kShape, 0.74f, 1.0f, "Square"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.text);
        zoo().changes.clear();
        instance.set(row.index, row.sent);
        EXPECT_EQ(instance.get(row.index), row.sent);
        ASSERT_EQ(zoo().changes.size(), 1u);
        EXPECT_EQ(zoo().changes[0].plain, row.plain);
        // The display text is derived from the unsnapped cell, so it has to apply the same
        // rounding as the notification did.
        EXPECT_EQ(instance.text(vst::effGetParamDisplay, row.index), row.text);
    }
}

TEST_F(ZooTest, NanChangesNothing) {
    // A Bool would turn a NaN plain value into Off if it got that far.
    for (int index : {static_cast<int>(ParamZoo::kLevel), static_cast<int>(ParamZoo::kEnabled)}) {
        SCOPED_TRACE(index);
        // 0.7 differs from both defaults and means On for the Bool, so a fall back to the default
        // or to Off would be visible.
        instance.set(index, 0.7f);
        // The set just above sends its own notification, which has to go before the list can prove
        // that NaN sends none.
        zoo().changes.clear();

        instance.set(index, kNaN);
        EXPECT_FALSE(zoo().setNormalized(index, kNaN));
        EXPECT_FALSE(zoo().setParameterPlain(index, kNaN));
        EXPECT_FALSE(zoo().setParameterFromText(index, "nan"));
        // These spellings are all accepted as numbers by the strtod family in C, so refusing them
        // takes a check on the parsed result and not just on whether parsing succeeded.
        for (const char* text : {"nan", "NAN", "-nan", "nan(1)"}) {
            // The opcode takes a writable pointer, so the literal is copied into a string first.
            std::string buffer = text;
            EXPECT_EQ(instance.dispatch(vst::effString2Parameter, index, 0, buffer.data()), 0) << text;
        }

        // Also catches a stored NaN, since NaN compares unequal to everything.
        EXPECT_EQ(instance.get(index), 0.7f);
        EXPECT_TRUE(zoo().changes.empty());
    }
}

TEST_F(ZooTest, BadIndicesChangeNothing) {
    // Covers one below the first index, one past the last, and the extreme where arithmetic on the
    // index could overflow. The casts give the braced list a single element type.
    for (int index : {-1, static_cast<int>(ParamZoo::kCount), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        instance.set(index, 0.9f);
        // Reading a bad index answers 0 rather than 0.9, so the set before it left nothing behind
        // that a host could read.
        EXPECT_EQ(instance.get(index), 0.0f);
        EXPECT_FALSE(zoo().setNormalized(index, 0.9f));
        EXPECT_FALSE(zoo().setParameterPlain(index, 0.9f));
    }
    EXPECT_TRUE(zoo().changes.empty());
    EXPECT_EQ(instance.get(ParamZoo::kCurve), 0.0625f);
}

TEST_F(ZooTest, DisplayTexts) {
    struct Row {
        int index;
        float normalized;
        const char* text;
    };
    // Level at 0.4999 is -0.0002 and must print without a minus sign. Offset at 0 is -2.5 and
    // prints "-3", so halves round away from zero. Curve at 0.5 is 100 * sqrt(0.5) = 70.71.
    // Reversed runs from 10 down to 0, and Fixed shows its one value wherever the cell stands. A
    // Choice without entries shows an empty text.
    const Row table[] = {
        {ParamZoo::kLevel, 0.4999f, "0.00"},   {ParamZoo::kLevel, 0.0f, "-1.00"},
        {ParamZoo::kLevel, 1.0f, "1.00"},      {ParamZoo::kCurve, 0.5f, "70.71"},
        {ParamZoo::kCutoff, 0.5f, "632.46"},   {ParamZoo::kVoices, 0.5f, "9"},
        {ParamZoo::kVoices, 0.0f, "1"},        {ParamZoo::kOffset, 0.0f, "-3"},
        {ParamZoo::kEnabled, 0.5f, "On"},      {ParamZoo::kEnabled, 0.49f, "Off"},
        {ParamZoo::kShape, 0.0f, "Sine"},      {ParamZoo::kShape, 0.76f, "Saw"},
        {ParamZoo::kNoChoice, 0.9f, ""},       {ParamZoo::kOneChoice, 1.0f, "Only"},
        {ParamZoo::kReversed, 0.0f, "10.00"},  {ParamZoo::kReversed, 1.0f, "0.00"},
        {ParamZoo::kFixed, 0.6f, "5.00"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.index) + " at " + std::to_string(row.normalized));
        instance.set(row.index, row.normalized);
        char buffer[64];
        // Filling the buffer first makes a missing terminator show up as trailing x characters in
        // the comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(instance.dispatch(vst::effGetParamDisplay, row.index, 0, buffer), 0);
        EXPECT_STREQ(buffer, row.text);
    }
}

TEST(CustomText, OverrideIsUsedOnlyWhenItSaysSo) {
    using testfx::CustomTextEffect;
    Instance instance(&make<CustomTextEffect>);
    CustomTextEffect& fx = instance.plugin<CustomTextEffect>();

    // The parameter starts at 25, and the override builds its text from that number. The second
    // call after the set shows that the text is made anew on each request.
    EXPECT_EQ(instance.text(vst::effGetParamDisplay, CustomTextEffect::kUsed), "custom 25");
    instance.set(CustomTextEffect::kUsed, 0.5f);
    EXPECT_EQ(instance.text(vst::effGetParamDisplay, CustomTextEffect::kUsed), "custom 50");
    EXPECT_EQ(fx.seenPlain, 50.0f);  // the plain value, not the normalized one

    // Here the override declines, so the standard formatting with two decimals is used instead of
    // whatever the override did.
    EXPECT_EQ(instance.text(vst::effGetParamDisplay, CustomTextEffect::kDiscarded), "25.00");
    EXPECT_EQ(instance.text(vst::effGetParamDisplay, CustomTextEffect::kEmpty), "");

    MarkedBuffer<64> buffer;
    instance.dispatch(vst::effGetParamDisplay, CustomTextEffect::kLong, 0, buffer.data());
    // Takes the first 31 characters of the long name. An override's text is cut at the same limit
    // as the built-in texts.
    EXPECT_EQ(std::string(buffer.data()), std::string(testfx::kLongParamName, 31));
    // Characters fill bytes 0 to 30 and the terminator is byte 31, so byte 32 is the first one
    // that must keep its mark.
    EXPECT_EQ(buffer.bytes[32], MarkedBuffer<64>::kMark);
}

TEST_F(ZooTest, TextOpcodesCutAt31AndTolerateBadRequests) {
    struct Row {
        vst::VstInt32 opcode;
        const char* full;
    };
    // All three rows query Reversed, whose name and unit exceed the limit. Its display text is
    // short, so there substr returns it whole and the row checks a text that needs no cutting.
    const Row table[] = {
        {vst::effGetParamName, testfx::kLongParamName},
        {vst::effGetParamLabel, testfx::kLongUnit},
        {vst::effGetParamDisplay, "10.00"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.opcode);
        MarkedBuffer<64> buffer;
        EXPECT_EQ(instance.dispatch(row.opcode, ParamZoo::kReversed, 0, buffer.data()), 0);
        EXPECT_EQ(std::string(buffer.data()), std::string(row.full).substr(0, 31));
        const std::size_t end = std::strlen(buffer.data());
        // Only one byte past the text may be written. Padding the rest with zeros, as strncpy
        // does, would fail here.
        EXPECT_EQ(buffer.bytes[end + 1], MarkedBuffer<64>::kMark) << "wrote past the terminator";

        for (int index : {-1, static_cast<int>(ParamZoo::kCount)}) {
            MarkedBuffer<64> untouched;
            // The answer is 0 for good and bad indices alike, so the untouched buffer is what
            // tells the two apart.
            EXPECT_EQ(instance.dispatch(row.opcode, index, 0, untouched.data()), 0);
            EXPECT_TRUE(untouched.untouched()) << "index " << index;
        }
        EXPECT_EQ(instance.dispatch(row.opcode, ParamZoo::kLevel, 0, nullptr), 0);
    }
    EXPECT_EQ(instance.text(vst::effGetParamName, ParamZoo::kLevel), "Level");
    EXPECT_EQ(instance.text(vst::effGetParamLabel, ParamZoo::kLevel), "dB");
    EXPECT_EQ(instance.text(vst::effGetParamLabel, ParamZoo::kVoices), "");
}

TEST(String2Parameter, ParsesNumbersAndExactChoices) {
    struct Row {
        int index;
        const char* text;
        bool accepted;
        float stored;  // when accepted
    };
    // Numbers may have leading blanks and a trailing unit, and are limited to the range: "5" on
    // Level stores 1. Voices keeps the fraction, (8.5 - 1) / 15 = 0.5, while a Bool is snapped, so
    // "0.7" stores 1. A Choice takes an entry's exact name, with case and blanks counted, and
    // refuses its number. Reversed: (2.5 - 10) / (0 - 10) = 0.75.
    const Row table[] = {
        {ParamZoo::kLevel, "0.5 dB", true, 0.75f},
        {ParamZoo::kLevel, "  -0.5", true, 0.25f},
        {ParamZoo::kLevel, "5", true, 1.0f},
        {ParamZoo::kLevel, "dB", false, 0},
        {ParamZoo::kLevel, "", false, 0},
        {ParamZoo::kCurve, "25 %", true, 0.0625f},
        {ParamZoo::kCutoff, "632.455532Hz", true, 0.5f},
        {ParamZoo::kVoices, "9", true, 8.0f / 15.0f},
        {ParamZoo::kVoices, "8.5", true, 0.5f},
        {ParamZoo::kEnabled, "1", true, 1.0f},
        {ParamZoo::kEnabled, "0.7", true, 1.0f},
        {ParamZoo::kEnabled, "On", false, 0},
        {ParamZoo::kEnabled, "Off", false, 0},
        {ParamZoo::kShape, "Saw", true, 1.0f},
        {ParamZoo::kShape, "Square", true, 0.5f},
        {ParamZoo::kShape, "saw", false, 0},
        {ParamZoo::kShape, "Saw ", false, 0},
        {ParamZoo::kShape, "2", false, 0},
        {ParamZoo::kShape, "", false, 0},
        {ParamZoo::kNoChoice, "", false, 0},
        {ParamZoo::kNoChoice, "0", false, 0},
        {ParamZoo::kOneChoice, "Only", true, 0.0f},
        {ParamZoo::kReversed, "2.5", true, 0.75f},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.index) + " \"" + row.text + "\"");
        // A new instance per row keeps the rows independent: the change count starts at zero, and
        // a refused text is compared with the untouched default.
        Instance instance(&make<ParamZoo>);
        ParamZoo& zoo = instance.plugin<ParamZoo>();
        const float before = instance.get(row.index);
        std::string text = row.text;

        const auto answer = instance.dispatch(vst::effString2Parameter, row.index, 0, text.data());

        if (row.accepted) {
            EXPECT_EQ(answer, 1);
            EXPECT_NEAR(instance.get(row.index), row.stored, 1e-6f);
            // One notification is due even if the cell keeps its value. "Only" stores 0 and "25 %"
            // stores 0.0625, which are already the defaults.
            ASSERT_EQ(zoo.changes.size(), 1u);
            EXPECT_EQ(zoo.changes[0].index, row.index);
            // The reported plain value must equal the one read back from the cell, so listeners
            // and later readers agree.
            EXPECT_EQ(zoo.changes[0].plain, zoo.plainValue(row.index));
        } else {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(instance.get(row.index), before);
            EXPECT_TRUE(zoo.changes.empty());
        }
    }
}

TEST_F(ZooTest, String2ParameterRefusesBadIndexAndNullText) {
    // As a Level text this would move the cell from 0.5 to 0.75, so the final check would reveal a
    // write to Level by one of the refused calls.
    char text[] = "0.5";
    EXPECT_EQ(instance.dispatch(vst::effString2Parameter, -1, 0, text), 0);
    EXPECT_EQ(instance.dispatch(vst::effString2Parameter, ParamZoo::kCount, 0, text), 0);
    EXPECT_EQ(instance.dispatch(vst::effString2Parameter, ParamZoo::kLevel, 0, nullptr), 0);
    EXPECT_TRUE(zoo().changes.empty());
    EXPECT_EQ(instance.get(ParamZoo::kLevel), 0.5f);
}

TEST_F(ZooTest, ParameterProperties) {
    struct Row {
        int index;
        const char* shortLabel;
        vst::VstInt32 flags;
        vst::VstInt32 minInteger;
        vst::VstInt32 maxInteger;
    };
    // Integer parameters carry both flags together: the bounds and the step are announced as a
    // pair.
    const vst::VstInt32 intFlags = vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
    // Pins the numeric value, because the host reads these bits and not the names.
    ASSERT_EQ(intFlags, 0xA);
    // Short labels hold at most seven characters plus the terminator, hence "No Choi" and
    // "Reverse". Offset announces -2 as its minimum although its display rounds -2.5 to "-3".
    // Float parameters announce no integer bounds.
    const Row table[] = {
        {ParamZoo::kLevel, "Level", 0, 0, 0},
        {ParamZoo::kCutoff, "Cutoff", 0, 0, 0},
        {ParamZoo::kVoices, "Voices", intFlags, 1, 16},
        {ParamZoo::kOffset, "Offset", intFlags, -2, 3},  // truncated toward zero
        {ParamZoo::kEnabled, "Enabled", vst::kVstParameterIsSwitch, 0, 0},
        {ParamZoo::kShape, "Shape", intFlags, 0, 2},
        {ParamZoo::kNoChoice, "No Choi", intFlags, 0, 1},  // declared bounds, not the entry count
        {ParamZoo::kReversed, "Reverse", 0, 0, 0},
        {ParamZoo::kFixed, "Fixed P", 0, 0, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.index);
        vst::VstParameterProperties got;
        // A nonzero pattern, so that a field the plugin fails to write cannot pass for zero.
        std::memset(&got, 0x55, sizeof got);
        ASSERT_EQ(instance.dispatch(vst::effGetParameterProperties, row.index, 0, &got), 1);

        const std::string name = zoo().params[static_cast<std::size_t>(row.index)].name;
        EXPECT_EQ(std::string(got.label), name.substr(0, 63));
        EXPECT_STREQ(got.shortLabel, row.shortLabel);
        EXPECT_EQ(got.flags, row.flags);
        EXPECT_EQ(got.minInteger, row.minInteger);
        EXPECT_EQ(got.maxInteger, row.maxInteger);

        // Everything not named above is zero.
        vst::VstParameterProperties want;
        // Cleared with memset rather than an initializer, because the memcmp below also compares
        // padding bytes.
        std::memset(&want, 0, sizeof want);
        std::memcpy(want.label, name.data(), std::min<std::size_t>(name.size(), 63));
        std::memcpy(want.shortLabel, row.shortLabel, std::strlen(row.shortLabel));
        want.flags = row.flags;
        want.minInteger = row.minInteger;
        want.maxInteger = row.maxInteger;
        if (row.flags == intFlags) want.stepInteger = want.largeStepInteger = 1;
        // Compares every byte, so reserved fields, the tails of the strings and padding must all
        // have been cleared by the plugin.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
}

TEST_F(ZooTest, ParameterPropertiesRefuseBadRequests) {
    for (int index : {-1, static_cast<int>(ParamZoo::kCount)}) {
        // The buffer has exactly the size of the record, so a partly filled answer for a bad index
        // would disturb the marks.
        MarkedBuffer<sizeof(vst::VstParameterProperties)> record;
        EXPECT_EQ(instance.dispatch(vst::effGetParameterProperties, index, 0, record.data()), 0);
        EXPECT_TRUE(record.untouched()) << "index " << index;
    }
    EXPECT_EQ(instance.dispatch(vst::effGetParameterProperties, ParamZoo::kLevel, 0, nullptr), 0);
}

// Being automatable is a property of the single parameter. Reversed opts out and answers 0, the
// same answer as a bad index gets.
TEST_F(ZooTest, CanBeAutomated) {
    EXPECT_EQ(instance.dispatch(vst::effCanBeAutomated, ParamZoo::kLevel), 1);
    EXPECT_EQ(instance.dispatch(vst::effCanBeAutomated, ParamZoo::kReversed), 0);
    EXPECT_EQ(instance.dispatch(vst::effCanBeAutomated, -1), 0);
    EXPECT_EQ(instance.dispatch(vst::effCanBeAutomated, ParamZoo::kCount), 0);
}

}  // namespace
