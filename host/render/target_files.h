// The files crush-render writes: which existing files it may replace, and
// the state and preset files it writes through a PendingFile.
#pragma once

#include "pending_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

enum class FileKind { Audio, State };

// Same file: the same inode, so also through symlinks, "./" and hard links.
bool sameFile(const std::string& a, const std::string& b);
// Throws unless `path` can be a new file (not standard output, not a folder).
void checkNewFile(const std::string& path, const char* what);
// An existing file is replaced only when it is of the kind written, or empty
// (nothing is lost), or with --force; devices, pipes and folders never are.
void checkReplaceable(const std::string& path, const char* what, FileKind kind, bool force);
// Writes a state chunk or preset file's bytes into `file`.
void writeState(PendingFile& file, const std::vector<std::uint8_t>& chunk);

}  // namespace render
