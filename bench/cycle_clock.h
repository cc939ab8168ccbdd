// A cycle clock for machines without readable hardware counters: the core
// clock is measured with a chain of dependent integer additions, each of
// which takes exactly one cycle on every core this project targets.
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

}  // namespace bench
