/*
 * Loads a plug-in module, looks up its entry point and owns the library handle until it is closed,
 * moved away or destroyed. A new open first closes the old library, and the handle is stored only
 * after the entry point is found. The entry pointer leads into the loaded module, so it must not
 * be used after close. The path and the error text outlast a close.
 */
#include "plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace host {

PluginLibrary::~PluginLibrary() { close(); }

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      entryProc(std::exchange(other.entryProc, nullptr)),
      filePath(std::move(other.filePath)),
      lastError(std::move(other.lastError)) {}

// The self check matters: close() would otherwise unload the very library being moved. Emptying
// the other object's handle leaves one owner, so dlclose runs once.
PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, nullptr);
        entryProc = std::exchange(other.entryProc, nullptr);
        filePath = std::move(other.filePath);
        lastError = std::move(other.lastError);
    }
    return *this;
}

bool PluginLibrary::open(const std::string& path) {
    close();
    lastError.clear();
    filePath = path;

    struct stat info {};
    // The empty path is refused before dlopen, which can take an empty name for the running
    // program itself.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        lastError = "plug-in file not found: '" + path + "'";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        lastError = "plug-in path is not a regular file: '" + path + "'";
        return false;
    }

    ::dlerror();
    // RTLD_NOW resolves symbols at load, so an unresolved function fails here and not in the
    // middle of processing.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        lastError = "dlopen failed for '" + path + "': " + (why != nullptr ? why : "unknown error");
        return false;
    }

    ::dlerror();
    void* symbol = ::dlsym(lib, "VSTPluginMain");
    if (symbol == nullptr) {
        // Older modules export the same entry point under the name main.
        ::dlerror();
        symbol = ::dlsym(lib, "main");
    }
    if (symbol == nullptr) {
        ::dlclose(lib);
        lastError = "no VSTPluginMain (nor main) in '" + path + "'";
        return false;
    }

    handle = lib;
    // POSIX makes object and function pointers interchangeable; copying the
    // bits avoids the conditionally-supported cast.
    static_assert(sizeof(entryProc) == sizeof(symbol), "function pointer width");
    std::memcpy(&entryProc, &symbol, sizeof(entryProc));
    return true;
}

void PluginLibrary::close() {
    if (handle != nullptr) {
        ::dlclose(handle);
        handle = nullptr;
    }
    entryProc = nullptr;
}

}  // namespace host
