// The floating-point environment of processing, for the calling thread,
// restored on every exit from a scope: subnormals flushed to zero (results
// and, on x86-64, inputs too, as ARM's flush-to-zero mode does), rounding to
// nearest whatever mode the host runs in, and on x86-64 every exception
// masked, so that a host which unmasks them cannot trap inside the effect.
#pragma once

#include <cstdint>

namespace mpc {

class ScopedFpEnvironment {
public:
#if defined(__aarch64__)
    using Word = std::uint64_t;  // FPCR
    static constexpr Word kFlushBit = Word{1} << 24;                 // FZ
    static constexpr Word kRoundingBits = Word{3} << 22;             // RMode; 0: to nearest
    static constexpr Word kProcessingBits = kFlushBit;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(value)); }
#elif defined(__arm__)
    using Word = std::uint32_t;  // FPSCR
    static constexpr Word kFlushBit = Word{1} << 24;                 // FZ
    static constexpr Word kRoundingBits = Word{3} << 22;             // RMode; 0: to nearest
    static constexpr Word kProcessingBits = kFlushBit;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(value)); }
#elif defined(__x86_64__)
    using Word = std::uint32_t;  // MXCSR
    static constexpr Word kFlushBit = Word{1} << 15;                 // FTZ
    static constexpr Word kDenormalsAreZeroBit = Word{1} << 6;       // DAZ
    static constexpr Word kExceptionMaskBits = Word{0x3F} << 7;      // IM DM ZM OM UM PM
    static constexpr Word kRoundingBits = Word{3} << 13;             // RC; 0: to nearest
    static constexpr Word kProcessingBits = kFlushBit | kDenormalsAreZeroBit | kExceptionMaskBits;
    static Word read() noexcept {
        Word value;
        __asm__ __volatile__("stmxcsr %0" : "=m"(value));
        return value;
    }
    static void write(Word value) noexcept { __asm__ __volatile__("ldmxcsr %0" : : "m"(value)); }
#else
#error "no floating-point control for this processor"
#endif

    // The register as processing runs with it, from the host's `saved` one.
    static constexpr Word processingWord(Word saved) noexcept {
        return (saved & ~kRoundingBits) | kProcessingBits;
    }

    ScopedFpEnvironment() noexcept : saved_(read()) { write(processingWord(saved_)); }
    ~ScopedFpEnvironment() { write(saved_); }
    ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
    ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

private:
    Word saved_;
};

}  // namespace mpc
