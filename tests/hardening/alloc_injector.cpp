// The allocation injector: a hook of the replaced allocation functions that
// counts every thread's allocations and fails the ones it is told to.
#include "alloc_injector.h"

#include "alloc_replacement.h"

#include <atomic>

namespace {

// Constant-initialised: allocation may happen before any constructor runs.
std::atomic<int> failure{0};  // allocinjector::Failure
std::atomic<bool> armed{false};
std::atomic<long> failAt{0};
std::atomic<long> attempts{0};
std::atomic<long> live{0};

// Counts one allocation; true when it is to fail.
bool attempt() noexcept {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const long n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    const long k = failAt.load(std::memory_order_relaxed);
    switch (static_cast<allocinjector::Failure>(failure.load(std::memory_order_relaxed))) {
    case allocinjector::Failure::None: return false;
    case allocinjector::Failure::Once: return n == k;
    case allocinjector::Failure::FromThen: return n >= k;
    }
    return false;
}

void allocated(void*) noexcept {
    if (armed.load(std::memory_order_relaxed)) live.fetch_add(1, std::memory_order_relaxed);
}

void released(void*) noexcept {
    if (armed.load(std::memory_order_relaxed)) live.fetch_sub(1, std::memory_order_relaxed);
}

constexpr allocreplacement::Hook kInjecting{&attempt, &allocated, &released};

}  // namespace

namespace allocinjector {

void start(Failure how, long k) noexcept {
    allocreplacement::install(&kInjecting);
    armed.store(false);
    attempts.store(0);
    live.store(0);
    failAt.store(k);
    failure.store(static_cast<int>(how));
    armed.store(true);
}

Counts counts() noexcept {
    Counts c;
    c.attempts = attempts.load();
    c.live = live.load();
    return c;
}

Counts stop() noexcept {
    armed.store(false);
    failure.store(static_cast<int>(Failure::None));
    return counts();
}

}  // namespace allocinjector
