/*
 * Sends the C allocation calls and the global operator new and delete to the C library's own
 * allocator, with an optional hook that sees them and can make them fail. An allocation first asks
 * attempt(); when that says false it reaches the C library, and a new block passes through
 * counted() on its way out. The operator new forms share allocate(), which adds the new-handler
 * loop, and frees go through release(). The only shared state is the atomic hook pointer: it is
 * null until install(), and until then calls are simply forwarded.
 */
#include "alloc_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The C library's own allocator, under the names it exports for this purpose.
extern "C" {
// The code below must call these names: calling malloc or free here would enter the replacements
// again and recurse without end.
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* ptr, std::size_t size) noexcept;
void __libc_free(void* ptr) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
}

// Replacements must be visible to the loaded plug-in module as well.
#define REPLACEMENT_EXPORT __attribute__((visibility("default")))

namespace {

// Constant-initialised: allocation may happen before any constructor runs.
std::atomic<const allocreplacement::Hook*> hook{nullptr};

// With no hook installed nothing fails. The acquire load pairs with the release store in
// install(), so a thread that sees the pointer also sees the filled-in Hook behind it.
bool attempt() noexcept {
    const allocreplacement::Hook* h = hook.load(std::memory_order_acquire);
    return h != nullptr && h->attempt();
}

// Passes the pointer through so that callers can wrap an allocation in one expression; a null
// result is returned unreported. The hook is loaded afresh here, so one installed after attempt()
// ran may hear of a block it was never asked about.
void* counted(void* ptr) noexcept {
    const allocreplacement::Hook* h = hook.load(std::memory_order_acquire);
    if (ptr != nullptr && h != nullptr) h->allocated(ptr);
    return ptr;
}

void noteRelease(void* ptr) noexcept {
    const allocreplacement::Hook* h = hook.load(std::memory_order_acquire);
    if (ptr != nullptr && h != nullptr) h->released(ptr);
}

// The hook hears of the block while it is still allocated; after the free another thread could
// already own the same address. A null pointer is not reported, and freeing it does nothing.
void release(void* ptr) noexcept {
    noteRelease(ptr);
    __libc_free(ptr);
}

void* allocate(std::size_t size, std::size_t alignment) {
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may give
    // null, which the loop would take for a failure.
    if (size == 0) size = 1;
    for (;;) {
        void* ptr = nullptr;
        // Asked again on every round, so a hook sees one attempt per retry, and a failure it
        // forces takes the same path as real exhaustion.
        if (!attempt()) {
            // The plain forms pass alignment 0 and so use malloc. Where max_align_t is aligned to
            // 16, a request for 16 also goes to malloc and one for 32 to memalign.
            ptr = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                        : __libc_malloc(size);
        }
        if (ptr != nullptr) return counted(ptr);
        // Read anew each round because a handler may install another or remove itself. A handler
        // that returns leads to another try, so the loop ends only by success, by an exception or
        // by the handler ending the program.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    // Catches whatever the new-handler throws as well as bad_alloc, since an exception leaving
    // this noexcept function would terminate the program.
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

std::size_t toSize(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

namespace allocreplacement {

void install(const Hook* h) noexcept { hook.store(h, std::memory_order_release); }

}  // namespace allocreplacement

// --- C allocation functions -----------------------------------------------------

extern "C" {

REPLACEMENT_EXPORT void* malloc(std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_malloc(size));
}

REPLACEMENT_EXPORT void* calloc(std::size_t count, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_calloc(count, size));
}

REPLACEMENT_EXPORT void* realloc(void* ptr, std::size_t size) noexcept {
    if (attempt()) return nullptr;  // the old block stays as it was
    // Reported before the call, because the block is gone once it returns.
    if (ptr != nullptr && size == 0) noteRelease(ptr);  // realloc(p, 0) frees p
    void* result = __libc_realloc(ptr, size);
    // Only a realloc from null, which acts as malloc, is reported as a new block; resizing an
    // existing one goes through attempt() alone.
    return ptr == nullptr ? counted(result) : result;
}

REPLACEMENT_EXPORT void free(void* ptr) noexcept { release(ptr); }

REPLACEMENT_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_memalign(alignment, size));
}

REPLACEMENT_EXPORT void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return attempt() ? nullptr : counted(__libc_memalign(alignment, size));
}

REPLACEMENT_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Zero needs its own test, as it passes the other two. With 8-byte pointers, 24 fails because
    // 24 & 23 is 16, and 4 fails because it is no multiple of 8. Bad arguments return before the
    // hook is asked, so they count as no attempt.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) return EINVAL;
    if (attempt()) return ENOMEM;
    void* ptr = __libc_memalign(alignment, size);
    if (ptr == nullptr) return ENOMEM;
    *out = counted(ptr);
    return 0;
}

}  // extern "C"

// --- Global operator new and delete ---------------------------------------------------

REPLACEMENT_EXPORT void* operator new(std::size_t size) { return allocate(size, 0); }
REPLACEMENT_EXPORT void* operator new[](std::size_t size) { return allocate(size, 0); }
REPLACEMENT_EXPORT void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
REPLACEMENT_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, toSize(alignment));
}
REPLACEMENT_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
REPLACEMENT_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, 0);
}
REPLACEMENT_EXPORT void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}
REPLACEMENT_EXPORT void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateNoThrow(size, toSize(alignment));
}

// Size and alignment are ignored in all the delete forms: __libc_free takes blocks from malloc and
// memalign alike.
REPLACEMENT_EXPORT void operator delete(void* ptr) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete(void* ptr, std::size_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr, std::size_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete(void* ptr, std::align_val_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr, std::align_val_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete(void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr, std::size_t, std::align_val_t) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete(void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr, const std::nothrow_t&) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
REPLACEMENT_EXPORT void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { release(ptr); }
