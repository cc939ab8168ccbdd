// A file that appears under its name only once it is complete: written to a
// unique temporary file in the same folder, renamed over the target by
// commit(), removed on every other way out (destructor, every fatal signal).
// A target that is a symbolic link has the file it names replaced, so the
// link stays; a replaced file keeps its mode (and owner, where allowed).
#pragma once

#include <string>

namespace render {

class PendingFile {
public:
    // Creates the temporary file; throws RenderError when the folder does not allow it.
    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return descriptor; }
    const std::string& target() const { return targetPath; }

    // Closes the descriptor (if still open), gives the file the usual
    // permissions and renames it to the target. Throws RenderError on failure.
    void commit();

private:
    void discard() noexcept;

    std::string targetPath;
    std::string writtenPath;  // targetPath with symbolic links followed
    std::string tempPath;
    int keptMode = -1;  // the replaced file's; -1 for a new file
    long keptOwner = -1, keptGroup = -1;
    int descriptor = -1;
    int slot = -1;  // entry in the signal-time cleanup list
};

// Installs the signal handlers that remove pending temporary files.
void installCleanupHandlers();

// `path` with symbolic links followed, also to a target that does not exist yet.
std::string followLinks(const std::string& path);

// The folder part of a path: "." for a bare file name.
std::string folderOf(const std::string& path);

}  // namespace render
