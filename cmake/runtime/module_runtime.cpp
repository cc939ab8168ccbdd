// Support for the C++ runtime that the plug-in module links statically
// (-static-libstdc++), so that the module imports nothing but the C library
// and can be loaded and unloaded by a host any number of times.
// Only the module links this file; its symbols stay local (version script).
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

// --- Exception-handling globals without thread-local storage -------------------
// The runtime's own definition of these two functions (libstdc++.a,
// eh_globals.o) keeps the per-thread globals in a general-dynamic TLS
// variable; its accesses call __tls_get_addr from the dynamic loader, which on
// x86_64 and armhf adds ld-linux to the module's DT_NEEDED. Defining them here
// keeps that archive member out of the link; the globals live in a pthread key.
namespace {

// __cxxabiv1::__cxa_eh_globals: caughtExceptions, uncaughtExceptions and, on
// ARM EHABI, propagatingExceptions. Zero-filled; the spare word is harmless.
struct EhGlobals {
    void* words[4];
};

pthread_key_t globalsKey;
pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
bool keyCreated = false;

// Out of memory, a thread's first exception (often the bad_alloc itself)
// still needs globals: it claims a spare, which goes back when the thread
// ends. Past the spares, the threads share the last resort, as they do when
// there is no key at all; that is wrong only for two such threads that
// handle exceptions at the same time, where aborting would be wrong for all.
constexpr int kSpareCount = 16;
EhGlobals spares[kSpareCount];
std::atomic<bool> spareTaken[kSpareCount];
EhGlobals sharedGlobals;  // no key (creation failed, or unloading began), or no spare left

EhGlobals* claimSpare() noexcept {
    for (int i = 0; i < kSpareCount; ++i) {
        if (!spareTaken[i].exchange(true, std::memory_order_acquire)) return &spares[i];
    }
    return nullptr;
}

bool isSpare(const void* globals) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(globals);
    return address >= reinterpret_cast<std::uintptr_t>(spares) &&
           address < reinterpret_cast<std::uintptr_t>(spares + kSpareCount);
}

void releaseGlobals(void* globals) {
    if (!isSpare(globals)) {
        std::free(globals);
        return;
    }
    auto* spare = static_cast<EhGlobals*>(globals);
    *spare = EhGlobals{};
    spareTaken[spare - spares].store(false, std::memory_order_release);
}

void createKey() { keyCreated = pthread_key_create(&globalsKey, releaseGlobals) == 0; }

EhGlobals* threadGlobals() noexcept {
    pthread_once(&keyOnce, createKey);
    if (!keyCreated) return &sharedGlobals;
    void* globals = pthread_getspecific(globalsKey);
    if (globals != nullptr) return static_cast<EhGlobals*>(globals);
    globals = std::calloc(1, sizeof(EhGlobals));
    if (globals == nullptr) globals = claimSpare();
    if (globals == nullptr) return &sharedGlobals;
    if (pthread_setspecific(globalsKey, globals) != 0) {
        releaseGlobals(globals);
        return &sharedGlobals;
    }
    return static_cast<EhGlobals*>(globals);
}

}  // namespace

extern "C" void* __cxa_get_globals() noexcept { return threadGlobals(); }
extern "C" void* __cxa_get_globals_fast() noexcept { return threadGlobals(); }

// --- Unloading -------------------------------------------------------------------
// Defined in libstdc++.a (eh_alloc.o): frees the emergency exception pool,
// which the runtime allocates at load time and otherwise never frees; after
// dlclose it would be lost (about 70 KiB per load).
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

__attribute__((destructor)) void releaseRuntime() {
    // No thread may run releaseGlobals from unmapped code after dlclose.
    // The unloading thread's globals go now; other threads' stay behind.
    if (keyCreated) {
        keyCreated = false;
        void* globals = pthread_getspecific(globalsKey);
        pthread_setspecific(globalsKey, nullptr);
        if (globals != nullptr) releaseGlobals(globals);
        pthread_key_delete(globalsKey);
    }
    __gnu_cxx::__freeres();
}

}  // namespace
