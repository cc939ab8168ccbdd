// Host values told from their bits: a comparison with a signalling NaN raises
// the invalid exception, which traps in a host that unmasked it, so values
// from outside are classified before any arithmetic or ordered comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace mpc {

// NaN, quiet or signalling.
inline bool isNaN(float f) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & 0x7FFFFFFFu) > 0x7F800000u;
}
inline bool isNaN(double d) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// A zero of either sign, or a subnormal number.
inline bool isZeroOrSubnormal(float f) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & 0x7F800000u) == 0;
}

// Neither NaN nor an infinity.
inline bool isFinite(double d) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

// A double that is not NaN as a float: limited to the float range in double
// first, so that narrowing never overflows.
inline float narrowToFloat(double d) noexcept {
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    constexpr std::uint64_t kMaxBits = 0x47EFFFFFE0000000ull;  // kMax
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & 0x7FFFFFFFFFFFFFFFull) > kMaxBits) d = (bits >> 63) != 0 ? -kMax : kMax;
    return static_cast<float>(d);
}

}  // namespace mpc
