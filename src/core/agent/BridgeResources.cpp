/*
 * Finds what a bridge child needs on this machine and opens its log for one launch. forThisProcess
 * fixes the resource folder (the installed share folder, else the source tree's scripts folder,
 * which also lets bridgeScriptURL look in the working directory) and a private log folder once;
 * the lookups and bridgeLogHandle then work from those locations. runtimeExecutable falls back to
 * the lookup command through runCommand. BridgeLog holds one mutex across every write and close,
 * and boundedLogWriter caps what one launch appends to it.
 */
#include "agent/BridgeResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "agent/BridgeProcess.h"
#include "model/RelaydenError.h"
#include "support/ResourceFolders.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden {

namespace {

std::system_error systemError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

// A folder that is ours, not a link and closed to others; fixes its mode when it is ours.
void requirePrivateFolder(const fs::path& dir) {
    // An existing entry is accepted here and judged by lstat below; lstat does not follow links,
    // so a link at this name fails S_ISDIR and is rejected.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw systemError(errno, "cannot create " + dir.string());
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) throw systemError(errno, "cannot inspect " + dir.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        throw systemError(EPERM, dir.string() + " is not a private folder of the current user");
    }
    // Only group and other bits are stripped: 0755 becomes 0700, while 0700 or 0500 are left as
    // they are.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        throw systemError(errno, "cannot make " + dir.string() + " private");
    }
}

}  // namespace

BridgeLocations BridgeLocations::forThisProcess(const Environment& environment) {
    BridgeLocations locations;
    std::error_code missing;
    fs::path executableDir = ResourceFolders::executableDirectory();
    fs::path installed = executableDir.parent_path() / "share" / ResourceFolders::folderName;
    // An unknown executable folder yields no resources at all; the working-directory fallback is
    // allowed only in the source-tree case.
    if (executableDir.empty()) {
        // Without knowing where we run from, no folder is trusted.
    } else if (fs::is_directory(installed, missing)) {
        locations.resourcesDir = installed;
    } else if (auto source = ResourceFolders::sourceTree(executableDir)) {
        locations.resourcesDir = *source / "scripts";
        locations.allowWorkingDirectory = true;
    }
    // On failure logDirectory stays empty, which is what bridgeLogHandle checks.
    try {
        locations.logDirectory = BridgeResources::privateLogDirectory(environment);
    } catch (const std::exception&) {
        // Left empty: the first launch reports the failure when it opens the log.
    }
    return locations;
}

BridgeLog::~BridgeLog() { close(); }

int BridgeLog::fd() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

// The lock is held across the whole loop, so writes from two threads never interleave and close
// cannot release the descriptor during a write.
bool BridgeLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write or any error other than EINTR stops here, keeping whatever was already
        // written.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void BridgeLog::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace BridgeResources {

bool isExecutableFile(const fs::path& path) {
    struct stat st{};
    // stat follows links, so a link to an executable regular file passes.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

fs::path bridgeScriptURL(const BridgeLocations& locations) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    if (locations.resourcesDir) candidates.push_back(*locations.resourcesDir / BridgeLocations::scriptResourceName);
    if (locations.allowWorkingDirectory) {
        fs::path cwd = fs::current_path(ec);
        if (!ec) {
            candidates.push_back(cwd / BridgeLocations::scriptRelativePath);
            candidates.push_back(cwd.parent_path() / BridgeLocations::scriptRelativePath);
        }
    }
    for (const auto& candidate : candidates) {
        // The first existing candidate wins, in this order: resource, working directory, its
        // parent; an exists error counts as missing.
        if (fs::exists(candidate, ec)) return candidate;
    }
    throw RelaydenError::invalidConfiguration(
        "Cursor SDK bridge script is missing. Repackage Relayden or run from the repository checkout.");
}

std::optional<fs::path> systemExecutable(const BridgeLocations& locations, const std::string& name) {
    CommandResult result = runCommand(locations.whichCommand, {name});
    // A non-zero status means not installed; a zero status with output that is not UTF-8, is
    // blank, or is not an executable file throws, so runtimeExecutable never goes on to the next
    // name.
    if (result.exitStatus != 0) return std::nullopt;
    std::string path = text::isValidUTF8(result.output) ? text::trimmed(result.output) : std::string();
    if (!path.empty() && isExecutableFile(path)) return fs::path(path);
    throw RelaydenError::invalidConfiguration(name + " is installed but could not be used for the SDK bridge.");
}

fs::path runtimeExecutable(const BridgeLocations& locations) {
    static const char* const names[] = {"bun", "node"};
    // Both bundled names are tried before any system lookup, so a bundled node beats a system-wide
    // bun.
    if (locations.resourcesDir) {
        for (const char* name : names) {
            fs::path candidate = *locations.resourcesDir / name;
            if (isExecutableFile(candidate)) return candidate;
        }
    }
    for (const char* name : names) {
        if (auto found = systemExecutable(locations, name)) return *found;
    }
    throw RelaydenError::invalidConfiguration(
        "Relayden is missing its bundled SDK bridge runtime. Repackage the app with Bun or Node bundled.");
}

std::string launchBanner(std::int64_t secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    // Always UTC, whatever the local zone.
    gmtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string("\n--- Cursor SDK bridge launch ") + stamp + " ---\n";
}

std::function<void(std::string_view)> boundedLogWriter(std::shared_ptr<BridgeLog> log, std::uintmax_t limit) {
    // The count starts at zero for each writer. With limit 10, written 6 and 8 bytes arriving:
    // room is 4, written becomes 10, 4 bytes and the note are written, and later calls return at
    // once. A chunk that exactly fills the room gets no note.
    return [log = std::move(log), limit, written = std::uintmax_t{0}](std::string_view bytes) mutable {
        if (written >= limit) return;
        auto room = limit - written;
        written += std::min<std::uintmax_t>(bytes.size(), room);
        if (bytes.size() <= room) {
            log->write(bytes);
            return;
        }
        log->write(bytes.substr(0, static_cast<std::size_t>(room)));
        log->write("\n[Cursor SDK bridge output beyond " + std::to_string(limit) +
                   " bytes of this launch left out]\n");
    };
}

std::string exitLine(int status) { return "Cursor SDK bridge exited with status " + std::to_string(status) + "\n"; }

fs::path privateLogDirectory(const Environment& environment) {
    auto absolute = [&](const char* name) -> std::optional<fs::path> {
        auto value = environment.get(name);
        // Only absolute values count: a relative or empty TMPDIR falls back to /tmp, and a
        // relative XDG_RUNTIME_DIR is ignored.
        if (!value || value->empty() || value->front() != '/') return std::nullopt;
        return fs::path(std::string(*value));
    };
    fs::path temporary = absolute("TMPDIR").value_or("/tmp");
    std::string perUser = "relayden-" + std::to_string(geteuid());
    fs::path base = temporary / perUser;
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) {
        struct stat st{};
        // The runtime folder is used only when it is a real folder of ours with no group or other
        // bits.
        if (lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0) {
            base = *runtime / "relayden";
        }
    }
    try {
        requirePrivateFolder(base);
        return base;
    } catch (const std::system_error&) {
        // The name is predictable: someone else may have taken it first. A fresh folder nobody can guess
        // does instead.
    }
    // mkdtemp fills in the X's in place and creates the folder 0700, so the pattern's own buffer
    // becomes the path.
    std::string pattern = (temporary / (perUser + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw systemError(errno, "cannot create a private folder in " + temporary.string());
    return fs::path(pattern);
}

std::shared_ptr<BridgeLog> bridgeLogHandle(const BridgeLocations& locations, std::uintmax_t sizeLimit) {
    if (locations.logDirectory.empty()) {
        // No private folder could be made when the locations were set up: report why now.
        privateLogDirectory();
        throw systemError(ENOENT, "no folder for the bridge log");
    }
    // Checked again at every launch, since the folder may have changed since forThisProcess.
    requirePrivateFolder(locations.logDirectory);
    // The file is then found relative to this descriptor, so a later rename of the path does not
    // move it elsewhere.
    int dir = open(locations.logDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) throw systemError(errno, "cannot open " + locations.logDirectory.string());
    const char* name = BridgeLocations::logFileName;
    struct stat st{};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && static_cast<std::uintmax_t>(st.st_size) > sizeLimit) {
        // Rotation is deletion: a file over the limit is unlinked and the open below starts a
        // fresh one; a missing file skips this.
        unlinkat(dir, name, 0);
    }
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved before closing the folder, which may change errno.
    int openError = errno;
    ::close(dir);
    fs::path path = locations.logDirectory / name;
    if (fd < 0) throw systemError(openError, "cannot open " + path.string());
    // Built before the checks so the throws below still close the descriptor through the
    // BridgeLog.
    auto log = std::make_shared<BridgeLog>(fd, path);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        throw systemError(EPERM, path.string() + " is not a private file of the current user");
    }
    if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
    if (!log->write(launchBanner(static_cast<std::int64_t>(std::time(nullptr))))) {
        throw systemError(errno ? errno : EIO, "cannot write " + path.string());
    }
    return log;
}

}  // namespace BridgeResources
}  // namespace relayden
