#include "alloc_injector.h"

#include <atomic>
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
#define INJECTOR_EXPORT __attribute__((visibility("default")))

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

void* counted(void* ptr) noexcept {
    if (ptr != nullptr && armed.load(std::memory_order_relaxed)) live.fetch_add(1, std::memory_order_relaxed);
    return ptr;
}

void release(void* ptr) noexcept {
    if (ptr != nullptr && armed.load(std::memory_order_relaxed)) live.fetch_sub(1, std::memory_order_relaxed);
    __libc_free(ptr);
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    for (;;) {
        void* ptr = nullptr;
        if (!attempt()) {
            ptr = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                        : __libc_malloc(size);
        }
        if (ptr != nullptr) return counted(ptr);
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

std::size_t toSize(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

namespace allocinjector {

void start(Failure how, long k) noexcept {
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

// --- C allocation functions -----------------------------------------------------

extern "C" {

INJECTOR_EXPORT void* malloc(std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_malloc(size));
}

INJECTOR_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_calloc(count, size));
}

INJECTOR_EXPORT void* realloc(void* ptr, std::size_t size) noexcept {
    if (attempt()) return nullptr;  // the old block stays as it was
    void* result = __libc_realloc(ptr, size);
    if (ptr == nullptr) return counted(result);
    if (size == 0 && result == nullptr && armed.load(std::memory_order_relaxed)) {
        live.fetch_sub(1, std::memory_order_relaxed);  // realloc(p, 0) freed p
    }
    return result;
}

INJECTOR_EXPORT void free(void* ptr) noexcept { release(ptr); }

INJECTOR_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_memalign(alignment, size));
}

INJECTOR_EXPORT void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_memalign(alignment, size));
}

INJECTOR_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) return EINVAL;
    if (attempt()) return ENOMEM;
    void* ptr = __libc_memalign(alignment, size);
    if (ptr == nullptr) return ENOMEM;
    *out = counted(ptr);
    return 0;
}

}  // extern "C"

// --- Global operator new and delete ---------------------------------------------------

INJECTOR_EXPORT void* operator new(std::size_t size) { return allocate(size, 0); }
INJECTOR_EXPORT void* operator new[](std::size_t size) { return allocate(size, 0); }
INJECTOR_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
INJECTOR_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
INJECTOR_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
INJECTOR_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
INJECTOR_EXPORT void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}
INJECTOR_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}

INJECTOR_EXPORT void operator delete(void* ptr) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete(void* ptr, std::size_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr, std::size_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete(void* ptr, std::align_val_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr, std::align_val_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete(void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete(void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
INJECTOR_EXPORT void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
