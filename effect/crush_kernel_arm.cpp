// The scalar 32-bit ARM paths: for processors with VFPv4, whose fused
// multiply-add the baseline (VFPv3-D16) lacks, and for the baseline itself,
// where std::fma is a library call. Both give the same bits as the portable
// path.
#include "crush_kernel_impl.h"

#if defined(__arm__)

#include <sys/auxv.h>

#include <cmath>
#include <cstdint>
#include <cstring>

// Only this file's path functions are built for VFPv4; the rest of the
// library stays at the baseline and runs on any armhf processor.
#define QUARN_ARM_VFPV4 __attribute__((target("fpu=vfpv4-d16")))

namespace quarn {
namespace detail {
namespace {

constexpr unsigned long kHwcapVfpv4 = 1ul << 16;  // HWCAP_VFPv4 of 32-bit ARM Linux

struct Vfpv4Math {
    // vfma.f32: one rounding, like std::fma.
    static __attribute__((always_inline)) float fma(float a, float b, float c) {
        return __builtin_fmaf(a, b, c);
    }
    // std::round (halves away from zero) without a library call. Below 2^23
    // the conversion to an integer truncates exactly, and |v| - trunc(|v|) is
    // exact, so it tells exactly when to step up; the sign goes back on at
    // the end (which also gives -0.0f for -0.3f). From 2^23 on, v is whole,
    // infinite or NaN and comes back as it is.
    static __attribute__((always_inline)) float round(float v) {
        const float a = __builtin_fabsf(v);
        if (!(a < 8388608.0f)) return v;
        const float t = static_cast<float>(static_cast<std::int32_t>(a));
        return __builtin_copysignf(a - t >= 0.5f ? t + 1.0f : t, v);
    }
};

// fma(a, b, c) on the baseline, exactly as std::fma gives it, mostly
// without the library call (FPSCR rounding to nearest, which vfpv3Block
// checks). In double precision a x b is exact (2 x 24 bits <= 53), so
// s = a x b + c is x = a x b + c rounded once, to 53 bits; then (float)s
// rounds again, to 24 bits. The two roundings give the once-rounded float of
// x unless s is a midpoint of two floats: every float and every midpoint is
// a double, so if one lay strictly between x and s, it would be nearer to x
// than s; and x itself is no midpoint unless s = x is one. So x and s lie
// between the same two midpoints, where rounding to float gives one value.
// From |s| >= 2^-125 on, x is clear of the subnormal floats (no flush to
// zero, however tininess is told) and below 2^127 of the overflow; s = 0
// only where x = 0 (no product of floats comes near the subnormal doubles),
// and its sign is x's. Midpoints, the rest of the range, infinities and NaN
// go to std::fma.
float exactFma(float a, float b, float c) {
    const double s = static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c);
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    // The 29 bits below a float's last bit; a midpoint has 1 and then zeros.
    const bool midpoint = (bits & 0x1FFFFFFFu) == 0x10000000u;
    const double m = __builtin_fabs(s);
    if ((m >= 0x1p-125 || m == 0.0) && m < 0x1p127 && !midpoint) return static_cast<float>(s);
    return std::fma(a, b, c);
}

struct Vfpv3Math {
    static __attribute__((always_inline)) float fma(float a, float b, float c) {
        return exactFma(a, b, c);
    }
    static __attribute__((always_inline)) float round(float v) { return Vfpv4Math::round(v); }
};

}  // namespace

void crushBlockArmVfpv3(const CrushSettings& settings, CrushState& state,
                        const CrushBuffers& buffers, std::int32_t frames) {
    std::uint32_t fpscr;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
    constexpr std::uint32_t kRounding = 3u << 22;  // RMode; 0: to nearest
    if ((fpscr & kRounding) != 0) {
        crushBlockPortable(settings, state, buffers, frames);
        return;
    }
    crushLoop<Vfpv3Math>(settings, state, buffers, frames);
}

void roundArmVfpv3(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = Vfpv3Math::round(in[i]);
}

bool fmaOnArmVfpv3ForTesting(const float* a, const float* b, const float* c, float* out,
                             std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = exactFma(a[i], b[i], c[i]);
    return true;
}

bool armVfpv4Supported() { return (getauxval(AT_HWCAP) & kHwcapVfpv4) != 0; }

QUARN_ARM_VFPV4 void crushBlockArmVfpv4(const CrushSettings& settings, CrushState& state,
                                        const CrushBuffers& buffers, std::int32_t frames) {
    crushLoop<Vfpv4Math>(settings, state, buffers, frames);
}

QUARN_ARM_VFPV4 void roundArmVfpv4(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = Vfpv4Math::round(in[i]);
}

}  // namespace detail
}  // namespace quarn

#endif
