// ParamInfo conversions and default display texts, on the descriptor alone.
// A Choice without entries cannot be declared by an effect any more, but
// ParamInfo is plain data and must still convert one without harm.
#include "param_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using mpc::ParamInfo;
using mpc::ParamType;

// The type stays at ParamInfo's default and the bounds go in unchecked, because rows below need
// reversed (10, 0) and equal (5, 5) ones. With skew 1 and no log flag the mapping is a straight
// line.
ParamInfo floatRange(float lo, float hi, float skew = 1.0f, bool logarithmic = false) {
    ParamInfo p;
    p.minValue = lo;
    p.maxValue = hi;
    p.skew = skew;
    p.logarithmic = logarithmic;
    return p;
}

// The bounds are floats even for an Int, so a row can use 2.6 for both and show that rounding
// comes after the mapping and gives 3.
ParamInfo intRange(float lo, float hi) {
    ParamInfo p = floatRange(lo, hi);
    p.type = ParamType::Int;
    return p;
}

// minValue and maxValue keep their defaults, since the rows expect the range to follow from the
// number of entries: with three entries, index 1 lies at 1 / 2 = 0.5.
ParamInfo choice(std::vector<std::string> entries) {
    ParamInfo p;
    p.type = ParamType::Choice;
    p.choices = std::move(entries);
    return p;
}

ParamInfo boolean() {
    ParamInfo p;
    p.type = ParamType::Bool;
    return p;
}

ParamInfo decimals(int digits) {
    ParamInfo p = floatRange(-1000, 1000);
    p.decimals = digits;
    return p;
}

// Skew and the log flag mean nothing to an Int.
ParamInfo intWithCurve() {
    // On the straight line from 1 to 11 the value 6 lies at 5 / 10 = 0.5. Skew 2 would move it to
    // 0.25 and the log curve to about 0.75, so either one leaking into an Int shows.
    ParamInfo p = intRange(1, 11);
    p.skew = 2.0f;
    p.logarithmic = true;
    return p;
}

// Both conversion tests share this row: `in` is a plain value in ToNormalized and a normalized one
// in ToPlain, and `out` is the other kind. A tolerance of 0 asks for exact equality.
struct Case {
    const char* what;
    ParamInfo info;
    float in;
    float out;
    float tolerance;
};

TEST(ParamInfoConversion, ToNormalized) {
    // 632.4555 is the square root of 20 * 20000. It is about 31.6 times 20, and 20000 is about
    // 31.6 times it, so it sits at the middle of the log curve.
    const ParamInfo log = floatRange(20, 20000, 1, true);
    const ParamInfo three = choice({"a", "b", "c"});
    // Falling bounds use the same formula: (2.5 - 10) / (0 - 10) = 0.75. Values outside end at the
    // nearer bound, so 15 gives 0 and -5 gives 1.
    const ParamInfo reversed = floatRange(10, 0);
    // Skew is an exponent on the linear position: (25 / 100)^2 = 0.0625. A Choice index is divided
    // by the last index, so 1.4 of five entries gives 1.4 / 4 = 0.35. Equal bounds and lists with
    // fewer than two entries leave no span to divide by and must give 0.
    const Case table[] = {
        {"fresh descriptor", ParamInfo{}, 0.3f, 0.3f, 0},
        {"linear -1..1", floatRange(-1, 1), 0.5f, 0.75f, 0},
        {"log middle", log, 632.455532f, 0.5f, 1e-6f},
        {"log bottom", log, 20.0f, 0.0f, 0},
        {"log top", log, 20000.0f, 1.0f, 1e-6f},
        {"log below range", log, 10.0f, 0.0f, 0},
        {"log above range", log, 1e6f, 1.0f, 0},
        {"log ignores skew", floatRange(20, 20000, 3, true), 632.455532f, 0.5f, 1e-6f},
        {"log with min 0 is linear", floatRange(0, 20000, 1, true), 5000.0f, 0.25f, 0},
        {"log with a negative bound is linear", floatRange(-100, 100, 1, true), 50.0f, 0.75f, 0},
        {"skew 2", floatRange(0, 100, 2), 25.0f, 0.0625f, 1e-7f},
        {"skew 2 top", floatRange(0, 100, 2), 100.0f, 1.0f, 0},
        {"Int", intRange(1, 16), 9.0f, 8.0f / 15.0f, 1e-7f},
        {"Int above range", intRange(1, 16), 20.0f, 1.0f, 0},
        {"Int below range", intRange(1, 16), 0.0f, 0.0f, 0},
        {"Int ignores skew and log", intWithCurve(), 6.0f, 0.5f, 0},
        {"Choice second entry", three, 1.0f, 0.5f, 0},
        {"Choice third entry", three, 2.0f, 1.0f, 0},
        {"Choice beyond the end", three, 5.0f, 1.0f, 0},
        {"Choice below the start", three, -1.0f, 0.0f, 0},
        {"Choice index is not rounded", choice({"a", "b", "c", "d", "e"}), 1.4f, 0.35f, 1e-7f},
        {"Choice without entries", choice({}), 1.0f, 0.0f, 0},
        {"Choice with one entry", choice({"only"}), 1.0f, 0.0f, 0},
        {"Bool at a half", boolean(), 0.5f, 1.0f, 0},
        {"Bool below a half", boolean(), 0.49f, 0.0f, 0},
        {"reversed at min", reversed, 10.0f, 0.0f, 0},
        {"reversed at max", reversed, 0.0f, 1.0f, 0},
        {"reversed above both", reversed, 15.0f, 0.0f, 0},
        {"reversed below both", reversed, -5.0f, 1.0f, 0},
        {"reversed inside", reversed, 2.5f, 0.75f, 0},
        {"equal bounds", floatRange(5, 5), 5.0f, 0.0f, 0},
        {"equal bounds elsewhere", floatRange(5, 5), 7.0f, 0.0f, 0},
        {"equal Int bounds", intRange(3, 3), 3.0f, 0.0f, 0},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_NEAR(row.info.toNormalized(row.in), row.out, row.tolerance);
    }
}

TEST(ParamInfoConversion, ToPlain) {
    const ParamInfo log = floatRange(20, 20000, 1, true);
    const ParamInfo three = choice({"a", "b", "c"});
    const ParamInfo reversed = floatRange(10, 0);
    // In this direction the result is rounded after the mapping: 0.5 on 1..16 is 1 + 7.5 = 8.5 and
    // becomes 9. For three entries the index is n * 2, so 0.25 is a half step and goes up to 1,
    // while 0.24 stays at 0. Skew is undone by the root: 0.0625^(1/2) * 100 = 25.
    const Case table[] = {
        {"fresh descriptor", ParamInfo{}, 0.3f, 0.3f, 0},
        {"input above 1 is limited", floatRange(0, 100), 1.5f, 100.0f, 0},
        {"input below 0 is limited", floatRange(0, 100), -1.0f, 0.0f, 0},
        {"log middle", log, 0.5f, 632.46f, 0.01f},
        {"log bottom", log, 0.0f, 20.0f, 0},
        {"log top", log, 1.0f, 20000.0f, 0.01f},
        {"log with min 0 is linear", floatRange(0, 20000, 1, true), 0.5f, 10000.0f, 0},
        {"skew 2 inverse", floatRange(0, 100, 2), 0.0625f, 25.0f, 1e-4f},
        {"skew 2 middle", floatRange(0, 100, 2), 0.5f, 70.71f, 0.01f},
        {"Int rounds 8.5 away from zero", intRange(1, 16), 0.5f, 9.0f, 0},
        {"Int rounds 8.35 down", intRange(1, 16), 0.49f, 8.0f, 0},
        {"Int ignores skew and log", intWithCurve(), 0.5f, 6.0f, 0},
        {"Choice 0.74 is the second entry", three, 0.74f, 1.0f, 0},
        {"Choice 0.76 is the third entry", three, 0.76f, 2.0f, 0},
        {"Choice half step rounds up", three, 0.25f, 1.0f, 0},
        {"Choice below the half step", three, 0.24f, 0.0f, 0},
        {"Choice without entries", choice({}), 0.9f, 0.0f, 0},
        {"Choice with one entry", choice({"only"}), 1.0f, 0.0f, 0},
        {"Bool at a half", boolean(), 0.5f, 1.0f, 0},
        {"Bool below a half", boolean(), 0.3f, 0.0f, 0},
        {"reversed at 0", reversed, 0.0f, 10.0f, 0},
        {"reversed at 1", reversed, 1.0f, 0.0f, 0},
        {"reversed inside", reversed, 0.25f, 7.5f, 0},
        {"equal bounds give min", floatRange(5, 5), 0.7f, 5.0f, 0},
        {"equal Int bounds give min rounded", intRange(2.6f, 2.6f), 0.7f, 3.0f, 0},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_NEAR(row.info.toPlain(row.in), row.out, row.tolerance);
    }
}

TEST(ParamInfoConversion, LogAndSkewRoundTrip) {
    // Only continuous curves can return to the same position. An Int loses it in rounding: 0.49 on
    // 1..16 becomes 8, which reads back as 7 / 15. The two skews bend to either side of the
    // straight line.
    const ParamInfo curves[] = {floatRange(20, 20000, 1, true), floatRange(0, 100, 2),
                                floatRange(0, 100, 0.5f)};
    for (const ParamInfo& info : curves) {
        for (float n : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) {
            EXPECT_NEAR(info.toNormalized(info.toPlain(n)), n, 1e-5f)
                << "skew " << info.skew << " log " << info.logarithmic << " at " << n;
        }
    }
}

struct Format {
    const char* what;
    ParamInfo info;
    float plain;
    const char* text;
};

TEST(ParamInfoFormat, DefaultTexts) {
    ParamInfo withUnit = floatRange(0, 10);
    withUnit.unit = "Hz";
    const ParamInfo three = choice({"a", "b", "c"});
    // The minus sign goes only when every digit shown is 0: -0.0002 and -0.004 print as 0.00, but
    // -0.01 and -100.00 keep it.
    const Format table[] = {
        {"fresh descriptor", ParamInfo{}, 0.0f, "0.00"},
        {"rounds to minus zero", decimals(2), -0.0002f, "0.00"},
        {"minus zero itself", decimals(2), -0.0f, "0.00"},
        {"just above the rounding edge", decimals(2), -0.004f, "0.00"},
        {"smallest shown negative", decimals(2), -0.01f, "-0.01"},
        {"zeros after a real digit keep the sign", decimals(2), -100.0f, "-100.00"},
        {"no decimals, rounds to minus zero", decimals(0), -0.4f, "0"},
        {"no decimals, negative", decimals(0), -3.0f, "-3"},
        {"one decimal", decimals(1), -10.5f, "-10.5"},
        {"two decimals round", decimals(2), 632.4555f, "632.46"},
        {"unit is not part of the text", withUnit, 1.5f, "1.50"},
        {"Int", intRange(1, 16), 9.0f, "9"},
        {"Int rounds halves away from zero", intRange(-16, 16), -2.5f, "-3"},
        {"Bool on", boolean(), 0.5f, "On"},
        {"Bool off", boolean(), 0.49f, "Off"},
        {"Choice entry", three, 1.0f, "b"},
        {"Choice rounds the index", three, 1.5f, "c"},
        {"Choice below the start shows the first", three, -1.0f, "a"},
        {"Choice beyond the end shows the last", three, 7.0f, "c"},
        {"Choice with one entry", choice({"only"}), 0.0f, "only"},
        {"Choice without entries", choice({}), 0.0f, ""},
    };
    for (const Format& row : table) {
        SCOPED_TRACE(row.what);
        // formatValue takes a plain value, so 1.5 for a Choice is an index: it rounds to 2 and
        // picks "c", and 7 is limited to the last entry.
        EXPECT_EQ(row.info.formatValue(row.plain), row.text);
    }
}

}  // namespace
