#include "provisioning/ConfigFileAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "model/RelaydenError.h"
#include "support/AtomicFile.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Editors on other systems start UTF-8 files with a byte-order mark; it is no part of the content.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (text::startsWith(bytes, byteOrderMark)) bytes.remove_prefix(byteOrderMark.size());
    return bytes;
}

// Anything but a regular file (a pipe, a device) at a configuration path.
struct NotARegularFile {};

// The whole file; nullopt when nothing is there. Anything but a regular file is refused
// without waiting on it: opening a pipe for reading would block until a writer came.
// Throws std::system_error naming the file, or NotARegularFile.
std::optional<std::string> readBytesIfThere(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfRegular(file);
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT) return std::nullopt;
        throwErrno(error.code().value(), file);
    }
    if (bytes) return bytes;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throwErrno(EISDIR, file);
    throw NotARegularFile{};
}

[[noreturn]] void refuseNotRegular(const fs::path& file) {
    throw RelaydenError::badRequest("Could not read " + file.string() + ": it is not a regular file.");
}

// The whole file, which is there.
std::string readBytes(const fs::path& file) {
    try {
        if (auto bytes = readBytesIfThere(file)) return std::move(*bytes);
    } catch (const NotARegularFile&) {
        refuseNotRegular(file);
    }
    throwErrno(ENOENT, file);
}

// The files an install attempt read, as it read them, so that a refusal of text another
// program was writing at the time can be told from a refusal of the file.
class AttemptReads {
public:
    AttemptReads() : outer_(current_) { current_ = this; }
    ~AttemptReads() { current_ = outer_; }
    AttemptReads(const AttemptReads&) = delete;
    AttemptReads& operator=(const AttemptReads&) = delete;

    static void record(const fs::path& file, const std::optional<std::string>& bytes) {
        if (current_) current_->reads_.push_back({file, fingerprint(bytes)});
    }
    // The first file that no longer holds what was read of it.
    std::optional<fs::path> changedFile() const {
        for (const auto& read : reads_)
            if (fingerprint(AtomicFile::readRegularFile(read.file)) != read.fingerprint) return read.file;
        return std::nullopt;
    }

private:
    struct Read {
        fs::path file;
        std::optional<std::size_t> fingerprint;  // nullopt: nothing was there
    };
    static std::optional<std::size_t> fingerprint(const std::optional<std::string>& bytes) {
        if (!bytes) return std::nullopt;
        return std::hash<std::string_view>()(*bytes);
    }

    static thread_local AttemptReads* current_;
    AttemptReads* outer_;
    std::vector<Read> reads_;
};

thread_local AttemptReads* AttemptReads::current_ = nullptr;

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

// The folders that hold file and do not exist yet, outermost first. Only a name that
// is not there is missing: a circle of links, or a folder that may not be entered,
// is said as such.
std::vector<fs::path> missingFolders(const fs::path& file) {
    std::vector<fs::path> missing;
    for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, p);
            break;
        }
        if (errno != ENOENT) throwErrno(errno, p);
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
        std::error_code ec;
        if (error == EEXIST && fs::is_symlink(folder, ec))
            throw RelaydenError::badRequest(folder.string() + " is a link to " + fs::read_symlink(folder, ec).string() +
                                            ", which does not exist.");
        throwErrno(error, folder);
    }
}

constexpr std::string_view backupInfix = ".relayden-backup.";
constexpr std::string_view originalName = "original";
// Besides the original.
constexpr std::size_t recentBackupsKept = 3;
// Installs made again from what another program wrote, before one is refused.
constexpr int installAttempts = 3;
// How long an install waits for a folder another install (or program) holds, and how
// often it looks again meanwhile: the window waits with it.
constexpr std::chrono::milliseconds folderTurnWait{2000};
constexpr std::chrono::milliseconds folderTurnPoll{10};

fs::path originalBackup(const fs::path& file) {
    return file.parent_path() / (file.filename().string() + std::string(backupInfix) + std::string(originalName));
}

bool nameTaken(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct Backup {
    std::int64_t milliseconds;
    long counter;
    fs::path path;
    bool operator<(const Backup& other) const {
        return std::tie(milliseconds, counter) < std::tie(other.milliseconds, other.counter);
    }
};

// Every dated "<name>.relayden-backup.<ms>[.<counter>]" beside file, oldest first.
std::vector<Backup> datedBackupsOf(const fs::path& file) {
    const std::string prefix = file.filename().string() + std::string(backupInfix);
    std::vector<Backup> backups;
    std::error_code ec;
    for (fs::directory_iterator it(folderHolding(file), ec), end; !ec && it != end; it.increment(ec)) {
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
int nextBackupCounter(const std::vector<Backup>& backups, std::int64_t milliseconds) {
    long highest = 0;
    for (const auto& backup : backups)
        if (backup.milliseconds == milliseconds) highest = std::max(highest, backup.counter);
    return static_cast<int>(highest + 1);
}

// The first backup of a file is its original, under a name no clock orders, so that
// a clock that was wrong once never gets it pruned; later ones are dated.
fs::path makeBackup(const fs::path& file, std::string_view bytes, mode_t mode, std::int64_t now) {
    const std::vector<Backup> dated = datedBackupsOf(file);
    const fs::path original = originalBackup(file);
    if (dated.empty() && !nameTaken(original)) {
        try {
            AtomicFile::createNew(original, bytes, mode);
            return original;
        } catch (const std::system_error& error) {
            // Another install's backup took the name first.
            if (error.code().value() != EEXIST) throw;
        }
    }
    return AtomicFile::createUnusedSibling(file, std::string(backupInfix) + std::to_string(now), bytes, mode,
                                           nextBackupCounter(dated, now));
}

void pruneBackups(const fs::path& file) {
    std::vector<Backup> backups = datedBackupsOf(file);
    // Without an original of its own name (an earlier version's backups), the oldest dated one is it.
    const std::size_t oldestKept = nameTaken(originalBackup(file)) ? 0 : 1;
    // Another install may prune at the same time: a backup already gone is no error.
    for (std::size_t i = oldestKept; i + recentBackupsKept < backups.size(); ++i) ::unlink(backups[i].path.c_str());
}

// Our own installs into one folder take turns from their first staged file to their last
// prune, so that none counts on a backup (the original above all) that another is about to
// undo. Other programs do not take it; the check before each rename is what guards against
// them. A folder held past folderTurnWait is refused, before anything is made in it.
class FolderTurns {
public:
    explicit FolderTurns(const std::vector<fs::path>& folders) {
        if (folders.empty()) return;
        // The installs of this process take turns here first, for as long as the one before
        // takes to write: the bound is only for a lock held elsewhere.
        ownProcess_ = std::unique_lock(processTurns());
        std::vector<std::tuple<dev_t, ino_t, int, const fs::path*>> opened;
        for (const auto& folder : folders) {
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (fd < 0) continue;
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                continue;
            }
            opened.emplace_back(st.st_dev, st.st_ino, fd, &folder);
        }
        // One order for every install, so that two installs of several folders never wait on each other.
        std::sort(opened.begin(), opened.end());
        const auto deadline = std::chrono::steady_clock::now() + folderTurnWait;
        for (std::size_t i = 0; i < opened.size(); ++i) {
            const int fd = std::get<2>(opened[i]);
            if (i > 0 && std::get<0>(opened[i]) == std::get<0>(opened[i - 1]) &&
                std::get<1>(opened[i]) == std::get<1>(opened[i - 1])) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                if (error == EINTR) continue;
                // A file system without locks leaves the turns to chance, as before.
                if (error != EWOULDBLOCK) break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    for (std::size_t rest = i + 1; rest < opened.size(); ++rest) ::close(std::get<2>(opened[rest]));
                    release();
                    throw RelaydenError::badRequest(std::get<3>(opened[i])->string() +
                                                    " is locked by another program, so nothing was written. Install "
                                                    "again when that program is done.");
                }
                std::this_thread::sleep_for(folderTurnPoll);
            }
        }
    }
    ~FolderTurns() { release(); }
    FolderTurns(const FolderTurns&) = delete;
    FolderTurns& operator=(const FolderTurns&) = delete;

private:
    static std::mutex& processTurns() {
        static std::mutex turns;
        return turns;
    }
    void release() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
    }
    std::unique_lock<std::mutex> ownProcess_;
    std::vector<int> fds_;
};

// Refusals that come from the file's permissions rather than from a failure.
bool deniesWriting(int error) { return error == EACCES || error == EPERM || error == EROFS; }

void requireWritableFolder(const fs::path& folder, const fs::path& file) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not write " + file.string());
}

// One file of writeAll, from its check to its replacement, with what it made on the way.
struct FileChange {
    const PlannedWrite* planned = nullptr;
    fs::path target;  // the real file, links followed
    std::string bytes;
    std::optional<std::string> old;  // what the file holds, and its backup will
    mode_t mode = 0;
    std::optional<std::pair<uid_t, gid_t>> owner;  // given back to the replaced file's owner
    bool leftAlone = false;
    bool inPlace = false;  // other hard links share the file
    std::vector<fs::path> missingFolders;

    fs::path staged;
    std::optional<fs::path> displaced;  // what the replacement took off the name, under the staged name
    std::optional<fs::path> held;
    std::optional<fs::path> backup;
    bool committed = false;

    bool changed() const { return !old || *old != bytes; }
};

FileChange planChange(const PlannedWrite& write, mode_t umask) {
    FileChange change;
    change.planned = &write;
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
        if (errno != ENOENT) throwErrno(errno, change.target);
        if (write.builtFrom && !write.builtFrom->empty()) throw ConfigFileChanged(write.file);
        // A new file holding credentials is private; any other gets what the umask gives.
        change.mode = write.secrecy == FileSecrecy::credentials ? 0600 : 0666 & ~umask;
        if (!change.missingFolders.empty()) requireWritableFolder(folderHolding(change.missingFolders.front()), write.file);
        else requireWritableFolder(change.target.parent_path(), change.target);
        return change;
    }

    change.old = readBytes(change.target);
    if (write.builtFrom && withoutByteOrderMark(*change.old) != *write.builtFrom) throw ConfigFileChanged(write.file);
    // Written back as it was found, so that nothing but our entries changes.
    if (write.keepByteOrderMark && text::startsWith(*change.old, byteOrderMark) &&
        !text::startsWith(change.bytes, byteOrderMark))
        change.bytes.insert(0, byteOrderMark);
    change.mode = existing.st_mode & 0777;
    // One settings file shared by several editors (or a dotfiles folder) is one file under
    // several names: a new file would hold our text under this name only.
    change.inPlace = existing.st_nlink > 1;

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
    const bool ownerLost = change.owner && existing.st_uid != ::geteuid() && ::geteuid() != 0 && !change.inPlace;
    if (!change.changed() && (readOnly || ownerLost || change.inPlace)) {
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

// The file still holds what was read of it (nothing, or the bytes its backup holds).
bool stillHolds(const fs::path& path, const std::optional<std::string>& old) {
    if (!old) return !nameTaken(path);
    return AtomicFile::readRegularFile(path) == old;
}

// Replaces one file, as the last step of writeAll. Throws ConfigFileChanged when the file
// no longer holds what its edit was built from; what another program wrote then stays.
void commitChange(FileChange& change) {
    const fs::path& target = change.target;
    const fs::path& file = change.planned->file;
    if (!stillHolds(target, change.old)) throw ConfigFileChanged(file);
    if (!change.old) {
        if (!AtomicFile::commitNew(change.staged, target)) throw ConfigFileChanged(file);
        change.staged.clear();
        change.committed = true;
        return;
    }
    if (change.inPlace) {
        ::unlink(change.staged.c_str());
        change.staged.clear();
        // From the first byte on, a failure is put right by writing the old bytes back.
        change.committed = true;
        AtomicFile::overwrite(target, change.bytes);
        return;
    }
    if (AtomicFile::exchange(change.staged, target)) {
        change.displaced = change.staged;
        change.staged.clear();
        change.committed = true;
        // A write between the check and the swap shows in what the swap took off the name, and
        // so does a program that opened the file to write it and has not written yet.
        if (AtomicFile::readUnlessOpenForWriting(*change.displaced) != change.old) throw ConfigFileChanged(file);
        return;
    }
    // The original keeps a second name until every file is replaced, to be put back
    // whole if a later one fails.
    change.held = AtomicFile::holdOriginal(target);
    AtomicFile::commit(change.staged, target);
    change.staged.clear();
    change.committed = true;
}

// Gives the name back to the file a swap took it from: the original, or what another
// program wrote there. Should that program have opened our file by its name meanwhile,
// its writing is the latest and stays. False when the file system refused.
bool putBack(FileChange& change) {
    const fs::path& displaced = *change.displaced;
    try {
        if (!AtomicFile::exchange(displaced, change.target)) return ::rename(displaced.c_str(), change.target.c_str()) == 0;
        if (AtomicFile::readUnlessOpenForWriting(displaced) != change.bytes) AtomicFile::exchange(displaced, change.target);
    } catch (const std::system_error&) {
        return false;
    }
    ::unlink(displaced.c_str());
    return true;
}

// Puts back every file as it was (or as another program just wrote it) and removes
// everything made on the way. Never throws: it runs while an error is on its way.
void undo(std::vector<FileChange>& changes, const std::vector<fs::path>& madeFolders) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        FileChange& change = *it;
        if (change.committed) {
            if (change.displaced && putBack(change))
                change.displaced.reset();
            else if (change.held && ::rename(change.held->c_str(), change.target.c_str()) == 0)
                change.held.reset();
            else if (change.old) {
                try {
                    if (change.inPlace) AtomicFile::overwrite(change.target, *change.old);
                    else AtomicFile::replace(change.target, *change.old, change.mode);
                } catch (const std::system_error&) {
                }
            } else
                ::unlink(change.target.c_str());
        }
        for (const auto& made : {std::optional<fs::path>(change.staged), change.displaced, change.held, change.backup})
            if (made && !made->empty()) ::unlink(made->c_str());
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

ConfigFileChanged::ConfigFileChanged(const fs::path& file)
    : std::runtime_error(file.string() +
                         " kept changing while Relayden edited it (another program is writing it), so it was left "
                         "as that program wrote it. Install again when it is done.") {}

ConfigFileAccess::ConfigFileAccess() : clock_(systemMilliseconds) {}
ConfigFileAccess::ConfigFileAccess(MillisecondClock clock) : clock_(std::move(clock)) {}

ConfigRefusedByAgent::ConfigRefusedByAgent(fs::path file, std::string detail)
    : std::runtime_error(std::move(detail)), file_(std::move(file)) {}

ConfigUnreadable::ConfigUnreadable(fs::path file, std::string reason)
    : std::runtime_error(file.string() + (reason.empty() ? ": not readable as its format" : ": " + reason)),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

bool ConfigFileAccess::exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> ConfigFileAccess::readTextForStatus(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readBytesIfThere(file);
    } catch (const std::system_error& error) {
        throw ConfigUnreadable(file, error.code().message());
    } catch (const NotARegularFile&) {
        throw ConfigUnreadable(file, "it is not a regular file");
    }
    if (!bytes) return std::nullopt;
    if (!text::isValidUTF8(*bytes)) throw ConfigUnreadable(file);
    if (text::startsWith(*bytes, byteOrderMark)) bytes->erase(0, byteOrderMark.size());
    return bytes;
}

bool ConfigFileAccess::startsWithByteOrderMark(const fs::path& file) {
    try {
        auto bytes = readBytesIfThere(file);
        return bytes && text::startsWith(*bytes, byteOrderMark);
    } catch (const std::system_error&) {
    } catch (const NotARegularFile&) {
    }
    // What cannot be read has no mark; the read that follows says why.
    return false;
}

std::string ConfigFileAccess::readTextOrEmpty(const fs::path& file) {
    try {
        return readTextForStatus(file).value_or("");
    } catch (const ConfigUnreadable&) {
        return {};
    }
}

std::string ConfigFileAccess::readText(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readBytesIfThere(file);
    } catch (const NotARegularFile&) {
        refuseNotRegular(file);
    }
    AttemptReads::record(file, bytes);
    if (!bytes) return {};
    // Treated as empty, the user's lines would be gone from the file we write.
    if (!text::isValidUTF8(*bytes))
        throw RelaydenError::badRequest("Could not read " + file.string() + ": it is not UTF-8 text.");
    if (text::startsWith(*bytes, byteOrderMark)) bytes->erase(0, byteOrderMark.size());
    return std::move(*bytes);
}

void ConfigFileAccess::installRetryingChanges(const std::function<void()>& install) {
    for (int attempt = 1;; ++attempt) {
        AttemptReads reads;
        try {
            install();
            return;
        } catch (const ConfigFileChanged& changed) {
            if (attempt == installAttempts) throw RelaydenError::badRequest(changed.what());
        } catch (const RelaydenError&) {
            // Text caught while another program was writing it (truncated, then written
            // again) is no reason to refuse the file.
            auto changedFile = reads.changedFile();
            if (!changedFile) throw;
            if (attempt == installAttempts) throw RelaydenError::badRequest(ConfigFileChanged(*changedFile).what());
        }
    }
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
    std::vector<fs::path> madeFolders;
    // The backups sit beside the name the agent reads, not in a dotfile tree a link leads to.
    std::vector<fs::path> backupFolders;
    for (const auto& change : changes)
        if (!change.leftAlone && change.changed() && change.old) backupFolders.push_back(folderHolding(change.planned->file));
    const FolderTurns turns(backupFolders);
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
        for (auto& change : changes) {
            if (change.leftAlone || !change.changed() || !change.old) continue;
            const fs::path& file = change.planned->file;
            naming("Could not back up " + file.string(),
                   [&] { change.backup = makeBackup(file, *change.old, change.mode, now); });
            if (change.owner) (void)::lchown(change.backup->c_str(), change.owner->first, change.owner->second);
        }
        for (auto& change : changes) {
            if (change.leftAlone) continue;
            naming("Could not write " + change.target.string(), [&] { commitChange(change); });
        }
    } catch (...) {
        undo(changes, madeFolders);
        throw;
    }
    for (auto& change : changes) {
        for (const auto& kept : {change.displaced, change.held})
            if (kept) ::unlink(kept->c_str());
        if (change.backup) pruneBackups(change.planned->file);
    }
}

}  // namespace relayden
