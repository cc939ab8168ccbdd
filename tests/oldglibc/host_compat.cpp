// Lets a test program built on a current system start on glibc 2.31, like
// the module does with cmake/runtime/glibc_compat.cpp (linked in as well).
// A program also needs the symbols that moved or appeared in glibc 2.33 and
// 2.34 for its start, dynamic loading and stat; each is defined here in the
// program and bound to the first symbol version, which both old systems (in
// libc, libdl) and new ones (in libc, as the same function) define. The
// program lists libdl.so.2 as needed for the old systems.
#include <dlfcn.h>
#include <sys/stat.h>

#if defined(__x86_64__)
#define OLD_VERSION(local, name) __asm__(".symver " #local ", " #name "@GLIBC_2.2.5")
constexpr int kStatVersion = 1;
#elif defined(__aarch64__)
#define OLD_VERSION(local, name) __asm__(".symver " #local ", " #name "@GLIBC_2.17")
constexpr int kStatVersion = 0;
#elif defined(__arm__)
#define OLD_VERSION(local, name) __asm__(".symver " #local ", " #name "@GLIBC_2.4")
constexpr int kStatVersion = 3;
#else
#error "no first glibc symbol version known for this architecture"
#endif

using MainFunction = int (*)(int, char**, char**);
using InitFunction = void (*)(int, char**, char**);

extern "C" {
int old_libc_start_main(MainFunction main, int argc, char** argv, InitFunction init, void (*fini)(),
                        void (*rtldFini)(), void* stackEnd);
void* old_dlopen(const char* file, int mode);
void* old_dlsym(void* handle, const char* name);
int old_dlclose(void* handle);
char* old_dlerror();
int old_xstat(int version, const char* path, struct stat* buf);
int old_fxstat64(int version, int fd, struct stat64* buf);

// Bounds of the program's constructor table and its _init, from the linker
// and the C runtime's crti.
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];
void _init();
}
OLD_VERSION(old_libc_start_main, __libc_start_main);
OLD_VERSION(old_dlopen, dlopen);
OLD_VERSION(old_dlsym, dlsym);
OLD_VERSION(old_dlclose, dlclose);
OLD_VERSION(old_dlerror, dlerror);
OLD_VERSION(old_xstat, __xstat);
OLD_VERSION(old_fxstat64, __fxstat64);

namespace {

// What a program's start passed as `init` before glibc 2.34 ran the
// constructors itself; every version still calls an `init` that it is given.
void runConstructors(int argc, char** argv, char** envp) {
    _init();
    for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)(argc, argv, envp);
}

}  // namespace

extern "C" {

// Called by the C runtime's _start, which passes no `init`.
int __libc_start_main(MainFunction main, int argc, char** argv, InitFunction, void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
    return old_libc_start_main(main, argc, argv, runConstructors, fini, rtldFini, stackEnd);
}

void* dlopen(const char* file, int mode) noexcept { return old_dlopen(file, mode); }
void* dlsym(void* handle, const char* name) noexcept { return old_dlsym(handle, name); }
int dlclose(void* handle) noexcept { return old_dlclose(handle); }
char* dlerror() noexcept { return old_dlerror(); }

int stat(const char* path, struct stat* buf) noexcept { return old_xstat(kStatVersion, path, buf); }
int fstat64(int fd, struct stat64* buf) noexcept { return old_fxstat64(kStatVersion, fd, buf); }

}  // extern "C"
