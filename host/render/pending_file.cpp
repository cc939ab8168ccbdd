#include "pending_file.h"

#include "render_error.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace render {
namespace {

// Temporary paths the signal handler may remove: fixed storage, no
// allocation or locking at signal time. A slot is free (0), being filled
// (2) or listed (1); lock-free atomics, as files are made on several threads.
constexpr int kSlots = 1024;
char cleanupPaths[kSlots][PATH_MAX];
std::atomic<int> cleanupState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "signal-safe slots");

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (cleanupState[i].compare_exchange_strong(expected, 2)) {
            std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
            cleanupState[i].store(1);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) cleanupState[slot].store(0);
}

// Every signal whose default action ends the process.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF,
                                 SIGSYS};

extern "C" void removePendingAndDie(int signo) {
    for (int i = 0; i < kSlots; ++i) {
        if (cleanupState[i].load() == 1) ::unlink(cleanupPaths[i]);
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

std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), link, sizeof link - 1);
        if (length <= 0) return current;
        const std::string to(link, static_cast<std::size_t>(length));
        current = to[0] == '/' ? to : folderOf(current) + "/" + to;
    }
    return current;
}

void installCleanupHandlers() {
    for (int signo : kFatalSignals) {
        struct sigaction action {}, previous{};
        // A signal the caller ignores (nohup, a shell's SIGPIPE) stays ignored.
        if (::sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (int other : kFatalSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signo, &action, nullptr);
    }
}

PendingFile::PendingFile(const std::string& target)
    : targetPath(target), writtenPath(followLinks(target)) {
    struct stat existing {};
    if (::stat(writtenPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        keptMode = static_cast<int>(existing.st_mode & 07777);
        keptOwner = static_cast<long>(existing.st_uid);
        keptGroup = static_cast<long>(existing.st_gid);
    }
    const std::string folder = folderOf(writtenPath);
    std::vector<char> name;
    const std::string pattern = folder + "/.crush-render-XXXXXX";
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');

    // Block the cleanup signals while the file exists but is not yet listed.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signo : kFatalSignals) sigaddset(&block, signo);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    descriptor = ::mkstemp(name.data());
    const int error = errno;
    if (descriptor >= 0) {
        tempPath = name.data();
        slot = claimSlot(tempPath);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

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
    // mkstemp makes the file private: a replaced file keeps its owner where
    // we may set it and its mode, a new one gets what any new file gets.
    mode_t mode = 0;
    if (keptMode >= 0) {
        if (::fchown(descriptor, static_cast<uid_t>(keptOwner), static_cast<gid_t>(keptGroup)) !=
            0) {
            // Not ours to give away: the file stays ours, with the group bits kept.
        }
        mode = static_cast<mode_t>(keptMode);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool done = ::fchmod(descriptor, mode) == 0;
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
    if (::rename(tempPath.c_str(), writtenPath.c_str()) != 0) {
        const std::string why = systemError();
        discard();
        throw RenderError("cannot write " + quoted(targetPath) + ": " + why);
    }
    tempPath.clear();
    releaseSlot(slot);
    slot = -1;
}

}  // namespace render
