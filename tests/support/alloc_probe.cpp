#include "alloc_probe.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The C library's own allocator, under the names it exports for this purpose.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* ptr, std::size_t size) noexcept;
void __libc_free(void* ptr) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
}

// Replacements must be visible to the loaded plug-in module as well.
#define PROBE_EXPORT __attribute__((visibility("default")))

namespace {

// Constant-initialised and trivial: usable by the first allocation of every
// thread, and reading them never allocates.
thread_local bool armed = false;
thread_local long allocationCount = 0;
thread_local long releaseCount = 0;

inline void noteAllocation() noexcept {
    if (armed) ++allocationCount;
}

inline void noteRelease(const void* ptr) noexcept {
    if (ptr != nullptr && armed) ++releaseCount;
}

bool validAlignment(std::size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

void* allocate(std::size_t size, std::size_t alignment) {
    noteAllocation();
    if (size == 0) size = 1;
    for (;;) {
        void* ptr = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                          : __libc_malloc(size);
        if (ptr != nullptr) return ptr;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void release(void* ptr) noexcept {
    noteRelease(ptr);
    __libc_free(ptr);
}

std::size_t toSize(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

namespace allocprobe {

void arm() noexcept {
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

// --- C allocation functions -----------------------------------------------------

extern "C" {

PROBE_EXPORT void* malloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_malloc(size);
}

PROBE_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(count, size);
}

PROBE_EXPORT void* realloc(void* ptr, std::size_t size) noexcept {
    noteAllocation();
    return __libc_realloc(ptr, size);
}

PROBE_EXPORT void free(void* ptr) noexcept { release(ptr); }

PROBE_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

PROBE_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (!validAlignment(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    noteAllocation();
    void* ptr = __libc_memalign(alignment, size);
    if (ptr == nullptr) return ENOMEM;
    *out = ptr;
    return 0;
}

}  // extern "C"

// --- Global operator new and delete ---------------------------------------------------

PROBE_EXPORT void* operator new(std::size_t size) { return allocate(size, 0); }
PROBE_EXPORT void* operator new[](std::size_t size) { return allocate(size, 0); }
PROBE_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
PROBE_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
PROBE_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
PROBE_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
PROBE_EXPORT void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}
PROBE_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}

PROBE_EXPORT void operator delete(void* ptr) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr) noexcept { release(ptr); }
PROBE_EXPORT void operator delete(void* ptr, std::size_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr, std::size_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete(void* ptr, std::align_val_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr, std::align_val_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete(void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
PROBE_EXPORT void operator delete(void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
PROBE_EXPORT void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
PROBE_EXPORT void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
