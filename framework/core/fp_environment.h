// The floating-point environment of processing, for the calling thread,
// restored on every exit from a scope: subnormals flushed to zero (results
// and, on x86-64, inputs too, as ARM's flush-to-zero mode does), rounding to
// nearest whatever mode the host runs in, and on x86-64 every exception
// masked, so that a host which unmasks them cannot trap inside the effect
// (the x87 control word too: the C library's text conversions follow it).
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

#if defined(__x86_64__)
    // The x87 control word: the C library's text conversions (printf,
    // strtod) round by its rounding field, whatever MXCSR says. Written only
    // when the host's differs, which is rare.
    using X87Word = std::uint16_t;
    static constexpr X87Word kX87Masks = 0x3F;                   // every exception masked
    static constexpr X87Word kX87RoundingBits = X87Word{3} << 10;  // RC; 0: to nearest
    static X87Word readX87() noexcept {
        X87Word value;
        __asm__ __volatile__("fnstcw %0" : "=m"(value));
        return value;
    }
    static void writeX87(X87Word value) noexcept { __asm__ __volatile__("fldcw %0" : : "m"(value)); }
    static constexpr X87Word processingX87(X87Word saved) noexcept {
        return static_cast<X87Word>((saved & ~kX87RoundingBits) | kX87Masks);
    }

    // What almost every host runs with (the processor's power-on values),
    // each checked with one comparison; other values take the general way.
    static constexpr Word kHostDefault = 0x1F80;        // exceptions masked, nearest
    static constexpr X87Word kX87HostDefault = 0x037F;  // the same, 64-bit precision
    static bool x87Differs(X87Word saved) noexcept {
        return saved != kX87HostDefault && saved != processingX87(saved);
    }

    // The host's register goes straight to saved_ and back from it.
    ScopedFpEnvironment() noexcept {
        __asm__ __volatile__("stmxcsr %0" : "=m"(saved_));
        __asm__ __volatile__("fnstcw %0" : "=m"(savedX87_));
        static constexpr Word kDefaultProcessing = processingWord(kHostDefault);
        if (saved_ == kHostDefault) {
            __asm__ __volatile__("ldmxcsr %0" : : "m"(kDefaultProcessing));
        } else {
            write(processingWord(saved_));
        }
        if (x87Differs(savedX87_)) writeX87(processingX87(savedX87_));
    }
    ~ScopedFpEnvironment() {
        if (x87Differs(savedX87_)) writeX87(savedX87_);
        __asm__ __volatile__("ldmxcsr %0" : : "m"(saved_));
    }
#else
    ScopedFpEnvironment() noexcept : saved_(read()) { write(processingWord(saved_)); }
    ~ScopedFpEnvironment() { write(saved_); }
#endif
    ScopedFpEnvironment(const ScopedFpEnvironment&) = delete;
    ScopedFpEnvironment& operator=(const ScopedFpEnvironment&) = delete;

private:
    Word saved_;
#if defined(__x86_64__)
    X87Word savedX87_;
#endif
};

}  // namespace mpc
