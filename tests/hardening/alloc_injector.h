// Fails heap allocations on purpose. The program's C allocation functions and
// global operator new are replaced (alloc_injector.cpp) and forward to the C
// library; a plug-in module loaded into the program imports malloc and friends
// from the C library, so its allocations come here too.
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
