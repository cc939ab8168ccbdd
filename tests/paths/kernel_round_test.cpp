// The rounding of every fast signal path against std::round (halves away
// from zero), bit for bit: on x86-64 for every one of the 2^32 floats; on
// ARM, where the tests run emulated, and in sanitized builds, too slow for
// that, for a large sample that holds every half k + 0.5 below 2^16 and
// below 2^22 and 2^23, both neighbours of each, and all the special values.
#include "bits.h"
#include "crush_kernel_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRUSH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CRUSH_SANITIZED 1
#endif
#if defined(__x86_64__) && !defined(CRUSH_SANITIZED)
#define CRUSH_EVERY_FLOAT 1
#endif

namespace {

using quarn::KernelPath;
using testsupport::bitsOf;
using testsupport::floatOf;

// Any NaN matches any NaN: which NaN comes out is the processor's business.
bool same(float a, float b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

struct Mismatch {
    bool found = false;
    float value = 0.0f;
    float got = 0.0f;
};

// Rounds `values` on `path` (an available one) and returns the first value
// whose result differs from std::round's, if any.
Mismatch check(KernelPath path, const std::vector<float>& values) {
    Mismatch result;
    std::vector<float> out(values.size());
    quarn::roundOnPathForTesting(path, values.data(), out.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!same(out[i], std::round(values[i]))) {
            result = {true, values[i], out[i]};
            break;
        }
    }
    return result;
}

std::vector<KernelPath> fastPaths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : quarn::kKernelPaths)
        if (p != KernelPath::Portable && quarn::kernelPathAvailable(p)) paths.push_back(p);
    return paths;
}

#if !defined(CRUSH_EVERY_FLOAT)
// Every half near `base` (k + 0.5 for k from base to base + count - 1), its
// two neighbours and the whole numbers around it, with both signs.
void addHalves(std::vector<float>& values, float base, int count) {
    for (int k = 0; k < count; ++k) {
        const float whole = base + static_cast<float>(k);
        for (float x : {whole + 0.5f, whole}) {
            for (float v : {x, std::nextafter(x, 0.0f), std::nextafter(x, 1e30f)}) {
                values.push_back(v);
                values.push_back(-v);
            }
        }
    }
}

std::vector<float> sample() {
    std::vector<float> values;
    addHalves(values, 0.0f, 1 << 16);
    addHalves(values, 8388608.0f - 4096.0f, 4096);  // up to 2^23, where halves end
    addHalves(values, 4194304.0f - 4096.0f, 4096);  // around 2^22
    addHalves(values, 8388608.0f, 64);              // whole numbers from 2^23
    const float specials[] = {0.0f,
                              0.49999997f,
                              0.5f,
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min(),
                              floatOf(0x007FFFFFu),  // largest subnormal
                              16777216.0f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (float v : specials) {
        values.push_back(v);
        values.push_back(-v);
    }
    std::uint32_t r = 0x12345678u;  // bit patterns of every kind
    for (int i = 0; i < (1 << 20); ++i) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        values.push_back(floatOf(r));
    }
    return values;
}
#endif

TEST(KernelRound, MatchesStdRound) {
    const std::vector<KernelPath> paths = fastPaths();
    if (paths.empty()) GTEST_SKIP() << "only the portable path on this processor";
    for (KernelPath path : paths) {
        SCOPED_TRACE(quarn::kernelPathName(path));
#if defined(CRUSH_EVERY_FLOAT)
        // Every float: the 2^32 bit patterns split among a few threads.
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        constexpr std::uint64_t kBatch = 1u << 16;
        std::atomic<std::uint64_t> next{0};
        std::vector<Mismatch> found(threads);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::vector<float> values(kBatch);
                for (std::uint64_t start; (start = next.fetch_add(kBatch)) < (1ull << 32);) {
                    for (std::uint64_t i = 0; i < kBatch; ++i)
                        values[i] = floatOf(static_cast<std::uint32_t>(start + i));
                    const Mismatch m = check(path, values);
                    if (m.found) {
                        found[t] = m;
                        return;
                    }
                }
            });
        }
        for (std::thread& w : workers) w.join();
        for (const Mismatch& m : found) {
            EXPECT_FALSE(m.found) << "round(" << m.value << ") [bits " << std::hex << bitsOf(m.value)
                                  << "] gave " << m.got << ", std::round " << std::round(m.value);
        }
#else
        const Mismatch m = check(path, sample());
        EXPECT_FALSE(m.found) << "round(" << m.value << ") [bits " << std::hex << bitsOf(m.value)
                              << "] gave " << m.got << ", std::round " << std::round(m.value);
#endif
    }
}

}  // namespace
