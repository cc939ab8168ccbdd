// Lets a program built on a current system start on older glibc (down to
// 2.27's symbol set), as the modules load there with glibc_compat.cpp
// (linked in as well). A program also needs the symbols that moved or got
// new versions in glibc 2.29 to 2.34 for its start, dynamic loading, stat,
// threads, signal masks and math; each is defined here in the program and
// bound to the first symbol version, which both old systems (in libc,
// libdl, libpthread, libm) and new ones (in libc and libm, as the same
// function) define. The program lists libdl.so.2 and libpthread.so.0 as
// needed for the old systems (mpc_program_link_options).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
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
int old_lxstat(int version, const char* path, struct stat* buf);
int old_fxstat(int version, int fd, struct stat* buf);
int old_fxstat64(int version, int fd, struct stat64* buf);
int old_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
int old_pthread_join(pthread_t thread, void** result);
int old_pthread_sigmask(int how, const sigset_t* set, sigset_t* old);
double old_exp(double x);
double old_exp2(double x);
double old_log(double x);
double old_log2(double x);
double old_pow(double x, double y);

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
OLD_VERSION(old_lxstat, __lxstat);
OLD_VERSION(old_fxstat, __fxstat);
OLD_VERSION(old_fxstat64, __fxstat64);
OLD_VERSION(old_pthread_create, pthread_create);
OLD_VERSION(old_pthread_join, pthread_join);
OLD_VERSION(old_pthread_sigmask, pthread_sigmask);
OLD_VERSION(old_exp, exp);
OLD_VERSION(old_exp2, exp2);
OLD_VERSION(old_log, log);
OLD_VERSION(old_log2, log2);
OLD_VERSION(old_pow, pow);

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
int lstat(const char* path, struct stat* buf) noexcept { return old_lxstat(kStatVersion, path, buf); }
int fstat(int fd, struct stat* buf) noexcept { return old_fxstat(kStatVersion, fd, buf); }
int fstat64(int fd, struct stat64* buf) noexcept { return old_fxstat64(kStatVersion, fd, buf); }

// Hidden: these share their name with the old versions they bind to, for
// which a definition the program exported would stand in (the headers, and
// for the math functions the compiler, declare them visible, so the
// assembler hides them). exp, exp2, log, log2 and pow got new versions in 2.29.
__asm__(".hidden pthread_create\n.hidden pthread_join\n.hidden pthread_sigmask\n"
        ".hidden exp\n.hidden exp2\n.hidden log\n.hidden log2\n.hidden pow");
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) noexcept {
    return old_pthread_create(thread, attr, start, arg);
}
int pthread_join(pthread_t thread, void** result) { return old_pthread_join(thread, result); }
int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    return old_pthread_sigmask(how, set, old);
}

double exp(double x) noexcept { return old_exp(x); }
double exp2(double x) noexcept { return old_exp2(x); }
double log(double x) noexcept { return old_log(x); }
double log2(double x) noexcept { return old_log2(x); }
double pow(double x, double y) noexcept { return old_pow(x, y); }

}  // extern "C"
