// Fails heap allocations on purpose, through the replaced allocation
// functions (tests/support/alloc_replacement.h), which a plug-in module
// loaded into the program uses too.
#pragma once

namespace allocinjector {

enum class Failure {
    None,      // count only
    Once,      // the k-th allocation fails, the ones after it succeed
    FromThen,  // the k-th and every later allocation fail: memory is exhausted
};

// Starts counting allocations (of every thread) from 1, failing as told.
void start(Failure failure = Failure::None, long k = 0) noexcept;

struct Counts {
    long attempts = 0;  // allocations asked for, failed ones included
    long live = 0;      // successful allocations minus releases
};

// What was counted since start(); counting goes on.
Counts counts() noexcept;

// Stops counting and failing; returns what was counted.
Counts stop() noexcept;

}  // namespace allocinjector
