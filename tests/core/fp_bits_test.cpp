// Host doubles narrowed to floats: the float range's ends, infinities and
// ordinary values, compared as bits.
#include "fp_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Returns a float's raw bit pattern through memcpy, which avoids an aliasing cast. The test below
// narrows host doubles and compares the results through it, because a plain float comparison would
// accept -0 where +0 is expected.
std::uint32_t bitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(NarrowToFloat, LimitsToTheFloatRangeAndKeepsEverythingInside) {
    const float fmax = std::numeric_limits<float>::max();
    const double inf = std::numeric_limits<double>::infinity();
    // The smallest double beyond the float range: it checks that limiting starts right past
    // FLT_MAX, not only at huge values or infinities.
    const double above = std::nextafter(static_cast<double>(fmax), inf);
    const struct {
        double in;
        float out;
    } cases[] = {
        {static_cast<double>(fmax), fmax},
        {above, fmax},
        {-above, -fmax},
        {1e300, fmax},
        {-std::numeric_limits<double>::max(), -fmax},
        {inf, fmax},
        {-inf, -fmax},
        {0.3, 0.3f},
        {-12.5, -12.5f},
        {-0.0, -0.0f},
        {1e-310, 0.0f},
        {-1e-40, static_cast<float>(-1e-40)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitsOf(mpc::narrowToFloat(c.in)), bitsOf(c.out)) << c.in;
    }
}

}  // namespace
