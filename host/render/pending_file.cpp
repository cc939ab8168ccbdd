#include "pending_file.h"

#include "render_error.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace render {
namespace {

// Temporary paths the signal handler may remove: fixed storage, no
// allocation or locking at signal time.
constexpr int kSlots = 4;
char cleanupPaths[kSlots][PATH_MAX];
volatile sig_atomic_t cleanupUsed[kSlots] = {};

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!cleanupUsed[i]) {
            std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
            cleanupUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) cleanupUsed[slot] = 0;
}

extern "C" void removePendingAndDie(int signo) {
    for (int i = 0; i < kSlots; ++i) {
        if (cleanupUsed[i]) ::unlink(cleanupPaths[i]);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void installCleanupHandlers() {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(signo, &action, nullptr);
    }
}

PendingFile::PendingFile(const std::string& target) : targetPath(target) {
    const std::string folder = folderOf(target);
    std::vector<char> name;
    const std::string pattern = folder + "/.crush-render-XXXXXX";
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');

    // Block the cleanup signals while the file exists but is not yet listed.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &block, &previous);
    descriptor = ::mkstemp(name.data());
    const int error = errno;
    if (descriptor >= 0) {
        tempPath = name.data();
        slot = claimSlot(tempPath);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    if (descriptor < 0) {
        throw RenderError("cannot create " + quoted(target) + ": " + std::strerror(error));
    }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() noexcept {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (!tempPath.empty()) {
        ::unlink(tempPath.c_str());
        tempPath.clear();
    }
    releaseSlot(slot);
    slot = -1;
}

void PendingFile::commit() {
    if (tempPath.empty()) throw RenderError("cannot write " + quoted(targetPath) + " twice");
    // mkstemp makes the file private; a finished output gets what any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool done = ::fchmod(descriptor, 0666 & ~mask) == 0;
    int error = errno;
    if (::close(descriptor) != 0 && done) {
        done = false;
        error = errno;
    }
    descriptor = -1;
    if (!done) {
        discard();
        throw RenderError("cannot write " + quoted(targetPath) + ": " + std::strerror(error));
    }
    if (::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        const std::string why = systemError();
        discard();
        throw RenderError("cannot write " + quoted(targetPath) + ": " + why);
    }
    tempPath.clear();
    releaseSlot(slot);
    slot = -1;
}

}  // namespace render
