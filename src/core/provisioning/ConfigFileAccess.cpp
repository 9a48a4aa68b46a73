#include "provisioning/ConfigFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <tuple>
#include <system_error>
#include <vector>

#include "model/RelaydenError.h"
#include "support/AtomicFile.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Editors on other systems start UTF-8 files with a byte-order mark; it is no part of the content.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string withoutByteOrderMark(std::string bytes) {
    if (text::startsWith(bytes, byteOrderMark)) bytes.erase(0, byteOrderMark.size());
    return bytes;
}

// The whole file. Anything but a regular file (a pipe, a folder, a device) is refused
// without waiting on it: opening a pipe for reading would block until a writer came.
std::string readBytes(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfRegular(file);
    } catch (const std::system_error& error) {
        throwErrno(error.code().value(), file);
    }
    if (bytes) return std::move(*bytes);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throwErrno(EISDIR, file);
    throw RelaydenError::badRequest("Could not read " + file.filename().string() + ": it is not a regular file.");
}

std::int64_t systemMilliseconds() {
    double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(seconds * 1000);
}

// umask(2) can only be read by changing it, which would race other threads.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (text::startsWith(line, "Umask:")) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8)) & 0777;
    return 022;
}

fs::path folderHolding(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// The folders that hold file and do not exist yet, outermost first.
std::vector<fs::path> missingFolders(const fs::path& file) {
    std::vector<fs::path> missing;
    for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, p);
            break;
        }
        missing.insert(missing.begin(), p);
        if (p == p.root_path()) break;
    }
    return missing;
}

// Makes the folders, recording each one made here (another program may make one meanwhile).
void makeFolders(const std::vector<fs::path>& folders, FileSecrecy secrecy, std::vector<fs::path>& made) {
    const mode_t mode = secrecy == FileSecrecy::credentials ? 0700 : 0777;
    for (const auto& folder : folders) {
        if (::mkdir(folder.c_str(), mode) == 0) {
            made.push_back(folder);
            continue;
        }
        int error = errno;
        struct stat st;
        if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throwErrno(error, folder);
    }
}

constexpr std::string_view backupInfix = ".relayden-backup.";
// Besides the oldest backup (the file as it was before Relayden first changed it).
constexpr std::size_t recentBackupsKept = 3;

struct Backup {
    std::int64_t milliseconds;
    long counter;
    fs::path path;
    bool operator<(const Backup& other) const {
        return std::tie(milliseconds, counter) < std::tie(other.milliseconds, other.counter);
    }
};

// Every "<name>.relayden-backup.<ms>[.<counter>]" beside file, oldest first.
std::vector<Backup> backupsOf(const fs::path& file) {
    const std::string prefix = file.filename().string() + std::string(backupInfix);
    std::vector<Backup> backups;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!text::startsWith(name, prefix)) continue;
        const char* begin = name.c_str() + prefix.size();
        const char* stop = name.c_str() + name.size();
        Backup backup{0, 1, it->path()};
        auto [afterTime, timeError] = std::from_chars(begin, stop, backup.milliseconds);
        if (timeError != std::errc() || afterTime == begin) continue;
        if (afterTime != stop) {
            if (*afterTime != '.') continue;
            auto [afterCounter, counterError] = std::from_chars(afterTime + 1, stop, backup.counter);
            if (counterError != std::errc() || afterCounter == afterTime + 1 || afterCounter != stop) continue;
        }
        backups.push_back(std::move(backup));
    }
    std::sort(backups.begin(), backups.end());
    return backups;
}

// Past the highest counter of this millisecond, so that a name freed by pruning is not
// taken again by a newer backup, which would then sort among the older ones.
int nextBackupCounter(const fs::path& file, std::int64_t milliseconds) {
    long highest = 0;
    for (const auto& backup : backupsOf(file))
        if (backup.milliseconds == milliseconds) highest = std::max(highest, backup.counter);
    return static_cast<int>(highest + 1);
}

void pruneBackups(const fs::path& file) {
    std::vector<Backup> backups = backupsOf(file);
    if (backups.size() <= 1 + recentBackupsKept) return;
    // Another install may prune at the same time: a backup already gone is no error.
    for (std::size_t i = 1; i + recentBackupsKept < backups.size(); ++i) ::unlink(backups[i].path.c_str());
}

// Refusals that come from the file's permissions rather than from a failure.
bool deniesWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

void requireWritableFolder(const fs::path& folder, const fs::path& file) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not write " + file.string());
}

// One file of writeAll, from its check to its replacement, with what it made on the way.
struct FileChange {
    const PlannedWrite* planned;
    fs::path target;  // the real file, links followed
    std::string bytes;
    std::optional<std::string> old;
    mode_t mode = 0;
    std::optional<std::pair<uid_t, gid_t>> owner;  // given back to the replaced file's owner
    bool leftAlone = false;
    std::vector<fs::path> missingFolders;

    fs::path staged;
    std::optional<fs::path> held;
    std::optional<fs::path> backup;
    bool committed = false;

    bool changed() const { return !old || *old != bytes; }
};

FileChange planChange(const PlannedWrite& write, mode_t umask) {
    FileChange change{&write};
    change.missingFolders = missingFolders(write.file);
    change.target = write.file;
    if (change.missingFolders.empty()) {
        // Dotfile managers keep configurations as links into their own tree: replacing the
        // link would cut the user's file loose.
        try {
            change.target = AtomicFile::linkTarget(write.file);
        } catch (const std::system_error& error) {
            throwErrno(error.code().value(), write.file);
        }
        struct stat st;
        const fs::path folder = change.target.parent_path();
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw RelaydenError::badRequest(write.file.string() + " is a link to " + change.target.string() +
                                            ", whose folder does not exist.");
    }

    change.bytes = write.text;
    struct stat existing;
    if (::stat(change.target.c_str(), &existing) != 0) {
        // A new file holding credentials is private; any other gets what the umask gives.
        change.mode = write.secrecy == FileSecrecy::credentials ? 0600 : 0666 & ~umask;
        if (!change.missingFolders.empty()) requireWritableFolder(folderHolding(change.missingFolders.front()), write.file);
        else requireWritableFolder(change.target.parent_path(), change.target);
        return change;
    }

    change.old = readBytes(change.target);
    // Written back as it was found, so that nothing but our entries changes.
    if (text::startsWith(*change.old, byteOrderMark) && !text::startsWith(change.bytes, byteOrderMark))
        change.bytes.insert(0, byteOrderMark);
    change.mode = existing.st_mode & 0777;

    // A file without write permission was made so on purpose (or is someone else's):
    // replacing it, which the folder's permission would allow, would overrule that.
    bool readOnly = (existing.st_mode & 0222) == 0;
    if (!readOnly && ::faccessat(AT_FDCWD, change.target.c_str(), W_OK, AT_EACCESS) != 0) {
        if (!deniesWriting(errno)) throwErrno(errno, change.target);
        readOnly = true;
    }
    // The replacement is a new file, which would be ours: it goes back to its owner, which
    // only the superuser can do for another user's file.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
        change.owner = std::make_pair(existing.st_uid, existing.st_gid);
    const bool ownerLost = change.owner && existing.st_uid != ::geteuid() && ::geteuid() != 0;
    if (!change.changed() && (readOnly || ownerLost)) {
        // It already says what we would write.
        change.leftAlone = true;
        return change;
    }
    if (readOnly) throw RelaydenError::badRequest(change.target.string() + " is read-only");
    if (ownerLost) throw RelaydenError::badRequest(change.target.string() + " belongs to another user");
    requireWritableFolder(change.target.parent_path(), change.target);
    if (change.changed()) requireWritableFolder(folderHolding(write.file), write.file);
    return change;
}

// Puts back every file as it was and removes everything made on the way. Never throws:
// it runs while an error is on its way to the caller.
void undo(std::vector<FileChange>& changes, const std::vector<fs::path>& madeFolders) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        FileChange& change = *it;
        if (change.committed) {
            if (change.held && ::rename(change.held->c_str(), change.target.c_str()) == 0) change.held.reset();
            else if (change.old) {
                try {
                    AtomicFile::replace(change.target, *change.old, change.mode);
                } catch (const std::system_error&) {
                }
            } else
                ::unlink(change.target.c_str());
        } else if (!change.staged.empty())
            ::unlink(change.staged.c_str());
        if (change.held) ::unlink(change.held->c_str());
        if (change.backup) ::unlink(change.backup->c_str());
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->c_str());
}

// Runs one step of writeAll; a file-system error names the file it was about.
template <typename Step>
void naming(const std::string& what, Step&& step) {
    try {
        step();
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), what);
    }
}

}  // namespace

ConfigFileAccess::ConfigFileAccess() : clock_(systemMilliseconds) {}
ConfigFileAccess::ConfigFileAccess(MillisecondClock clock) : clock_(std::move(clock)) {}

bool ConfigFileAccess::exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ConfigFileAccess::readTextOrEmpty(const fs::path& file) {
    auto bytes = AtomicFile::readRegularFile(file);
    return bytes && text::isValidUTF8(*bytes) ? withoutByteOrderMark(std::move(*bytes)) : std::string();
}

std::string ConfigFileAccess::readText(const fs::path& file) {
    if (!exists(file)) return {};
    std::string bytes = readBytes(file);
    // Treated as empty, the user's lines would be gone from the file we write.
    if (!text::isValidUTF8(bytes))
        throw RelaydenError::badRequest("Could not read " + file.filename().string() + ": it is not UTF-8 text.");
    return withoutByteOrderMark(std::move(bytes));
}

JSONValue ConfigFileAccess::readJSONValue(const fs::path& file) const {
    std::string bytes = withoutByteOrderMark(readBytes(file));
    if (!text::isValidUTF8(bytes)) bytes.clear();
    std::string stripped = stripJSONComments(bytes);
    try {
        return JSONReader::parse(stripped);
    } catch (const JSONReadError& e) {
        throw RelaydenError::badRequest("Could not parse " + file.filename().string() + ": " + e.what());
    }
}

JSONObject ConfigFileAccess::readJSONObject(const fs::path& file, JSONObject defaultValue) const {
    if (!exists(file)) return defaultValue;
    JSONValue value = readJSONValue(file);
    if (auto object = value.objectValue()) return std::move(*object);
    throw RelaydenError::badRequest(file.filename().string() + " must contain a JSON object.");
}

std::optional<JSONObject> ConfigFileAccess::readableJSONObject(const fs::path& file) const {
    if (!exists(file)) return std::nullopt;
    try {
        return readJSONObject(file, {});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JSONArray ConfigFileAccess::readJSONArray(const fs::path& file, JSONArray defaultValue) const {
    if (!exists(file)) return defaultValue;
    JSONValue value = readJSONValue(file);
    if (auto array = value.arrayValue()) return std::move(*array);
    throw RelaydenError::badRequest(file.filename().string() + " must contain a JSON array.");
}

void ConfigFileAccess::writeJSONValue(const JSONValue& value, const fs::path& file, FileSecrecy secrecy) const {
    auto text = JSONWriter::write(value, JSONStyle::prettySorted());
    if (!text) throw RelaydenError::badRequest("Could not write " + file.filename().string() + ": a number is not finite.");
    writeText(*text, file, secrecy);
}

void ConfigFileAccess::ensureParentDirectory(const fs::path& file, FileSecrecy secrecy) const {
    std::vector<fs::path> made;
    makeFolders(missingFolders(file), secrecy, made);
}

fs::path ConfigFileAccess::backupURL(const fs::path& file) const {
    return AtomicFile::unusedSibling(file, std::string(backupInfix) + std::to_string(clock_()));
}

void ConfigFileAccess::writeText(std::string_view content, const fs::path& file, FileSecrecy secrecy) const {
    writeAll({{file, std::string(content), secrecy}});
}

void ConfigFileAccess::writeAll(const std::vector<PlannedWrite>& writes) const {
    // Everything that can be checked is checked before anything is written.
    const mode_t umask = processUmask();
    std::vector<FileChange> changes;
    changes.reserve(writes.size());
    for (const auto& write : writes) {
        changes.push_back(planChange(write, umask));
        for (std::size_t i = 0; i + 1 < changes.size(); ++i)
            if (changes[i].target == changes.back().target)
                throw std::invalid_argument(changes.back().target.string() + " is written twice in one install");
    }

    const std::int64_t now = clock_();
    const std::string backupSuffix = std::string(backupInfix) + std::to_string(now);
    std::vector<fs::path> madeFolders;
    try {
        // The new texts first, whole and on disk: a full disk stops here, before any
        // file is touched.
        for (auto& change : changes) {
            naming("Could not write " + change.planned->file.string(),
                   [&] { makeFolders(change.missingFolders, change.planned->secrecy, madeFolders); });
            if (change.leftAlone) continue;
            naming("Could not write " + change.target.string(), [&] {
                change.staged = AtomicFile::stage(change.target, change.bytes, change.mode);
                if (change.owner && ::lchown(change.staged.c_str(), change.owner->first, change.owner->second) != 0 &&
                    change.owner->first != ::geteuid())
                    throw std::system_error(errno, std::generic_category());
            });
        }
        // The backups sit beside the name the agent reads, not in a dotfile tree a link leads to.
        for (auto& change : changes) {
            if (change.leftAlone || !change.changed() || !change.old) continue;
            const fs::path& file = change.planned->file;
            naming("Could not back up " + file.string(), [&] {
                int counter = nextBackupCounter(file, now);
                change.backup = AtomicFile::createUnusedSibling(file, backupSuffix, *change.old, change.mode, counter);
            });
            if (change.owner) (void)::lchown(change.backup->c_str(), change.owner->first, change.owner->second);
        }
        for (auto& change : changes) {
            if (change.leftAlone) continue;
            // The original keeps a second name until every file is replaced, to be put back
            // whole if a later one fails.
            if (change.old) change.held = AtomicFile::holdOriginal(change.target);
            naming("Could not write " + change.target.string(), [&] { AtomicFile::commit(change.staged, change.target); });
            change.committed = true;
        }
    } catch (...) {
        undo(changes, madeFolders);
        throw;
    }
    for (auto& change : changes) {
        if (change.held) ::unlink(change.held->c_str());
        if (change.backup) pruneBackups(change.planned->file);
    }
}

std::string ConfigFileAccess::stripJSONComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (inString) {
            out.push_back(c);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            inString = true;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t lf = text.find('\n', i + 2);
            if (lf == std::string_view::npos) break;
            out.push_back('\n');
            i = lf;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            // The opening star cannot also close: the search starts after it.
            std::size_t j = i + 2;
            for (; j + 1 < n && !(text[j] == '*' && text[j + 1] == '/'); ++j)
                if (text[j] == '\n') out.push_back('\n');
            if (j + 1 >= n) {
                // Unclosed: the rest of the text goes, its line breaks too.
                return out;
            }
            i = j + 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace relayden
