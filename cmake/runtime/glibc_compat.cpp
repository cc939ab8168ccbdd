// Keeps the module loadable on older glibc (down to 2.27's symbol set).
//
// The module is linked on a current system, so the statically linked C++
// runtime and unwinder refer to symbols that newer glibc versions added or
// moved. Each is replaced here by a module-local definition that needs only
// old symbol versions; all of them stay local (hidden, and the version script).
//   __libc_single_threaded  (2.32) read by the C++ runtime to skip atomics
//   _dl_find_object         (2.35) the unwinder's lookup of an address's
//                                  unwind tables
//   pthread_key_*, pthread_getspecific/setspecific, pthread_once  (2.34,
//                           the version they got when they moved from
//                           libpthread into libc): bound to their first
//                           version, which older systems define in
//                           libpthread.so.0 and newer ones keep in libc as
//                           the same function. The module lists
//                           libpthread.so.0 as needed, so older systems load
//                           it (newer ones ship it as an empty stub).
// Only the module and test programs linked like it use this file.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdint>

#if defined(__x86_64__)
#define MPC_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define MPC_GLIBC_BASE "GLIBC_2.17"
#elif defined(__arm__)
#define MPC_GLIBC_BASE "GLIBC_2.4"
#else
#error "no first glibc symbol version known for this architecture"
#endif

// --- Single-threaded flag --------------------------------------------------------
#if __GLIBC_PREREQ(2, 32)
// 0: another thread may exist, so the runtime always uses atomic operations.
// That is what a multi-threaded host needs anyway.
extern "C" {
char __libc_single_threaded = 0;
}
#endif

// --- Thread-specific data and one-time initialization ------------------------------
#if __GLIBC_PREREQ(2, 34)
#define MPC_OLD_VERSION(local, name) __asm__(".symver " #local ", " #name "@" MPC_GLIBC_BASE)

extern "C" {
int mpc_old_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
int mpc_old_pthread_key_delete(pthread_key_t key);
void* mpc_old_pthread_getspecific(pthread_key_t key);
int mpc_old_pthread_setspecific(pthread_key_t key, void* value);  // not const: the value is never read
int mpc_old_pthread_once(pthread_once_t* control, void (*init)(void));
}
MPC_OLD_VERSION(mpc_old_pthread_key_create, pthread_key_create);
MPC_OLD_VERSION(mpc_old_pthread_key_delete, pthread_key_delete);
MPC_OLD_VERSION(mpc_old_pthread_getspecific, pthread_getspecific);
MPC_OLD_VERSION(mpc_old_pthread_setspecific, pthread_setspecific);
MPC_OLD_VERSION(mpc_old_pthread_once, pthread_once);

extern "C" {

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) noexcept {
    return mpc_old_pthread_key_create(key, destructor);
}

// The C++ runtime takes this one's address to tell whether threads exist.
int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) noexcept {
    return mpc_old_pthread_key_create(key, destructor);
}

int pthread_key_delete(pthread_key_t key) noexcept { return mpc_old_pthread_key_delete(key); }

void* pthread_getspecific(pthread_key_t key) noexcept { return mpc_old_pthread_getspecific(key); }

int pthread_setspecific(pthread_key_t key, const void* value) noexcept {
    return mpc_old_pthread_setspecific(key, const_cast<void*>(value));
}

int pthread_once(pthread_once_t* control, void (*init)(void)) { return mpc_old_pthread_once(control, init); }

}  // extern "C"
#endif

// --- Unwind tables of an address -------------------------------------------------
// The unwinder of x86_64 and arm64 asks _dl_find_object for the
// PT_GNU_EH_FRAME segment of each frame's object; ARM EHABI finds its index
// table through __gnu_Unwind_Find_exidx, which every glibc version has.
#if __GLIBC_PREREQ(2, 35) && !defined(__ARM_EABI__)
#if DLFO_STRUCT_HAS_EH_DBASE || DLFO_STRUCT_HAS_EH_COUNT
#error "_dl_find_object replacement: only unwind data found by address alone is handled"
#endif

namespace {

struct FindObject {
    std::uintptr_t address;
    dl_find_object* result;
    bool found;
};

// Called for each loaded object, under the loader's lock.
int findObject(dl_phdr_info* info, size_t, void* data) {
    FindObject& query = *static_cast<FindObject*>(data);
    std::uintptr_t lowest = UINTPTR_MAX;
    std::uintptr_t highest = 0;
    bool contains = false;
    const ElfW(Phdr)* unwindSegment = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == DLFO_EH_SEGMENT_TYPE) unwindSegment = &segment;
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t end = start + segment.p_memsz;
        if (start < lowest) lowest = start;
        if (end > highest) highest = end;
        if (query.address >= start && query.address < end) contains = true;
    }
    if (!contains) return 0;

    dl_find_object& result = *query.result;
    result = dl_find_object{};
    result.dlfo_map_start = reinterpret_cast<void*>(lowest);
    result.dlfo_map_end = reinterpret_cast<void*>(highest);
    if (unwindSegment != nullptr) {
        result.dlfo_eh_frame = reinterpret_cast<void*>(info->dlpi_addr + unwindSegment->p_vaddr);
    }
    query.found = true;
    return 1;
}

}  // namespace

// Fills in the object's mapping and unwind tables; the link map is left null
// (the unwinder reads the tables alone). 0 when found, -1 otherwise.
extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
    FindObject query{reinterpret_cast<std::uintptr_t>(address), result, false};
    dl_iterate_phdr(findObject, &query);
    return query.found ? 0 : -1;
}
#endif
