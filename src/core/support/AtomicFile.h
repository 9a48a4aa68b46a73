#pragma once
// Whole-file reads and atomic replacement, for files that must never be seen
// half-written (settings, configuration files of other programs).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace relayden::AtomicFile {

// Replaces the file at path with bytes: a new file is written beside it (same
// folder, so the rename cannot cross file systems), flushed to disk, given mode
// (umask does not apply) and renamed over path; then the folder is flushed. A
// reader sees the old content or the new, never a mix. The folder must exist.
// Throws std::system_error; the old file is then unchanged and no temporary file
// is left behind.
void replace(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The content of a regular file (links followed); nullopt when nothing is there,
// it is not a regular file (a folder, a pipe) or it cannot be read. Never throws.
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

}  // namespace relayden::AtomicFile
