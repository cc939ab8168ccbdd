// The 32-bit ARM path for processors with VFPv4, whose fused multiply-add
// the baseline (VFPv3-D16) lacks: there std::fma is a library call. It gives
// the same bits as the portable path.
#include "crush_kernel_impl.h"

#if defined(__arm__)

#include <sys/auxv.h>

#include <cstdint>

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

}  // namespace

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
