// Flush-to-zero for the calling thread, restored on every exit from a scope.
#pragma once

#include <cstdint>

namespace mpc {

// The control register belongs to the thread, so an instance must be destroyed on the thread that
// created it. Nested scopes unwind correctly, each putting back the word it found.
class ScopedFlushToZero {
public:
#if defined(__aarch64__)
    using Word = std::uint64_t;  // FPCR
    static constexpr Word kFlushBit = Word{1} << 24;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(value)); }
#elif defined(__arm__)
    using Word = std::uint32_t;  // FPSCR
    static constexpr Word kFlushBit = Word{1} << 24;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(value)); }
#elif defined(__x86_64__)
    using Word = std::uint32_t;  // MXCSR
    // Flushes results only; whether subnormal inputs count as zero stays as the host set it.
    static constexpr Word kFlushBit = Word{1} << 15;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("stmxcsr %0" : "=m"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }
#else
#error "no flush-to-zero control for this processor"
#endif

    // OR-ing the bit in keeps the host's rounding mode and exception masks.
    ScopedFlushToZero() noexcept : saved_(read()) { write(saved_ | kFlushBit); }
    // Restores the whole word, so any other change made to the register inside the scope is undone
    // too.
    ~ScopedFlushToZero() { write(saved_); }
    // A copy would write the saved word a second time, possibly after the scope had ended.
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    Word saved_;
};

}  // namespace mpc
