/*
 * Turns user parameters into crush settings and runs the crushing loop on the fastest code path
 * the processor supports. A table lists the paths built for this architecture, best first, and one
 * atomic function pointer holds the block function in use. That pointer starts at a chooser, so
 * the first block picks a path and later blocks jump straight to it. Runs of segments go to a
 * path's own segment loop if it has one, else block by block through the same pointer. The
 * remaining functions query the table or force a path for tests.
 */
#include "crush_kernel.h"

#include "crush_kernel_impl.h"
#include "crush_kernel_paths.h"

#include <atomic>
#include <cmath>

namespace quarn {
// Half of 2^bits, the number of levels on each side of zero: 8 bits give 256 * 0.5 = 128, 1 bit
// gives 1 and 16 bits give 32768.
float settings::steps(float bits) { return std::exp2(settings::limited(bits, 1.0f, 16.0f)) * 0.5f; }

CrushSettings crushSettings(float bits, float downsample, float tone, float mix) {
    CrushSettings s{};
    s.factor = settings::factor(downsample);
    s.wet = settings::wet(mix);
    s.steps = settings::steps(bits);
    s.coeff = settings::coeff(tone);
    // Needs s.wet set above; the two gains add up to one, so a wet of 0.25 leaves a dry of 0.75.
    s.dry = 1.0f - s.wet;
    return s;
}

namespace detail {

namespace {

struct StdMath {
    static float fma(float a, float b, float c) { return std::fma(a, b, c); }
    static float round(float v) { return std::round(v); }
};

}  // namespace

// The reference: every other path gives the same bits.
void crushBlockPortable(const CrushSettings& settings, CrushState& state,
                        const CrushBuffers& buffers, std::int32_t frames) {
    crushLoop<StdMath>(settings, state, buffers, frames);
}

void roundPortable(const float* in, float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = std::round(in[i]);
}

}  // namespace detail

// --- Choice of path -------------------------------------------------------------

namespace {

// One row per path. block and round must come from the same path, since supported answers for
// both.
struct PathEntry {
    KernelPath path;
    const char* name;
    detail::CrushBlockFn block;
    detail::RoundFn round;
    bool (*supported)();
};

bool always() { return true; }

// Best first.
const PathEntry kPaths[] = {
#if defined(__x86_64__)
    {KernelPath::X86Fma, "x86-fma", &detail::crushBlockX86Fma, &detail::roundX86Fma,
     &detail::x86FmaSupported},
#endif
#if defined(__aarch64__)
    {KernelPath::Arm64Simd, "arm64-simd", &detail::crushBlockNeon, &detail::roundNeon, &always},
#endif
#if defined(__arm__)
    {KernelPath::ArmNeon, "arm-neon", &detail::crushBlockNeon, &detail::roundNeon,
     &detail::armNeonSupported},
    {KernelPath::ArmVfpv4, "arm-vfpv4", &detail::crushBlockArmVfpv4, &detail::roundArmVfpv4,
     &detail::armVfpv4Supported},
    {KernelPath::ArmVfpv3, "arm-vfpv3", &detail::crushBlockArmVfpv3, &detail::roundArmVfpv3, &always},
#endif
    {KernelPath::Portable, "portable", &detail::crushBlockPortable, &detail::roundPortable,
     &always},
};

// Null when the path is not compiled in for this architecture, whatever the processor can do.
const PathEntry* findPath(KernelPath path) {
    for (const PathEntry& entry : kPaths)
        if (entry.path == path) return &entry;
    return nullptr;
}

const PathEntry& bestPath() {
    for (const PathEntry& entry : kPaths)
        if (entry.supported()) return entry;
    // Not reached while the last row is the portable path, whose check always succeeds.
    return kPaths[sizeof kPaths / sizeof kPaths[0] - 1];
}

// Declared ahead because activeBlock starts out pointing at it.
void chooseAndRun(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                  std::int32_t frames);

// The path crushBlock runs: chosen at the first call, by the processor's
// features. Every value it can hold is a complete path, so relaxed access suffices.
std::atomic<detail::CrushBlockFn> activeBlock{&chooseAndRun};

void chooseAndRun(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                  std::int32_t frames) {
    const detail::CrushBlockFn best = bestPath().block;
    detail::CrushBlockFn expected = &chooseAndRun;
    // Replaces only the chooser itself, so a path forced by setKernelPathForTesting in the
    // meantime stays. Threads racing through their first block all compute the same best.
    activeBlock.compare_exchange_strong(expected, best, std::memory_order_relaxed);
    // Loaded again rather than calling best, so that a forced path is the one run. This cannot
    // recurse: by now the pointer has left the chooser, and nothing stores it back.
    activeBlock.load(std::memory_order_relaxed)(settings, state, buffers, frames);
}

}  // namespace

void crushBlock(const CrushSettings& settings, CrushState& state, const CrushBuffers& buffers,
                std::int32_t frames) {
    activeBlock.load(std::memory_order_relaxed)(settings, state, buffers, frames);
}

namespace detail {

// crushSegments as crushBlock on each segment, for the paths without a loop
// of their own: the buffers moved on from segment to segment.
void crushSegmentsEach(const CrushSegment* segments, std::int32_t count, CrushState& state,
                       const CrushBuffers& buffers) {
    const std::int32_t ins = buffers.numInputs < 2 ? buffers.numInputs : 2;
    const std::int32_t outs = buffers.numOutputs < 2 ? buffers.numOutputs : 2;
    // Local copies of the channel pointers, so that moving on leaves the caller's arrays
    // untouched.
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    for (std::int32_t k = 0; k < ins; ++k) in[k] = buffers.inputs != nullptr ? buffers.inputs[k] : nullptr;
    for (std::int32_t k = 0; k < outs; ++k) out[k] = buffers.outputs != nullptr ? buffers.outputs[k] : nullptr;
    // Points at the local arrays, so each advance below is seen by the next crushBlock without
    // rebuilding this.
    const CrushBuffers moved{buffers.inputs != nullptr ? in : nullptr, buffers.outputs != nullptr ? out : nullptr,
                             ins, outs};
    for (std::int32_t s = 0; s < count; ++s) {
        const std::int32_t frames = segments[s].frames;
        crushBlock(segments[s].settings, state, moved, frames);
        // An empty segment must not move the pointers, and a negative length would move them back.
        // Lengths 64, 0, 32 start at frames 0, 64 and 64.
        if (frames < 1) continue;
        for (float*& p : in)
            if (p != nullptr) p += frames;
        for (float*& p : out)
            if (p != nullptr) p += frames;
    }
}

}  // namespace detail

void crushSegments(const CrushSegment* segments, std::int32_t count, CrushState& state,
                   const CrushBuffers& buffers) {
#if defined(__x86_64__)
    // Before a path is chosen the pointer still holds the chooser, so this does not match; the
    // first crushBlock made by crushSegmentsEach then chooses, and later calls can come in here.
    if (activeBlock.load(std::memory_order_relaxed) == &detail::crushBlockX86Fma) {
        detail::crushSegmentsX86Fma(segments, count, state, buffers);
        return;
    }
#elif defined(__aarch64__) || defined(__arm__)
    if (activeBlock.load(std::memory_order_relaxed) == &detail::crushBlockNeon) {
        detail::crushSegmentsNeon(segments, count, state, buffers);
        return;
    }
#endif
    detail::crushSegmentsEach(segments, count, state, buffers);
}

const char* kernelPathName(KernelPath path) {
    const PathEntry* entry = findPath(path);
    return entry != nullptr ? entry->name : "not built";
}

bool kernelPathAvailable(KernelPath path) {
    const PathEntry* entry = findPath(path);
    return entry != nullptr && entry->supported();
}

KernelPath bestKernelPath() { return bestPath().path; }

KernelPath activeKernelPath() {
    detail::CrushBlockFn fn = activeBlock.load(std::memory_order_relaxed);
    // No block has run yet: reports the path that would be chosen, without storing it.
    if (fn == &chooseAndRun) fn = bestPath().block;
    for (const PathEntry& entry : kPaths)
        if (entry.block == fn) return entry.path;
    return KernelPath::Portable;
}

bool setKernelPathForTesting(KernelPath path) {
    // Also guarantees that findPath below is not null, and keeps unsupported instructions from
    // being run.
    if (!kernelPathAvailable(path)) return false;
    activeBlock.store(findPath(path)->block, std::memory_order_relaxed);
    return true;
}

// Calls the path's rounding directly and leaves activeBlock alone; on false, out is not written.
bool roundOnPathForTesting(KernelPath path, const float* in, float* out, std::size_t count) {
    if (!kernelPathAvailable(path)) return false;
    findPath(path)->round(in, out, count);
    return true;
}

bool armVfpv3FmaForTesting(const float* a, const float* b, const float* c, float* out,
                           std::size_t count) {
#if defined(__arm__)
    return detail::fmaOnArmVfpv3ForTesting(a, b, c, out, count);
#else
    static_cast<void>(a);
    static_cast<void>(b);
    static_cast<void>(c);
    static_cast<void>(out);
    static_cast<void>(count);
    return false;
#endif
}

}  // namespace quarn
