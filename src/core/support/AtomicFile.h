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

// Creates a file that must not exist yet (a link there is not followed), with
// bytes flushed to disk and mode. Throws std::system_error; a file it could not
// write whole (a full disk) is removed again, so nothing half-written remains.
void createNew(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The path of file with suffix appended to its name, or, while something (even a
// dangling link) is there, with ".2", ".3", ... after that. Creates nothing.
std::filesystem::path unusedSibling(const std::filesystem::path& file, std::string_view suffix);

// The file a path finally names, links followed (relative ones from their own
// folder); the path itself when it is no link or nothing is there. Throws
// std::system_error (ELOOP) for a circle of links.
std::filesystem::path linkTarget(std::filesystem::path path);

// The content of the file at path (links followed); nullopt when it is not a
// regular file (a folder, a pipe, a device), which is never opened in a way that
// could block. Throws std::system_error when it cannot be opened or read (ENOENT
// when nothing is there).
std::optional<std::string> readIfRegular(const std::filesystem::path& path);

// readIfRegular with every failure as nullopt. Never throws.
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

}  // namespace relayden::AtomicFile
