// Counts the heap allocations and releases of the whole program while armed.
// The C allocation functions and every global operator new and delete of
// this program are replaced (alloc_probe.cpp) and forward to the C library.
#pragma once

namespace allocprobe {

struct Counts {
    long allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
    long releases = 0;     // free and operator delete of a non-null pointer
};

// Zero the counters and start counting.
void arm() noexcept;
// Stop counting and return what was counted since arm().
Counts disarm() noexcept;

// Counts what `work` allocates. `work` itself must not be a heap object.
template <class Work>
Counts measure(Work&& work) {
    arm();
    work();
    return disarm();
}

}  // namespace allocprobe
