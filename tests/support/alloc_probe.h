// Counts the heap allocations and releases the calling thread makes while
// armed, wherever they come from (this program or a module it loaded),
// through the replaced allocation functions (alloc_replacement.h; a program
// that uses the probe links alloc_replacement.cpp and alloc_probe.cpp).
// Other threads are never counted, so a test measures its own work only.
#pragma once

namespace allocprobe {

struct Counts {
    long allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
    long releases = 0;     // free and operator delete of a non-null pointer
};

// Zero this thread's counters and start counting on this thread.
void arm() noexcept;
// Stop counting and return what this thread did since arm().
Counts disarm() noexcept;

// Counts what `work` allocates. `work` itself must not be a heap object.
template <class Work>
Counts measure(Work&& work) {
    arm();
    work();
    return disarm();
}

}  // namespace allocprobe
