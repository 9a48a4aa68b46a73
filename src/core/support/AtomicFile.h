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

// The two halves of replace, for a caller that replaces several files together.
// stage writes bytes into a new hidden file beside path, flushed to disk, with mode,
// and returns its name; on failure nothing is left behind. commit renames a staged
// file over path and flushes the folder; on failure the staged file stays, for the
// caller to remove. Both throw std::system_error.
std::filesystem::path stage(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
void commit(const std::filesystem::path& staged, const std::filesystem::path& path);

// commit for a path where nothing may be yet: false, with nothing changed, when
// something is there by now (a file another program just made is never replaced).
bool commitNew(const std::filesystem::path& staged, const std::filesystem::path& path);

// Swaps the names of a staged file and the file at path in one step and flushes the
// folder: path then holds the staged file, and staged the file that was at path,
// exactly as it was when it was replaced. false, with nothing changed, where the file
// system cannot swap names. Throws std::system_error.
bool exchange(const std::filesystem::path& staged, const std::filesystem::path& path);

// A second, hidden name for the file at path (a hard link beside it), which keeps
// the file as it is now after path is replaced, so that it can be renamed back.
// nullopt where the file system has no hard links or refuses one.
std::optional<std::filesystem::path> holdOriginal(const std::filesystem::path& path);

// Writes bytes over the file at path in place and flushes it: the file stays the same
// file, so every hard link to it shows the new bytes. Not atomic: a reader may see a
// mix. Throws std::system_error.
void overwrite(const std::filesystem::path& path, std::string_view bytes);

// Creates a file that must not exist yet (a link there is not followed), with
// bytes flushed to disk and mode. The bytes are written under a hidden name first
// and the file appears under its own name only whole, so a full disk or a process
// killed mid-write never leaves a truncated file there. Throws std::system_error
// (EEXIST when the name is taken).
void createNew(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// createNew under the first free name of unusedSibling's sequence, starting at
// the counter'th (1 is the name without a counter); a name taken meanwhile, even by
// another process, is skipped. Returns the name it took.
std::filesystem::path createUnusedSibling(const std::filesystem::path& file, std::string_view suffix,
                                          std::string_view bytes, mode_t mode, int counter = 1);

// The path of file with suffix appended to its name, or, while something (even a
// dangling link) is there, with ".2", ".3", ... after that. Creates nothing.
std::filesystem::path unusedSibling(const std::filesystem::path& file, std::string_view suffix);

// The file a path finally names, resolved as the kernel does: every link followed,
// in the folders too, a relative one from the folder that really holds it (so
// "../x" in a link reached through a linked folder means the linked folder's
// parent). The path itself when it holds no link. Where the chain ends at a missing
// name, that name in the folder it would be created in. Throws std::system_error
// (ELOOP) for a circle of links.
std::filesystem::path linkTarget(std::filesystem::path path);

// The content of the file at path (links followed); nullopt when it is not a
// regular file (a folder, a pipe, a device), which is never opened in a way that
// could block. Throws std::system_error when it cannot be opened or read (ENOENT
// when nothing is there).
std::optional<std::string> readIfRegular(const std::filesystem::path& path);

// The content of the regular file at path (no link followed) once no process holds it
// open for writing: nullopt while one does, or when it cannot be read. For a file under
// a name only the caller knows. Never throws.
std::optional<std::string> readUnlessOpenForWriting(const std::filesystem::path& path);

// readIfRegular with every failure as nullopt. Never throws.
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

}  // namespace relayden::AtomicFile
