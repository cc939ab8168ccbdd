// The implementations of crushBlock and the switch between them, for tests
// and benchmarks. The plug-in never calls any of this: crushBlock picks the
// best path for the running processor by itself, once.
//
// Every path gives the same output bits as the portable one.
#pragma once

#include <cstddef>

namespace quarn {

enum class KernelPath {
    Portable,  // std::fma and std::round, as the compiler's baseline target allows
    X86Fma,    // x86_64 with FMA3 (and with it AVX and SSE4.1)
    ArmVfpv4,  // 32-bit ARM with VFPv4: fused multiply-add in hardware
    ArmNeon,   // 32-bit ARM with NEON and VFPv4: both channels in one vector
    Arm64Simd, // arm64 Advanced SIMD: both channels in one vector
    ArmVfpv3,  // 32-bit ARM baseline (VFPv3-D16): fused multiply-add from double precision
};

// Every path there is, whether built here or not.
inline constexpr KernelPath kKernelPaths[] = {KernelPath::Portable, KernelPath::X86Fma,
                                              KernelPath::ArmVfpv4, KernelPath::ArmNeon,
                                              KernelPath::Arm64Simd, KernelPath::ArmVfpv3};

const char* kernelPathName(KernelPath path);

// Built into this library and supported by the running processor.
bool kernelPathAvailable(KernelPath path);

// The path that crushBlock chooses by itself.
KernelPath bestKernelPath();

// The path that crushBlock runs now.
KernelPath activeKernelPath();

// Makes crushBlock run `path`; false, and nothing changed, when the path is
// not available.
bool setKernelPathForTesting(KernelPath path);

// The path's rounding (roundf: halves away from zero) applied to `count`
// values; false when the path is not available.
bool roundOnPathForTesting(KernelPath path, const float* in, float* out, std::size_t count);

// The fused multiply-add of the arm-vfpv3 path applied to `count` triples
// (a, b, c); false where that path is not built.
bool armVfpv3FmaForTesting(const float* a, const float* b, const float* c, float* out,
                           std::size_t count);

}  // namespace quarn
