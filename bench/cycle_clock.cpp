#include "cycle_clock.h"

#include <algorithm>
#include <chrono>

namespace bench {

std::uint64_t addChain(std::uint64_t blocks) {
    std::uint64_t x = 0;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // One hundred additions, each waiting for the one before. The asm is
        // opaque to the compiler, so it can neither merge nor hoist them.
#if defined(__x86_64__)
        __asm__ __volatile__(".rept 100\n\taddq $1, %0\n\t.endr" : "+r"(x));
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__(".rept 100\n\tadd %0, %0, #1\n\t.endr" : "+r"(x));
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

}  // namespace bench
