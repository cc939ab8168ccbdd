// Parameter descriptors and the conversions between plain values (in the
// parameter's own unit) and the normalized form [0, 1] that hosts see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpc {

enum class ParamType : std::int32_t {
    Float = 0,   // continuous
    Int = 1,     // whole numbers
    Bool = 2,    // switch
    Choice = 3,  // index into `choices`
};

// One parameter as the effect declares it. Plain data; all conversions are
// single precision and never change the descriptor. [thread-safe]
struct ParamInfo {
    ParamType type = ParamType::Float;
    std::string id;    // stable chunk key, unique, at most 255 bytes
    std::string name;  // shown by the host
    std::string unit;  // shown beside the value
    std::string description;  // one sentence, for the host's documentation of it
    float minValue = 0.0f;
    float maxValue = 1.0f;  // may be below minValue
    float defaultValue = 0.0f;
    float skew = 1.0f;         // Float curve exponent; 1 is linear
    bool logarithmic = false;  // Float, used only when both bounds are above 0
    std::int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;

    // Plain value to normalized, always within [0, 1].
    float toNormalized(float plain) const;
    // Normalized (limited to [0, 1] first) to plain; snapped for Int, Bool, Choice.
    float toPlain(float normalized) const;
    // Default display text of a plain value, at most 63 characters, no unit.
    std::string formatValue(float plain) const;
};

}  // namespace mpc
