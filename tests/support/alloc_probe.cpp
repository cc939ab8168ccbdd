// The allocation probe: a hook of the replaced allocation functions that
// counts the calling thread's allocations and releases while armed.
#include "alloc_probe.h"

#include "alloc_replacement.h"

namespace {

// Constant-initialised and trivial: usable by the first allocation of every
// thread, and reading them never allocates.
thread_local bool armed = false;
thread_local long allocationCount = 0;
thread_local long releaseCount = 0;

bool attempt() noexcept {
    if (armed) ++allocationCount;
    return false;
}

void allocated(void*) noexcept {}

void released(void*) noexcept {
    if (armed) ++releaseCount;
}

constexpr allocreplacement::Hook kCounting{&attempt, &allocated, &released};

}  // namespace

namespace allocprobe {

void arm() noexcept {
    allocreplacement::install(&kCounting);
    allocationCount = 0;
    releaseCount = 0;
    armed = true;
}

Counts disarm() noexcept {
    armed = false;
    Counts counts;
    counts.allocations = allocationCount;
    counts.releases = releaseCount;
    return counts;
}

}  // namespace allocprobe
