#include "cycle_clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

std::uint64_t addChain(std::uint64_t blocks) {
    std::uint64_t x = 0;
    std::uint64_t one = 1;
    // Opaque to the compiler, which could otherwise fold the additions.
    __asm__ __volatile__("" : "+r"(one));
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // One hundred additions of a register, each waiting for the one
        // before. The asm is opaque, so they can be neither merged nor hoisted.
#if defined(__x86_64__)
        __asm__ __volatile__(".rept 100\n\taddq %1, %0\n\t.endr" : "+r"(x) : "r"(one));
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__(".rept 100\n\tadd %0, %0, %1\n\t.endr" : "+r"(x) : "r"(one));
#else
#error "no add chain for this processor"
#endif
    }
    return x;
}

double measureCyclesPerSecond() {
    using Clock = std::chrono::steady_clock;
    constexpr std::uint64_t kBlocks = 5000;  // 500000 cycles
    addChain(kBlocks);                        // let the clock rise
    double best = 0.0;
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        const std::uint64_t sum = addChain(kBlocks);
        const auto stop = Clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        if (sum == kBlocks * kAddsPerBlock && seconds > 0.0)
            best = std::max(best, static_cast<double>(sum) / seconds);
    }
    return best;
}

#if defined(__x86_64__)

bool filterChainAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx");
}

__attribute__((target("fma"))) float filterChain(std::uint64_t blocks) {
    if (!filterChainAvailable()) return 0.0f;
    float y = 0.0f;
    const float c = 0.5f;
    const float h = 0.25f;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // t = h - y; y = t * c + y: fifty times, each on the one before.
        __asm__ __volatile__(
            ".rept 50\n\t"
            "vsubss %0, %2, %%xmm15\n\t"
            "vfmadd231ss %1, %%xmm15, %0\n\t"
            ".endr"
            : "+x"(y)
            : "x"(c), "x"(h)
            : "xmm15");
    }
    return y;
}

#elif defined(__aarch64__)

bool filterChainAvailable() { return true; }

float filterChain(std::uint64_t blocks) {
    float y = 0.0f;
    const float c = 0.5f;
    const float h = 0.25f;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        __asm__ __volatile__(
            ".rept 50\n\t"
            "fsub s31, %s2, %s0\n\t"
            "fmadd %s0, s31, %s1, %s0\n\t"
            ".endr"
            : "+w"(y)
            : "w"(c), "w"(h)
            : "v31");
    }
    return y;
}

#else

// Other processors (32-bit ARM among them: the benchmarks are built natively
// only) get no chain bound.
bool filterChainAvailable() { return false; }
float filterChain(std::uint64_t) { return 0.0f; }

#endif

double measureFilterChainCycles() {
    if (!filterChainAvailable()) return 0.0;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    constexpr std::uint64_t kBlocks = 2000;  // 100000 steps
    constexpr std::uint64_t kAddBlocks = 5000;
    filterChain(kBlocks);
    // Each chain timed between two add chains; the median of a few runs.
    std::vector<double> runs;
    for (int run = 0; run < 15; ++run) {
        const auto t0 = Clock::now();
        const std::uint64_t sum0 = addChain(kAddBlocks);
        const auto t1 = Clock::now();
        const float y = filterChain(kBlocks);
        const auto t2 = Clock::now();
        const std::uint64_t sum1 = addChain(kAddBlocks);
        const auto t3 = Clock::now();
        if (sum0 + sum1 == 0) continue;
        static_cast<void>(y);
        const double addSeconds = seconds(t1 - t0) + seconds(t3 - t2);
        const double hz = static_cast<double>(2 * kAddBlocks * kAddsPerBlock) / addSeconds;
        const double cycles = seconds(t2 - t1) * hz / static_cast<double>(kBlocks * kFilterStepsPerBlock);
        runs.push_back(cycles);
    }
    if (runs.empty()) return 0.0;
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

}  // namespace bench
