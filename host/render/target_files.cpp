// The files crush-render writes: what may be replaced, and the state written.
#include "target_files.h"

#include "preset_file.h"
#include "render_error.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace render {

// Same file: the same inode, so also through symlinks, "./" and hard links.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void checkNewFile(const std::string& path, const char* what) {
    if (path == "-") throw RenderError(std::string(what) + " must be a file, not standard output");
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw RenderError(std::string(what) + " " + quoted(path) + " is a folder");
    }
}

namespace {

// The first bytes of a file; empty when it cannot be read.
std::vector<std::uint8_t> fileHead(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(bytes);
    in.read(buffer.data(), static_cast<std::streamsize>(bytes));
    return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + in.gcount());
}

bool holdsAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    sf_close(file);
    return true;
}

bool holdsState(const std::string& path) {
    const std::vector<std::uint8_t> head = fileHead(path, 4);
    return looksLikePreset(head) || (head.size() == 4 && std::memcmp(head.data(), "MPCP", 4) == 0);
}

}  // namespace

// An existing file is replaced only when it is of the kind written, or empty
// (nothing is lost), or with --force; devices, pipes and folders never are.
void checkReplaceable(const std::string& path, const char* what, FileKind kind, bool force) {
    checkNewFile(path, what);
    const std::string target = followLinks(path);
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) return;
    if (!S_ISREG(status.st_mode)) {
        throw RenderError(std::string(what) + " " + quoted(path) + " is no regular file");
    }
    if (force || status.st_size == 0) return;
    if (kind == FileKind::Audio && !holdsAudio(target)) {
        throw RenderError(std::string(what) + " " + quoted(path) +
                          " exists and is no audio file; --force replaces it");
    }
    if (kind == FileKind::State && !holdsState(target)) {
        throw RenderError(std::string(what) + " " + quoted(path) +
                          " exists and holds no state or preset; --force replaces it");
    }
}

// Writes a state chunk into its pending file, ready to be committed.
void writeState(PendingFile& file, const std::vector<std::uint8_t>& chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
        const ssize_t n = ::write(file.fd(), chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw RenderError("cannot write " + quoted(file.target()) + ": " +
                              std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace render
