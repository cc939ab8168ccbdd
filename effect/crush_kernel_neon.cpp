// The vector paths of ARM: Advanced SIMD on arm64 (every arm64 processor has
// it) and NEON with VFPv4 on 32-bit ARM (chosen at run time). Both channels
// share one register, four frames are quantized and mixed at a time, and the
// filter runs on fused multiply-adds. They give the same bits as the portable
// path.
//
// arm64: vector and scalar arithmetic follow the same control register
// (flush-to-zero, default NaN, rounding), so every lane computes what the
// scalar code computes.
//
// 32-bit ARM: NEON always flushes subnormals, always answers the default NaN
// and always rounds to nearest; the scalar VFP follows FPSCR. A block runs
// on the vector code only where that makes no difference:
//   - FPSCR flushes to zero and rounds to nearest (as the processing cycle
//     sets it), so both flush and round alike;
//   - the settings and the state at the start of the block are finite, and
//     each group of four frames goes to the vector code only while its
//     inputs hold no NaN; from the first group with a NaN on, the rest of
//     the block runs on the scalar VFPv4 path.
// Then every NaN the vector code meets was made by an invalid operation
// (inf - inf, 0 x inf, from an input or a product that overflowed): VFP and
// NEON both make it the default NaN, and both hand a default NaN on as the
// default NaN. Infinities themselves are exact on both. So the bits agree for
// every input, infinities included; NaN inputs never reach the vector code.
#include "crush_kernel_impl.h"

#if defined(__aarch64__) || defined(__arm__)

#include <arm_neon.h>
#if defined(__arm__)
#include <sys/auxv.h>
#endif

#include <cstddef>
#include <cstdint>

#if defined(__arm__)
// Only this file's functions are built for NEON with VFPv4; the rest of the
// library stays at the baseline and runs on any armhf processor.
#define QUARN_NEON __attribute__((target("fpu=neon-vfpv4")))
#else
#define QUARN_NEON
#endif
#define QUARN_NEON_INLINE QUARN_NEON __attribute__((always_inline)) inline

namespace quarn {
namespace detail {
namespace {

constexpr std::int32_t kChunk = 256;
alignas(16) const float kSilence[kChunk] = {};

// Whether any lane is not zero.
QUARN_NEON_INLINE bool anySet(uint32x4_t v) {
#if defined(__aarch64__)
    return vmaxvq_u32(v) != 0;
#else
    uint32x2_t r = vorr_u32(vget_low_u32(v), vget_high_u32(v));
    r = vpmax_u32(r, r);
    return vget_lane_u32(r, 0) != 0;
#endif
}

// Comparisons of floats are made on their bits where the compiler would
// otherwise take them lane by lane to VFP (GCC does that for 32-bit ARM,
// whose NEON is not IEEE arithmetic). For values that are not negative,
// NaN above every other value, the order of the bits is the order of the
// floats.
QUARN_NEON_INLINE uint32x4_t bitsOf(float32x4_t v) { return vreinterpretq_u32_f32(v); }

// |v| < limit (a positive float) on each lane; false for NaN.
QUARN_NEON_INLINE uint32x4_t magnitudeBelow(float32x4_t v, float limit) {
#if defined(__aarch64__)
    return vcaltq_f32(v, vdupq_n_f32(limit));
#else
    const uint32x4_t magnitude = vandq_u32(bitsOf(v), vdupq_n_u32(0x7FFFFFFFu));
    return vcltq_u32(magnitude, bitsOf(vdupq_n_f32(limit)));
#endif
}

QUARN_NEON_INLINE uint32x2_t magnitudeBelow(float32x2_t v, float limit) {
#if defined(__aarch64__)
    return vcalt_f32(v, vdup_n_f32(limit));
#else
    const uint32x2_t magnitude = vand_u32(vreinterpret_u32_f32(v), vdup_n_u32(0x7FFFFFFFu));
    return vclt_u32(magnitude, vreinterpret_u32_f32(vdup_n_f32(limit)));
#endif
}

// std::round on each lane: halves away from zero.
QUARN_NEON_INLINE float32x4_t roundHalfAway(float32x4_t v) {
#if defined(__aarch64__)
    return vrndaq_f32(v);  // frinta
#else
    // As the scalar VFPv4 path does it: below 2^23 the conversion truncates
    // exactly and |v| - trunc(|v|) is exact (and not negative), so it tells
    // when to step up; the sign goes back on at the end (-0.0 for -0.3).
    // From 2^23 on, v is whole, infinite or NaN and comes back as it is.
    const float32x4_t a = vabsq_f32(v);
    const float32x4_t t = vcvtq_f32_s32(vcvtq_s32_f32(a));
    const uint32x4_t up = vcgeq_u32(bitsOf(vsubq_f32(a, t)), bitsOf(vdupq_n_f32(0.5f)));
    const float32x4_t r = vaddq_f32(t, vreinterpretq_f32_u32(vandq_u32(up, bitsOf(vdupq_n_f32(1.0f)))));
    // r's magnitude where |v| < 2^23, v's sign and all else.
    const uint32x4_t small = vcltq_u32(bitsOf(a), bitsOf(vdupq_n_f32(8388608.0f)));
    return vbslq_f32(vbicq_u32(small, vdupq_n_u32(0x80000000u)), r, v);
#endif
}

// Whether s is a power of two from 2^-126 to 2^126, whose reciprocal is
// normal too: then k / s = k x (1 / s) exactly, for every k the quantizer
// divides (whole numbers, zeros and infinities; both sides are the same
// real number, rounded once). Told with one comparison: with the exponent
// 1 to 253 and no fraction bits, bits - 2^23 is below 253 x 2^23 and has
// its low 23 bits clear, so rotated right by 23 it is below 253; any other
// bits give 253 or more.
bool powerOfTwo(float s) {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &s, sizeof bits);
    const std::uint32_t e = bits - 0x00800000u;
    return ((e >> 23) | (e << 9)) < 0xFDu;
}

// The running state of a block; lane k of each pair is channel k.
struct Lanes {
    float32x4_t s4;    // the steps on every lane
    float32x4_t m, d;  // the wet and dry gains on every lane
    float32x2_t c;
    float32x2_t inverse;  // 1 / steps in lane 0 where `exact`
    bool exact;           // steps a power of two (see powerOfTwo)
    float steps;
    float f;
    float phase;
    float32x2_t held;
    float32x2_t y;  // the filter state, after the snap to 0

    // a / steps on each lane, correctly rounded.
    QUARN_NEON_INLINE float32x4_t divide(float32x4_t a) const {
        if (exact) return vmulq_lane_f32(a, inverse, 0);
#if defined(__aarch64__)
        return vdivq_f32(a, s4);
#else
        // NEON has no division: VFP divides lane by lane, as the scalar path does.
        float lanes[4];
        vst1q_f32(lanes, a);
        lanes[0] /= steps;
        lanes[1] /= steps;
        lanes[2] /= steps;
        lanes[3] /= steps;
        return vld1q_f32(lanes);
#endif
    }

    // roundf(s * x) / s for four frames of one channel.
    QUARN_NEON_INLINE float32x4_t quantize(float32x4_t x) const {
        return divide(roundHalfAway(vmulq_f32(s4, x)));
    }

    // The sample-and-hold of one frame. EveryFrame: every frame captures
    // and the phase stays as it is (see captureAll).
    template <bool EveryFrame>
    QUARN_NEON_INLINE void advance(float32x2_t captured) {
        if (EveryFrame) {
            held = captured;
            return;
        }
        const float u = phase + 1.0f;
        if (u >= f) {
            phase = u - f;
            held = captured;
        } else {
            phase = u;
        }
    }

    QUARN_NEON_INLINE void store(CrushState& state, bool stereo) const {
        if (stereo) {
            vst1_f32(state.held, held);
            vst1_f32(state.filter, y);
        } else {
            state.held[0] = vget_lane_f32(held, 0);
            state.filter[0] = vget_lane_f32(y, 0);
        }
        state.phase = phase;
    }

    // One frame without the snap.
    template <bool EveryFrame>
    QUARN_NEON_INLINE float32x2_t stepUnsnapped(float32x2_t captured) {
        advance<EveryFrame>(captured);
        y = vfma_f32(y, c, vsub_f32(held, y));
        return y;
    }

    // One frame: the filter value below 1e-20 in magnitude becomes +0.
    template <bool EveryFrame = false>
    QUARN_NEON_INLINE float32x2_t step(float32x2_t captured) {
        stepUnsnapped<EveryFrame>(captured);
        const uint32x2_t tiny = magnitudeBelow(y, 1e-20f);
        y = vreinterpret_f32_u32(vbic_u32(vreinterpret_u32_f32(y), tiny));
        return y;
    }

    // One frame from its inputs (lane k channel k, lanes 2 and 3 zero):
    // the outputs in lanes 0 and 1.
    QUARN_NEON_INLINE float32x2_t frame(float32x4_t x) {
        const float32x2_t filtered = step(vget_low_f32(quantize(x)));
        return vfma_f32(vmul_f32(vget_low_f32(m), filtered), vget_low_f32(x), vget_low_f32(d));
    }
};

// The settings from the factor to the wet gain, and the state's held and
// filter values, are four floats each, read with one load on 32-bit ARM.
static_assert(offsetof(CrushSettings, wet) == 3 * sizeof(float), "settings with a gap");
static_assert(offsetof(CrushState, filter) == 2 * sizeof(float), "state with a gap");

// The settings into the lanes, the state left as it is.
QUARN_NEON_INLINE void takeSettings(Lanes& v, const CrushSettings& settings) {
    v.f = settings.factor;
    v.steps = settings.steps;
    v.s4 = vdupq_n_f32(settings.steps);
    v.c = vdup_n_f32(settings.coeff);
    v.m = vdupq_n_f32(settings.wet);
    v.d = vdupq_n_f32(settings.dry);
    v.exact = powerOfTwo(settings.steps);
    v.inverse = vdup_n_f32(v.exact ? 1.0f / settings.steps : 0.0f);
}

// The lanes of a block as it starts, both channels from the state.
QUARN_NEON_INLINE Lanes startLanes(const CrushSettings& settings, const CrushState& state) {
    Lanes v;
#if defined(__aarch64__)
    takeSettings(v, settings);
    v.held = vld1_f32(state.held);
    v.y = vld1_f32(state.filter);
#else
    // With the loads of finiteStart.
    const float32x4_t a = vld1q_f32(&settings.factor);  // factor, steps, coeff, wet
    const float32x4_t b = vld1q_f32(state.held);         // held, filter
    v.f = vgetq_lane_f32(a, 0);
    v.steps = vgetq_lane_f32(a, 1);
    v.s4 = vdupq_lane_f32(vget_low_f32(a), 1);
    v.c = vdup_lane_f32(vget_high_f32(a), 0);
    v.m = vdupq_lane_f32(vget_high_f32(a), 1);
    v.held = vget_low_f32(b);
    v.y = vget_high_f32(b);
    v.d = vdupq_n_f32(settings.dry);
    v.exact = powerOfTwo(settings.steps);
    v.inverse = vdup_n_f32(v.exact ? 1.0f / settings.steps : 0.0f);
#endif
    v.phase = state.phase;
    return v;
}

// The lanes whose value the snap would change: below 1e-20 in magnitude and
// not +0 (a +0 stays as it is, and from it the next value is the same with
// the snap and without it). A NaN is never below.
QUARN_NEON_INLINE uint32x4_t snapChanges(float32x4_t y) {
    return vandq_u32(bitsOf(y), magnitudeBelow(y, 1e-20f));
}

#if defined(__arm__)
// Whether FPSCR flushes to zero and rounds to nearest: then VFP and NEON
// treat subnormals alike and round alike.
QUARN_NEON_INLINE bool vfpActsAsNeon() {
    std::uint32_t fpscr;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
    constexpr std::uint32_t kFlush = 1u << 24;
    constexpr std::uint32_t kRounding = 3u << 22;
    return (fpscr & (kFlush | kRounding)) == kFlush;
}

// Whether the settings and the state hold no infinity or NaN, the ten
// values at once: x - x is +0 for every finite x and NaN for the others on
// NEON too (which flushes a subnormal to zero and rounds to nearest), so
// every difference is +0 exactly when all are finite.
QUARN_NEON_INLINE bool finiteStart(const CrushSettings& settings, const CrushState& state) {
    const float32x4_t a = vld1q_f32(&settings.factor);  // factor, steps, coeff, wet
    const float32x4_t b = vld1q_f32(state.held);         // held, filter
    const float32x2_t c = vset_lane_f32(state.phase, vdup_n_f32(settings.dry), 1);
    const uint32x4_t z = vorrq_u32(bitsOf(vsubq_f32(a, a)), bitsOf(vsubq_f32(b, b)));
    uint32x2_t r = vorr_u32(vorr_u32(vget_low_u32(z), vget_high_u32(z)),
                            vreinterpret_u32_f32(vsub_f32(c, c)));
    r = vpmax_u32(r, r);
    return vget_lane_u32(r, 0) == 0;
}

// Whether the settings hold no infinity or NaN, as finiteStart tells it.
QUARN_NEON_INLINE bool finiteSettings(const CrushSettings& settings) {
    const float32x4_t a = vld1q_f32(&settings.factor);  // factor, steps, coeff, wet
    const float32x2_t c = vdup_n_f32(settings.dry);
    const uint32x4_t z = bitsOf(vsubq_f32(a, a));
    uint32x2_t r = vorr_u32(vorr_u32(vget_low_u32(z), vget_high_u32(z)), vreinterpret_u32_f32(vsub_f32(c, c)));
    r = vpmax_u32(r, r);
    return vget_lane_u32(r, 0) == 0;
}

// Whether no lane holds a NaN: a magnitude above that of infinity.
QUARN_NEON_INLINE bool noNaN(float32x4_t a, float32x4_t b) {
    const uint32x4_t magnitude = vdupq_n_u32(0x7FFFFFFFu);
    const uint32x4_t infinity = vdupq_n_u32(0x7F800000u);
    const uint32x4_t nan = vorrq_u32(vcgtq_u32(vandq_u32(bitsOf(a), magnitude), infinity),
                                     vcgtq_u32(vandq_u32(bitsOf(b), magnitude), infinity));
    return !anySet(nan);
}
#endif

// Whether every frame captures and leaves the phase as it is: factor 1 and
// phase +0 give u = 1 >= 1 and a phase of 1 - 1 = +0 again.
// Told from the bits: factor 1.0f is 0x3F800000.
bool captureAll(float factor, float phase) {
    std::uint32_t f, p;
    __builtin_memcpy(&f, &factor, sizeof f);
    __builtin_memcpy(&p, &phase, sizeof p);
    return ((f ^ 0x3F800000u) | p) == 0;
}

// Four frames at a time, while four are left of the `n` of a chunk (the
// inputs x0 and x1, the outputs o0 and o1, null ones not written); returns
// the frames done. On 32-bit ARM it stops before a group whose inputs hold
// a NaN. EveryFrame: as captureAll says for the chunk.
template <bool EveryFrame>
QUARN_NEON_INLINE std::int32_t groups(Lanes& v, std::int32_t n, const float* x0, const float* x1,
                                      float* o0, float* o1) {
    const std::int32_t end = n & ~3;
    std::int32_t i = 0;
    for (; i < end; i += 4) {
        const float32x4_t a = vld1q_f32(x0 + i);  // channel 0, frames i to i + 3
        const float32x4_t b = vld1q_f32(x1 + i);
#if defined(__arm__)
        if (!noNaN(a, b)) break;
#endif
        const float32x4x2_t q = vzipq_f32(v.quantize(a), v.quantize(b));
        // Frames i and i + 1 in q.val[0], i + 2 and i + 3 in q.val[1].
        // Four frames without the snap; where it would have changed a
        // value, they run again frame by frame with it.
        const float32x2_t heldBefore = v.held;
        const float32x2_t yBefore = v.y;
        const float phaseBefore = v.phase;
        float32x2_t y0 = v.template stepUnsnapped<EveryFrame>(vget_low_f32(q.val[0]));
        float32x2_t y1 = v.template stepUnsnapped<EveryFrame>(vget_high_f32(q.val[0]));
        float32x2_t y2 = v.template stepUnsnapped<EveryFrame>(vget_low_f32(q.val[1]));
        float32x2_t y3 = v.template stepUnsnapped<EveryFrame>(vget_high_f32(q.val[1]));
        float32x4_t y01 = vcombine_f32(y0, y1);
        float32x4_t y23 = vcombine_f32(y2, y3);
        if (__builtin_expect(anySet(vorrq_u32(snapChanges(y01), snapChanges(y23))), 0)) {
            v.held = heldBefore;
            v.y = yBefore;
            v.phase = phaseBefore;
            y0 = v.template step<EveryFrame>(vget_low_f32(q.val[0]));
            y1 = v.template step<EveryFrame>(vget_high_f32(q.val[0]));
            y2 = v.template step<EveryFrame>(vget_low_f32(q.val[1]));
            y3 = v.template step<EveryFrame>(vget_high_f32(q.val[1]));
            y01 = vcombine_f32(y0, y1);
            y23 = vcombine_f32(y2, y3);
        }
        const float32x4x2_t yc = vuzpq_f32(y01, y23);  // channel 0, channel 1
        if (o0 != nullptr) vst1q_f32(o0 + i, vfmaq_f32(vmulq_f32(v.m, yc.val[0]), a, v.d));
        if (o1 != nullptr) vst1q_f32(o1 + i, vfmaq_f32(vmulq_f32(v.m, yc.val[1]), b, v.d));
    }
    return i;
}

// The scalar path of this processor, for blocks the vector code leaves to it.
void scalarBlock(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                 std::int32_t frames) {
#if defined(__arm__)
    crushBlockArmVfpv4(settings, state, buffers, frames);
#else
    crushBlockPortable(settings, state, buffers, frames);
#endif
}

#if defined(__arm__)
// Frames `at` to the end of the block on the scalar path, from the state as
// the vector code has stored it (`channels` as the vector code took them).
__attribute__((noinline)) void finishOnScalar(const CrushSettings& settings, CrushState& state,
                                              const CrushBuffers& buffers, std::int32_t channels,
                                              std::int32_t at, std::int32_t frames) {
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    static_cast<void>(vectorChannels(buffers, channels, in, out));  // the layout was checked
    float* const rest[2] = {in[0] != nullptr ? const_cast<float*>(in[0]) + at : nullptr,
                            in[1] != nullptr ? const_cast<float*>(in[1]) + at : nullptr};
    float* const restOut[2] = {out[0] != nullptr ? out[0] + at : nullptr,
                               out[1] != nullptr ? out[1] + at : nullptr};
    scalarBlock(settings, state, {rest, restOut, 2, channels}, frames - at);
}
#endif

// Whether held, y and the phase are all finite: CrushState::finite on the
// registers. On 32-bit ARM the differences come from NEON, which rounds to
// nearest, so a finite x - x has the bits of +0.
QUARN_NEON_INLINE bool finiteLanes(float32x2_t held, float32x2_t y, float phase) {
#if defined(__aarch64__)
    const float z = vaddv_f32(vadd_f32(vsub_f32(held, held), vsub_f32(y, y))) + (phase - phase);
    return z == z;
#else
    const float32x2_t p = vdup_n_f32(phase);
    uint32x2_t r = vorr_u32(vorr_u32(vreinterpret_u32_f32(vsub_f32(held, held)),
                                     vreinterpret_u32_f32(vsub_f32(y, y))),
                            vreinterpret_u32_f32(vsub_f32(p, p)));
    r = vpmax_u32(r, r);
    return vget_lane_u32(r, 0) == 0;
#endif
}

// The frames from `i` to the end of the usual block, one at a time, after
// its groups of four; returns the frame it stopped at: on 32-bit ARM the
// first whose inputs hold a NaN, else `frames`.
QUARN_NEON_INLINE std::int32_t lastFrames(Lanes& v, const float* x0, const float* x1, float* o0, float* o1,
                                          std::int32_t i, std::int32_t frames) {
    for (; i < frames; ++i) {
        float32x4_t x = vdupq_n_f32(0.0f);
        x = vsetq_lane_f32(x0[i], x, 0);
        x = vsetq_lane_f32(x1[i], x, 1);
#if defined(__arm__)
        if (!noNaN(x, x)) return i;
#endif
        const float32x2_t o = v.frame(x);
        vst1_lane_f32(o0 + i, o, 0);
        vst1_lane_f32(o1 + i, o, 1);
    }
    return frames;
}

// Every other block: one or two channels, null ones read as silence or not
// written, in chunks; one without channels, or with an output just ahead of
// an input, goes to the scalar path.
QUARN_NEON __attribute__((noinline)) void anyChannels(const CrushSettings& settings,
                                                      CrushState& state, const CrushBuffers& buffers,
                                                      std::int32_t frames) {
    const std::int32_t channels = buffers.numOutputs >= 2 ? 2 : (buffers.numOutputs >= 1 ? 1 : 0);
    if (channels == 0) {
        scalarBlock(settings, state, buffers, frames);
        return;
    }
#if defined(__arm__)
    if (!vfpActsAsNeon() || !finiteStart(settings, state)) {
        scalarBlock(settings, state, buffers, frames);
        return;
    }
#endif

    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    if (!vectorChannels(buffers, channels, in, out)) {
        scalarBlock(settings, state, buffers, frames);
        return;
    }

    Lanes v = startLanes(settings, state);
    const bool stereo = channels == 2;  // else lane 1 runs on silence and is dropped
    if (!stereo) {
        v.held = vset_lane_f32(0.0f, v.held, 1);
        v.y = vset_lane_f32(0.0f, v.y, 1);
    }

    std::int32_t done = 0;
    for (; done < frames; done += kChunk) {
        const std::int32_t n = frames - done < kChunk ? frames - done : kChunk;
        const float* x0 = in[0] != nullptr ? in[0] + done : kSilence;
        const float* x1 = in[1] != nullptr ? in[1] + done : kSilence;
        float* o0 = out[0] != nullptr ? out[0] + done : nullptr;
        float* o1 = out[1] != nullptr ? out[1] + done : nullptr;
        std::int32_t i = captureAll(v.f, v.phase) ? groups<true>(v, n, x0, x1, o0, o1)
                                                    : groups<false>(v, n, x0, x1, o0, o1);
#if defined(__arm__)
        if (i + 4 <= n) {  // stopped at a NaN
            v.store(state, stereo);
            finishOnScalar(settings, state, buffers, channels, done + i, frames);
            return;
        }
#endif
        for (; i < n; ++i) {
            float32x4_t x = vdupq_n_f32(0.0f);
            x = vsetq_lane_f32(x0[i], x, 0);
            x = vsetq_lane_f32(x1[i], x, 1);
#if defined(__arm__)
            if (!noNaN(x, x)) {
                v.store(state, stereo);
                finishOnScalar(settings, state, buffers, channels, done + i, frames);
                return;
            }
#endif
            const float32x2_t o = v.frame(x);
            if (o0 != nullptr) vst1_lane_f32(o0 + i, o, 0);
            if (o1 != nullptr) vst1_lane_f32(o1 + i, o, 1);
        }
    }

    v.store(state, stereo);
    settle(state);
}

}  // namespace

#if defined(__arm__)
constexpr unsigned long kHwcapNeon = 1ul << 12;  // HWCAP_NEON of 32-bit ARM Linux

bool armNeonSupported() {
    return armVfpv4Supported() && (getauxval(AT_HWCAP) & kHwcapNeon) != 0;
}
#endif

// The usual block (two inputs, two outputs, none null) runs here in one
// piece and with little set-up; every other block, and one whose output lies
// a few frames ahead of an input (see vectorChannels), goes to anyChannels.
QUARN_NEON void crushBlockNeon(const CrushSettings& settings, CrushState& state,
                               const CrushBuffers& buffers, std::int32_t frames) {
    // usualChannels, written out: the helper costs this entry, every block,
    // a few instructions more (g++ 12).
    float* const* const ins = buffers.inputs;
    float* const* const outs = buffers.outputs;
    if (buffers.numInputs < 2 || buffers.numOutputs < 2 || ins == nullptr || outs == nullptr) {
        anyChannels(settings, state, buffers, frames);
        return;
    }
    const float* const x0 = ins[0];
    const float* const x1 = ins[1];
    float* const o0 = outs[0];
    float* const o1 = outs[1];
    if (x0 == nullptr || x1 == nullptr || o0 == nullptr || o1 == nullptr ||
        aheadOfInput(o0, o1, x0, x1)) {
        anyChannels(settings, state, buffers, frames);
        return;
    }
#if defined(__arm__)
    if (!vfpActsAsNeon() || !finiteStart(settings, state)) {
        scalarBlock(settings, state, buffers, frames);
        return;
    }
#endif

    Lanes v = startLanes(settings, state);

    std::int32_t i = captureAll(v.f, v.phase) ? groups<true>(v, frames, x0, x1, o0, o1)
                                                : groups<false>(v, frames, x0, x1, o0, o1);
#if defined(__arm__)
    if (i + 4 <= frames) {  // stopped at a NaN
        v.store(state, true);
        finishOnScalar(settings, state, buffers, 2, i, frames);
        return;
    }
#endif
    i = lastFrames(v, x0, x1, o0, o1, i, frames);
#if defined(__arm__)
    if (i < frames) {  // stopped at a NaN
        v.store(state, true);
        finishOnScalar(settings, state, buffers, 2, i, frames);
        return;
    }
#endif

    if (!finiteLanes(v.held, v.y, v.phase)) {
        state = CrushState{};
        return;
    }
    v.store(state, true);
}

namespace {

#if defined(__arm__)
// `frames` frames of the usual layout on the scalar path, from the state in
// the lanes and back into them; the scalar path ends as a block does.
QUARN_NEON __attribute__((noinline)) void scalarFrames(const CrushSettings& settings, Lanes& v, const float* x0,
                                                       const float* x1, float* o0, float* o1, std::int32_t frames) {
    CrushState state;
    v.store(state, true);
    float* in[2] = {const_cast<float*>(x0), const_cast<float*>(x1)};
    float* out[2] = {o0, o1};
    scalarBlock(settings, state, {in, out, 2, 2}, frames);
    v.held = vld1_f32(state.held);
    v.y = vld1_f32(state.filter);
    v.phase = state.phase;
}
#endif

}  // namespace

// The segments of the usual block in one run: each segment's settings go
// into the lanes, and at its end the state is what a separate block's would
// be (a poisoned state clean), so the bits are those of crushBlockNeon on
// each. On 32-bit ARM a segment, or its rest from a NaN on, goes to the
// scalar path where crushBlockNeon would send it. Other blocks:
// crushSegmentsEach.
QUARN_NEON void crushSegmentsNeon(const CrushSegment* segments, std::int32_t count, CrushState& state,
                                  const CrushBuffers& buffers) {
    UsualChannels ch;
    if (!usualChannels(buffers, ch)) {
        crushSegmentsEach(segments, count, state, buffers);
        return;
    }
#if defined(__arm__)
    if (!vfpActsAsNeon()) {
        crushSegmentsEach(segments, count, state, buffers);
        return;
    }
#endif
    const float* x0 = ch.x0;
    const float* x1 = ch.x1;
    float* o0 = ch.o0;
    float* o1 = ch.o1;

    Lanes v;
    v.held = vld1_f32(state.held);
    v.y = vld1_f32(state.filter);
    v.phase = state.phase;
    for (std::int32_t k = 0; k < count; ++k) {
        const CrushSettings& settings = segments[k].settings;
        const std::int32_t frames = segments[k].frames > 0 ? segments[k].frames : 0;
        std::int32_t i = 0;
#if defined(__arm__)
        // The state of a later segment is finite: the one before ended clean.
        if (!finiteSettings(settings) || (k == 0 && !finiteLanes(v.held, v.y, v.phase))) {
            scalarFrames(settings, v, x0, x1, o0, o1, frames);
            i = frames;
        }
#endif
        if (i < frames) {
            takeSettings(v, settings);
            i = captureAll(v.f, v.phase) ? groups<true>(v, frames, x0, x1, o0, o1)
                                         : groups<false>(v, frames, x0, x1, o0, o1);
#if defined(__arm__)
            if (i + 4 > frames) i = lastFrames(v, x0, x1, o0, o1, i, frames);
            if (i < frames) scalarFrames(settings, v, x0 + i, x1 + i, o0 + i, o1 + i, frames - i);  // from a NaN on
#else
            lastFrames(v, x0, x1, o0, o1, i, frames);
#endif
        }
        x0 += frames;
        x1 += frames;
        o0 += frames;
        o1 += frames;
        // The end of a block: a poisoned state starts clean.
        if (!finiteLanes(v.held, v.y, v.phase)) {
            v.held = vdup_n_f32(0.0f);
            v.y = vdup_n_f32(0.0f);
            v.phase = 0.0f;
        }
    }
    v.store(state, true);
}

QUARN_NEON void roundNeon(const float* in, float* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) vst1q_f32(out + i, roundHalfAway(vld1q_f32(in + i)));
    for (; i < count; ++i) {
        const float32x4_t r = roundHalfAway(vdupq_n_f32(in[i]));
        out[i] = vgetq_lane_f32(r, 0);
    }
}

}  // namespace detail
}  // namespace quarn

#endif
