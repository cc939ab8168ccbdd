// A cycle clock for machines without readable hardware counters: the core
// clock is measured with a chain of dependent register-to-register integer
// additions, each of which takes exactly one cycle on every core this
// project targets. (Additions of an immediate are no clock: some cores fold
// chains of them at rename, several per cycle.)
#pragma once

#include <cstdint>

namespace bench {

// Additions per block of addChain.
constexpr std::uint64_t kAddsPerBlock = 100;

// Runs `blocks` x kAddsPerBlock dependent one-cycle additions; returns their
// sum, so that the work cannot be dropped.
std::uint64_t addChain(std::uint64_t blocks);

// Core cycles per second now: the best of a few short timed runs of addChain.
double measureCyclesPerSecond();

// Steps per block of filterChain.
constexpr std::uint64_t kFilterStepsPerBlock = 50;

// Runs `blocks` x kFilterStepsPerBlock steps y = fma(c, h - y, y), each
// waiting for the one before: the serial chain of the crusher's filter.
// Returns y. Not available (returns 0 at once) where the processor has no
// fused multiply-add; see filterChainAvailable.
float filterChain(std::uint64_t blocks);
bool filterChainAvailable();

// Cycles per step of filterChain (the latency of a subtraction plus that of
// a fused multiply-add), timed next to add chains; 0 when not available.
double measureFilterChainCycles();

}  // namespace bench
