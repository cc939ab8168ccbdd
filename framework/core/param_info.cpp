/*
 * Converts parameter values between plain units and a normalized 0 to 1 scale, and renders plain
 * values as text. Both conversions choose their formula by type and, for Float, by the same
 * logarithmic or skew test, so each undoes the other up to rounding. A change to one curve
 * therefore needs its inverse in the other.
 */
#include "param_info.h"

#include <cmath>
#include <cstdio>

namespace mpc {
namespace {

// Above hi gives hi, then below lo gives lo.
float limit(float v, float lo, float hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// Both bounds must be positive for the ratio and its logarithm to be defined; otherwise the
// parameter falls back to the linear or skewed mapping.
bool usesLogMapping(const ParamInfo& p) {
    return p.type == ParamType::Float && p.logarithmic && p.minValue > 0.0f && p.maxValue > 0.0f;
}

}  // namespace

float ParamInfo::toNormalized(float x) const {
    switch (type) {
    case ParamType::Choice: {
        const auto count = choices.size();
        // With one choice the divisor below would be zero.
        if (count < 2) return 0.0f;
        // With five choices, index 3 gives 3 / 4 = 0.75, and toPlain returns round(0.75 * 4) = 3.
        return limit(x / static_cast<float>(count - 1), 0.0f, 1.0f);
    }
    case ParamType::Bool:
        return x >= 0.5f ? 1.0f : 0.0f;
    case ParamType::Float:
    case ParamType::Int:
        break;
    }
    // Equal bounds would make either mapping below divide by zero.
    if (maxValue == minValue) return 0.0f;
    // A range may run downwards, but limit needs its bounds in ascending order.
    const float lo = minValue < maxValue ? minValue : maxValue;
    const float hi = minValue < maxValue ? maxValue : minValue;
    x = limit(x, lo, hi);
    if (usesLogMapping(*this)) {
        // From 20 to 20000, 200 gives log(10) / log(1000), about 0.333.
        return limit(std::log(x / minValue) / std::log(maxValue / minValue), 0.0f, 1.0f);
    }
    const float t = (x - minValue) / (maxValue - minValue);
    if (type == ParamType::Int || skew == 1.0f) return limit(t, 0.0f, 1.0f);
    // From 0 to 100 with skew 0.5, 25 gives sqrt(0.25) = 0.5; toPlain squares that back to 0.25,
    // hence 25.
    return limit(std::pow(t, skew), 0.0f, 1.0f);
}

float ParamInfo::toPlain(float n) const {
    n = limit(n, 0.0f, 1.0f);
    switch (type) {
    case ParamType::Int:
        // Halves round away from zero.
        return std::round(minValue + n * (maxValue - minValue));
    case ParamType::Choice: {
        const auto count = static_cast<long>(choices.size());
        if (count < 2) return 0.0f;
        long k = std::lround(n * static_cast<float>(count - 1));
        if (k > count - 1) k = count - 1;
        if (k < 0) k = 0;
        return static_cast<float>(k);
    }
    case ParamType::Bool:
        return n >= 0.5f ? 1.0f : 0.0f;
    case ParamType::Float:
        break;
    }
    if (usesLogMapping(*this)) return minValue * std::pow(maxValue / minValue, n);
    if (skew == 1.0f) return minValue + n * (maxValue - minValue);
    return minValue + (maxValue - minValue) * std::pow(n, 1.0f / skew);
}

std::string ParamInfo::formatValue(float x) const {
    char text[64] = {};
    switch (type) {
    case ParamType::Int:
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::lround(x)));
        return text;
    case ParamType::Choice: {
        if (choices.empty()) return std::string();
        const auto last = static_cast<long>(choices.size()) - 1;
        long k = std::lround(x);
        if (k < 0) k = 0;
        if (k > last) k = last;
        return choices[static_cast<std::size_t>(k)];
    }
    case ParamType::Bool:
        return x >= 0.5f ? "On" : "Off";
    case ParamType::Float:
        break;
    }
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), static_cast<double>(x));
    if (text[0] == '-') {
        // With two decimals -0.004 prints as "-0.00" and loses its sign, while "-0.01" has a
        // nonzero digit and keeps it.
        bool zero = true;
        for (const char* c = text + 1; *c != '\0'; ++c) {
            if (*c != '0' && *c != '.') {
                zero = false;
                break;
            }
        }
        if (zero) return std::string(text + 1);  // never "-0.00"
    }
    return text;
}

}  // namespace mpc
