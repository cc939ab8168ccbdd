// The x86-64 path for processors with FMA3: both channels in the low lanes of
// one SSE register, fused multiply-adds in hardware and a rounding that needs
// no library call. It gives the same bits as the portable path.
#include "crush_kernel_impl.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// FMA3 implies AVX, and AVX implies SSE4.1 (roundps).
#define QUARN_X86_FMA __attribute__((target("fma")))

namespace quarn {
namespace detail {
namespace {

// The constants of the loops, in memory: the instructions take them as
// operands, so a call loads and keeps none of them in registers.
struct alignas(16) Wide {
    float v[4];
    QUARN_X86_FMA __m128 get() const { return _mm_load_ps(v); }
};
constexpr Wide kSignBit = {{-0.0f, -0.0f, -0.0f, -0.0f}};
constexpr Wide kJustBelowHalf = {{0.49999997f, 0.49999997f, 0.49999997f, 0.49999997f}};
constexpr Wide kSnapLimit = {{1e-20f, 1e-20f, 1e-20f, 1e-20f}};

QUARN_X86_FMA inline __m128 magnitudeOf(__m128 v) { return _mm_andnot_ps(kSignBit.get(), v); }

// std::round on each lane: to the nearest whole number, halves away from zero.
// trunc(v + copysign(p, v)) with p = 0.5 - 2^-25, the float just below 0.5:
// with v = k + r (k whole, 0 <= r < 1 for v >= 0), the rounded sum stays
// below k + 1 exactly when r < 0.5, since the sum lies at least u + 2^-25
// under k + 1 (u the spacing of floats near v), more than half a spacing;
// for r >= 0.5 it is within 2^-25 of k + 1 or above and rounds to at least
// k + 1 (1 - 2^-25 is a tie that goes to the even 1.0), and stays below
// k + 1.5. From 2^23 on, v is whole and p is less than half a spacing.
// Signed zeros, infinities and NaN come out as std::round gives them.
QUARN_X86_FMA inline __m128 roundHalfAway(__m128 v) {
    const __m128 sign = _mm_and_ps(v, kSignBit.get());
    const __m128 nudged = _mm_add_ps(v, _mm_or_ps(sign, kJustBelowHalf.get()));
    return _mm_round_ps(nudged, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Two floats into lanes 0 and 1 (2 and 3 zero) with one 8-byte load.
QUARN_X86_FMA inline __m128 loadPair(const float* pair) {
    double both;
    std::memcpy(&both, pair, sizeof both);
    return _mm_castpd_ps(_mm_set_sd(both));
}

constexpr std::int32_t kChunk = 256;
alignas(16) const float kSilence[kChunk] = {};

}  // namespace

bool x86FmaSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx") &&
           __builtin_cpu_supports("sse4.1");
}

QUARN_X86_FMA void roundX86Fma(const float* in, float* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, roundHalfAway(_mm_loadu_ps(in + i)));
    for (; i < count; ++i) _mm_store_ss(out + i, roundHalfAway(_mm_load_ss(in + i)));
}

namespace {

// The running state of one block: lane k of each register is channel k.
// y is the filter output *before* the snap to 0 (|y| < 1e-20). The snap
// only decides which of two formulas gives the next y, and a predicted
// branch on it keeps the compare off the chain y -> subtraction -> fused
// multiply-add -> y: from a snapped state of 0 the next value is
// fma(c, held - 0, 0) = fma(c, held, 0), which does not depend on y at all.
struct Lanes {
    __m128 s, c, m, d;
    float f;
    int lanes;  // lane bits in use: 1 (one channel) or 3
    float phase;
    __m128 held;
    __m128 y;
    __m128 snap;  // lanes of y that snap to 0
    int snapped;  // the bits of snap, lanes in use only

    // roundf(s * x) / s for four frames of one channel.
    QUARN_X86_FMA __m128 quantize(__m128 x) const {
        return _mm_div_ps(roundHalfAway(_mm_mul_ps(s, x)), s);
    }

    // The sample-and-hold of one frame: the held values become `captured`
    // when the frame captures. EveryFrame: every frame captures and the
    // phase stays as it is (see captureAll).
    template <bool EveryFrame>
    QUARN_X86_FMA __attribute__((always_inline)) void advance(__m128 captured) {
        if (EveryFrame) {
            held = captured;
            return;
        }
        const float u = phase + 1.0f;
        if (u >= f) {
            phase = u - f;
            // Keeps this a branch: a select here (as clang makes of it)
            // would put compare and mask on the phase's own chain.
            __asm__("" : "+x"(phase));
            held = captured;
        } else {
            phase = u;
        }
    }

    // One frame: `captured` holds its quantized inputs in lanes 0 and 1.
    // Returns the filter output after the snap.
    template <bool EveryFrame = false>
    QUARN_X86_FMA __attribute__((always_inline)) __m128 step(__m128 captured) {
        const __m128 zero = _mm_setzero_ps();
        advance<EveryFrame>(captured);
        if (snapped == 0) {
            y = _mm_fmadd_ps(c, _mm_sub_ps(held, y), y);
        } else if (snapped == lanes) {
            y = _mm_fmadd_ps(c, held, zero);
        } else {
            y = _mm_blendv_ps(_mm_fmadd_ps(c, _mm_sub_ps(held, y), y), _mm_fmadd_ps(c, held, zero),
                              snap);
        }
        snap = _mm_cmplt_ps(magnitudeOf(y), kSnapLimit.get());
        snapped = _mm_movemask_ps(snap) & lanes;
        return _mm_andnot_ps(snap, y);
    }

    // One frame as step gives it when nothing snaps, now or before
    // (snapped == 0): the snap test is left to the caller.
    template <bool EveryFrame>
    QUARN_X86_FMA __attribute__((always_inline)) __m128 stepUnsnapped(__m128 captured) {
        advance<EveryFrame>(captured);
        y = _mm_fmadd_ps(c, _mm_sub_ps(held, y), y);
        return y;
    }
};

// Whether the snap of step would change a value of y01 or y23 (two frames
// each, channels in lanes 0, 1 and 2, 3): one below 1e-20 in magnitude that
// is not +0. A +0 stays as it is, and the next value from it is the same
// with the snap and without it. Lanes not in use run on silence from +0
// and stay +0.
QUARN_X86_FMA inline bool snapChangesAny(__m128 y01, __m128 y23) {
    const __m128 changed =
        _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(magnitudeOf(y01), kSnapLimit.get()), y01),
                  _mm_and_ps(_mm_cmplt_ps(magnitudeOf(y23), kSnapLimit.get()), y23));
    return _mm_testz_si128(_mm_castps_si128(changed), _mm_castps_si128(changed)) == 0;
}

// Whether every frame captures and leaves the phase as it is: factor 1 and
// phase +0 give u = 1 >= 1 and a phase of 1 - 1 = +0 again.
// Told from the bits: factor 1.0f is 0x3F800000.
inline bool captureAll(float factor, float phase) {
    std::uint32_t f, p;
    std::memcpy(&f, &factor, sizeof f);
    std::memcpy(&p, &phase, sizeof p);
    return ((f ^ 0x3F800000u) | p) == 0;
}

// Four frames at a time, while four are left of the `n` of a chunk (the
// inputs x0 and x1, the outputs o0 and o1, null ones not written); returns
// the frames done. The quantizing of all four frames and the mix of all four
// outputs run as vector operations next to the serial filter chain, which
// is what bounds the speed. EveryFrame: as captureAll says for the chunk.
template <bool EveryFrame>
QUARN_X86_FMA __attribute__((always_inline)) inline std::int32_t groups(
    Lanes& v, std::int32_t n, const float* x0, const float* x1, float* o0, float* o1) {
    struct {
        alignas(16) float y[4];
        alignas(16) float held[4];
        float phase;
    } saved;
    const std::int32_t end = n & ~3;
    std::int32_t i = 0;
    for (; i < end; i += 4) {
        const __m128 a = _mm_loadu_ps(x0 + i);  // channel 0, frames i to i + 3
        const __m128 b = _mm_loadu_ps(x1 + i);
        const __m128 qa = v.quantize(a);
        const __m128 qb = v.quantize(b);
        const __m128 q01 = _mm_unpacklo_ps(qa, qb);  // frame i in lanes 0, 1; i + 1 in 2, 3
        const __m128 q23 = _mm_unpackhi_ps(qa, qb);
        // Four frames without the snap, tested once after them; where the
        // snap would have changed a value, they run again frame by frame.
        // A snap still pending from the frames before goes into y first.
        if (v.snapped != 0) {
            v.y = _mm_andnot_ps(v.snap, v.y);
            v.snap = _mm_setzero_ps();
            v.snapped = 0;
        }
        // The state before, set aside for a run again: in memory it need
        // not hold registers while the four frames run.
        _mm_store_ps(saved.y, v.y);
        _mm_store_ps(saved.held, v.held);
        saved.phase = v.phase;
        __asm__("" : "+m"(saved));  // keeps it there
        __m128 y01, y23;
        {
            const __m128 y0 = v.template stepUnsnapped<EveryFrame>(q01);
            const __m128 y1 = v.template stepUnsnapped<EveryFrame>(_mm_movehl_ps(q01, q01));
            const __m128 y2 = v.template stepUnsnapped<EveryFrame>(q23);
            const __m128 y3 = v.template stepUnsnapped<EveryFrame>(_mm_movehl_ps(q23, q23));
            y01 = _mm_movelh_ps(y0, y1);
            y23 = _mm_movelh_ps(y2, y3);
        }
        if (snapChangesAny(y01, y23)) {
            v.y = _mm_load_ps(saved.y);
            v.held = _mm_load_ps(saved.held);
            v.phase = saved.phase;
            const __m128 y0 = v.template step<EveryFrame>(q01);
            const __m128 y1 = v.template step<EveryFrame>(_mm_movehl_ps(q01, q01));
            const __m128 y2 = v.template step<EveryFrame>(q23);
            const __m128 y3 = v.template step<EveryFrame>(_mm_movehl_ps(q23, q23));
            y01 = _mm_movelh_ps(y0, y1);
            y23 = _mm_movelh_ps(y2, y3);
        }
        const __m128 ya = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 yb = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1));
        if (o0 != nullptr) _mm_storeu_ps(o0 + i, _mm_fmadd_ps(a, v.d, _mm_mul_ps(v.m, ya)));
        if (o1 != nullptr) _mm_storeu_ps(o1 + i, _mm_fmadd_ps(b, v.d, _mm_mul_ps(v.m, yb)));
    }
    return i;
}


// The block on the vector path from channels as vectorChannels gives them:
// in chunks, as a null input reads silence.
QUARN_X86_FMA __attribute__((noinline)) void anyChannels(const CrushSettings& settings, CrushState& state,
                                                         const CrushBuffers& buffers, std::int32_t frames) {
    const std::int32_t channels = buffers.numOutputs >= 2 ? 2 : (buffers.numOutputs >= 1 ? 1 : 0);
    if (channels == 0) {
        const float f = settings.factor;
        float phase = state.phase;
        for (std::int32_t i = 0; i < frames; ++i) {
            const float u = phase + 1.0f;
            phase = u >= f ? u - f : u;
        }
        state.phase = phase;
        settle(state);
        return;
    }

    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    if (!vectorChannels(buffers, channels, in, out)) {
        crushBlockPortable(settings, state, buffers, frames);
        return;
    }

    Lanes v;
    v.s = _mm_set1_ps(settings.steps);
    v.c = _mm_set1_ps(settings.coeff);
    v.m = _mm_set1_ps(settings.wet);
    v.d = _mm_set1_ps(settings.dry);
    v.f = settings.factor;
    v.lanes = channels == 2 ? 3 : 1;
    v.phase = state.phase;
    const bool stereo = channels == 2;  // else lane 1 runs on silence and is dropped
    if (stereo) {
        v.held = loadPair(state.held);
        v.y = loadPair(state.filter);
    } else {
        v.held = _mm_setr_ps(state.held[0], 0.0f, 0.0f, 0.0f);
        v.y = _mm_setr_ps(state.filter[0], 0.0f, 0.0f, 0.0f);
    }
    v.snap = _mm_setzero_ps();  // the state comes snapped: nothing pending
    v.snapped = 0;

    for (std::int32_t done = 0; done < frames; done += kChunk) {
        const std::int32_t n = frames - done < kChunk ? frames - done : kChunk;
        const float* x0 = in[0] != nullptr ? in[0] + done : kSilence;
        const float* x1 = in[1] != nullptr ? in[1] + done : kSilence;
        float* o0 = out[0] != nullptr ? out[0] + done : nullptr;
        float* o1 = out[1] != nullptr ? out[1] + done : nullptr;
        std::int32_t i = captureAll(v.f, v.phase) ? groups<true>(v, n, x0, x1, o0, o1)
                                                    : groups<false>(v, n, x0, x1, o0, o1);
        for (; i < n; ++i) {
            const __m128 x = _mm_unpacklo_ps(_mm_load_ss(x0 + i), _mm_load_ss(x1 + i));
            const __m128 o = _mm_fmadd_ps(x, v.d, _mm_mul_ps(v.m, v.step(v.quantize(x))));
            if (o0 != nullptr) _mm_store_ss(o0 + i, o);
            if (o1 != nullptr) _mm_store_ss(o1 + i, _mm_movehdup_ps(o));
        }
    }

    const __m128 filter = _mm_andnot_ps(v.snap, v.y);
    if (stereo) {
        _mm_storel_pi(reinterpret_cast<__m64*>(state.held), v.held);
        _mm_storel_pi(reinterpret_cast<__m64*>(state.filter), filter);
    } else {
        state.held[0] = _mm_cvtss_f32(v.held);
        state.filter[0] = _mm_cvtss_f32(filter);
    }
    state.phase = v.phase;
    settle(state);
}

// The frames of the usual block (see crushBlockX86Fma) from the state in `v`.
QUARN_X86_FMA __attribute__((always_inline)) inline void usualFrames(Lanes& v, const float* x0, const float* x1,
                                                                     float* o0, float* o1, std::int32_t frames) {
    std::int32_t i = captureAll(v.f, v.phase) ? groups<true>(v, frames, x0, x1, o0, o1)
                                                : groups<false>(v, frames, x0, x1, o0, o1);
    for (; i < frames; ++i) {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(x0 + i), _mm_load_ss(x1 + i));
        const __m128 o = _mm_fmadd_ps(x, v.d, _mm_mul_ps(v.m, v.step(v.quantize(x))));
        _mm_store_ss(o0 + i, o);
        _mm_store_ss(o1 + i, _mm_movehdup_ps(o));
    }
}

}  // namespace

// The usual block (two inputs, two outputs, none null) runs here in one
// piece and with little set-up; every other block, and one whose output lies
// a few frames ahead of an input (see vectorChannels), goes to anyChannels.
QUARN_X86_FMA void crushBlockX86Fma(const CrushSettings& settings, CrushState& state,
                                    const CrushBuffers& buffers, std::int32_t frames) {
    // usualChannels, written out: the helper costs this entry, every block,
    // an instruction more (g++ 12).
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

    Lanes v;
    v.s = _mm_set1_ps(settings.steps);
    v.c = _mm_set1_ps(settings.coeff);
    v.m = _mm_set1_ps(settings.wet);
    v.d = _mm_set1_ps(settings.dry);
    v.f = settings.factor;
    v.lanes = 3;
    v.phase = state.phase;
    // Each pair moves with one 8-byte load here and one store at the end: the
    // filter value goes from block to block through memory, and a load that
    // matches its store is forwarded from it soonest.
    v.held = loadPair(state.held);
    v.y = loadPair(state.filter);
    v.snap = _mm_setzero_ps();  // the state comes snapped: nothing pending
    v.snapped = 0;

    usualFrames(v, x0, x1, o0, o1, frames);

    const __m128 filter = _mm_andnot_ps(v.snap, v.y);
    // x - x is NaN exactly for infinities and NaN (settle).
    const __m128 z = _mm_add_ps(_mm_sub_ps(v.held, v.held), _mm_sub_ps(filter, filter));
    const __m128 p = _mm_set_ss(v.phase);
    if ((_mm_movemask_ps(_mm_cmpunord_ps(z, _mm_sub_ss(p, p))) & 3) != 0) {
        state = CrushState{};
        return;
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(state.held), v.held);
    _mm_storel_pi(reinterpret_cast<__m64*>(state.filter), filter);
    state.phase = v.phase;
}

// The segments of the usual block in one run: each segment's settings go
// into the registers, and at its end the state is what a separate block's
// would be (the pending snap in the filter value, a poisoned state clean), so
// the bits are those of crushBlock on each. Other blocks: crushSegmentsEach.
QUARN_X86_FMA void crushSegmentsX86Fma(const CrushSegment* segments, std::int32_t count, CrushState& state,
                                       const CrushBuffers& buffers) {
    UsualChannels ch;
    if (!usualChannels(buffers, ch)) {
        crushSegmentsEach(segments, count, state, buffers);
        return;
    }
    const float* x0 = ch.x0;
    const float* x1 = ch.x1;
    float* o0 = ch.o0;
    float* o1 = ch.o1;

    Lanes v;
    v.lanes = 3;
    v.phase = state.phase;
    v.held = loadPair(state.held);
    v.y = loadPair(state.filter);
    v.snap = _mm_setzero_ps();
    v.snapped = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const CrushSettings& settings = segments[k].settings;
        const std::int32_t frames = segments[k].frames > 0 ? segments[k].frames : 0;
        v.s = _mm_set1_ps(settings.steps);
        v.c = _mm_set1_ps(settings.coeff);
        v.m = _mm_set1_ps(settings.wet);
        v.d = _mm_set1_ps(settings.dry);
        v.f = settings.factor;
        usualFrames(v, x0, x1, o0, o1, frames);
        x0 += frames;
        x1 += frames;
        o0 += frames;
        o1 += frames;
        // The end of a block: the snap goes into the filter value, and a
        // poisoned state starts clean.
        v.y = _mm_andnot_ps(v.snap, v.y);
        v.snap = _mm_setzero_ps();
        v.snapped = 0;
        const __m128 z = _mm_add_ps(_mm_sub_ps(v.held, v.held), _mm_sub_ps(v.y, v.y));
        const __m128 p = _mm_set_ss(v.phase);
        if ((_mm_movemask_ps(_mm_cmpunord_ps(z, _mm_sub_ss(p, p))) & 3) != 0) {
            v.held = _mm_setzero_ps();
            v.y = _mm_setzero_ps();
            v.phase = 0.0f;
        }
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(state.held), v.held);
    _mm_storel_pi(reinterpret_cast<__m64*>(state.filter), v.y);
    state.phase = v.phase;
}

}  // namespace detail
}  // namespace quarn

#endif
