// The program's C allocation functions and every global operator new and
// delete are replaced (alloc_replacement.cpp) and forward to the C library;
// a plug-in module the program loads imports them from the program, so its
// allocations come here too. What they do besides is the hook's: the
// allocation probe counts, the allocation injector fails on purpose.
// Sanitizers replace the allocator themselves: sanitized builds leave it out.
#pragma once

namespace allocreplacement {

struct Hook {
    // Before every allocation; true: it fails (null, ENOMEM or bad_alloc).
    bool (*attempt)() noexcept;
    // After every allocation that gave `ptr` (never null).
    void (*allocated)(void* ptr) noexcept;
    // Before a non-null `ptr` is released (realloc to 0 included).
    void (*released)(void* ptr) noexcept;
};

// The program's one hook, from now on; `hook` lives as long as the program.
void install(const Hook* hook) noexcept;

}  // namespace allocreplacement
