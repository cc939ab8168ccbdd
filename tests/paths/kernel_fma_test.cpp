// The fused multiply-add of the arm-vfpv3 path (32-bit ARM baseline, where
// std::fma is a library call) against std::fma, bit for bit: the triples
// whose sum in double precision lands on a midpoint of two floats (there a
// second rounding to float goes wrong, which the path must catch), results
// near the smallest normal float and near overflow, zeros of both signs,
// infinities and NaN, and a large sample of every kind of bit pattern; each
// in the processing environment (flush to zero) and in the default one.
#include "bits.h"
#include "crush_kernel_paths.h"
#include "fp_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using testsupport::bitsOf;
using testsupport::floatOf;

struct Triples {
    std::vector<float> a, b, c;
    void add(float x, float y, float z) {
        a.push_back(x);
        b.push_back(y);
        c.push_back(z);
    }
};

std::uint32_t next(std::uint32_t& r) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
}

// c + a x b = c -+ 2^-24 (1 - n^2 2^-46) x 2^e: within 2^-53 of the midpoint
// below or above c, so that the sum in double precision is the midpoint.
Triples midpoints() {
    Triples t;
    std::uint32_t r = 0x2545F491u;
    for (int i = 0; i < 20000; ++i) {
        const auto k = static_cast<float>(next(r) & 0x7FFFFFu);
        const int n = 1 + static_cast<int>(next(r) % 300u);
        const int e = static_cast<int>(next(r) % 60u) - 30;
        const float c = std::ldexp(1.0f + k * 0x1p-23f, e);
        const float a = std::ldexp(1.0f + static_cast<float>(n) * 0x1p-23f, e - 24);
        const float b = 1.0f - static_cast<float>(n) * 0x1p-23f;
        t.add(a, b, c);
        t.add(-a, b, c);
        t.add(a, -b, -c);
        t.add(-a, -b, -c);
    }
    return t;
}

Triples edges() {
    Triples t;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::min();  // 2^-126
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, tiny, -tiny, 2.0f * tiny,
                            std::numeric_limits<float>::denorm_min(), floatOf(0x007FFFFFu),
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            0x1p64f, 0x1p-64f, inf, -inf, nan};
    for (float x : values)
        for (float y : values)
            for (float z : values) t.add(x, y, z);
    // Results around 2^-126 and 2^-125, and around 2^127 and the overflow.
    std::uint32_t r = 0x9E3779B9u;
    for (int i = 0; i < 20000; ++i) {
        const float a = std::ldexp(1.0f + static_cast<float>(next(r) & 0x7FFFFFu) * 0x1p-23f, -63);
        const float b = std::ldexp(1.0f + static_cast<float>(next(r) & 0x7FFFFFu) * 0x1p-23f, -64);
        const float c = std::ldexp(static_cast<float>(next(r) & 0xFFFFFFu) * 0x1p-24f, -124) *
                        ((next(r) & 1u) ? 1.0f : -1.0f);
        t.add(a, b, c);
        t.add(a, -b, c);
        const float big = std::ldexp(1.0f + static_cast<float>(next(r) & 0x7FFFFFu) * 0x1p-23f, 63);
        const float half = std::ldexp(1.0f + static_cast<float>(next(r) & 0x7FFFFFu) * 0x1p-23f, 64);
        t.add(big, half, std::ldexp(static_cast<float>(next(r) & 0xFFFFFFu) * 0x1p-24f, 127));
    }
    return t;
}

Triples anyBits() {
    Triples t;
    std::uint32_t r = 0x12345678u;
    for (int i = 0; i < (1 << 19); ++i) {
        const float a = floatOf(next(r));
        const float b = floatOf(next(r));
        const float c = floatOf(next(r));
        t.add(a, b, c);
        // Products and addends of like size, where cancellation happens.
        t.add(a, b, -std::fma(a, b, 0.0f) * (1.0f + static_cast<float>(next(r) & 0xFFu) * 0x1p-20f));
    }
    return t;
}

// The first triple whose result differs from std::fma's, as text; empty when none.
std::string firstMismatch(const Triples& t) {
    std::vector<float> got(t.a.size());
    EXPECT_TRUE(quarn::armVfpv3FmaForTesting(t.a.data(), t.b.data(), t.c.data(), got.data(), got.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float want = std::fma(t.a[i], t.b[i], t.c[i]);
        if (bitsOf(got[i]) == bitsOf(want) || (std::isnan(got[i]) && std::isnan(want))) continue;
        char text[160];
        std::snprintf(text, sizeof text, "fma(%a, %a, %a) gave %a, std::fma %a", static_cast<double>(t.a[i]),
                      static_cast<double>(t.b[i]), static_cast<double>(t.c[i]), static_cast<double>(got[i]),
                      static_cast<double>(want));
        return text;
    }
    return "";
}

TEST(ArmVfpv3Fma, GivesTheBitsOfStdFma) {
    if (!quarn::kernelPathAvailable(quarn::KernelPath::ArmVfpv3)) GTEST_SKIP() << "32-bit ARM only";
    const Triples cases[] = {midpoints(), edges(), anyBits()};
    const char* names[] = {"midpoints", "edges", "any bits"};
    for (int flush = 0; flush < 2; ++flush) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(names[k]) + (flush ? ", flush to zero" : ", default environment"));
            if (flush) {
                mpc::ScopedFpEnvironment processing;
                EXPECT_EQ(firstMismatch(cases[k]), "");
            } else {
                EXPECT_EQ(firstMismatch(cases[k]), "");
            }
        }
    }
}

// The midpoint triples are the ones a plain second rounding gets wrong: a
// fused multiply-add through double precision without the midpoint test
// would fail them.
TEST(ArmVfpv3Fma, MidpointTriplesDefeatAPlainDoubleRounding) {
    const Triples t = midpoints();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < t.a.size(); ++i) {
        const volatile double product = static_cast<double>(t.a[i]) * static_cast<double>(t.b[i]);
        const float plain = static_cast<float>(product + static_cast<double>(t.c[i]));
        wrong += bitsOf(plain) != bitsOf(std::fma(t.a[i], t.b[i], t.c[i]));
    }
    EXPECT_GT(wrong, t.a.size() / 4);
}

}  // namespace
