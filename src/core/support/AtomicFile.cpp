#include "support/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "support/CompilerWarnings.h"
#include "support/Ids.h"

namespace fs = std::filesystem;

namespace relayden::AtomicFile {

namespace {

[[noreturn]] void fail(int code, const std::string& what) { throw std::system_error(code, std::generic_category(), what); }

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a file that open() has just created; on failure it is removed and the error thrown.
void fillCreated(int fd, const fs::path& path, std::string_view bytes, mode_t mode) {
    auto abandon = [&](int code, const std::string& what) {
        ::close(fd);
        ::unlink(path.c_str());
        fail(code, what);
    };
    if (::fchmod(fd, mode) != 0) abandon(errno, "cannot set the mode of " + path.string());
    errno = 0;
    if (!writeAll(fd, bytes)) abandon(errno ? errno : EIO, "cannot write " + path.string());
    if (::fsync(fd) != 0) abandon(errno, "cannot flush " + path.string());
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(path.c_str());
        fail(code, "cannot write " + path.string());
    }
}

int createExclusive(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

fs::path folderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

RELAYDEN_GCC12_STRING_INSERT_BEGIN
// A hidden name beside path that no one else uses.
fs::path hiddenSibling(const fs::path& path, std::string_view kind) {
    return folderOf(path) / ("." + path.filename().string() + std::string(kind) + ids::randomHex(6));
}
RELAYDEN_GCC12_STRING_INSERT_END

// The rename or link itself lives in the folder: flush it too, or a crash may undo it.
void syncFolder(const fs::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Gives the complete file at from the name to, which must be free: 0, EEXIST when
// the name is taken, or another errno. from is gone afterwards unless it failed.
int publish(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    int error = errno;
    // File systems without hard links (FAT, some network mounts) say so with EPERM.
    if (error != EPERM && error != EMLINK && error != EOPNOTSUPP) return error;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The folder with every link in it resolved; a missing tail is kept as written.
fs::path physicalFolder(const fs::path& folder) {
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        fs::path resolved(real);
        std::free(real);
        return resolved;
    }
    const fs::path name = folder.filename();
    if (errno != ENOENT || name.empty() || name == "." || name == "..") return folder;
    return physicalFolder(folderOf(folder)) / name;
}

}  // namespace

fs::path stage(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path temporary = hiddenSibling(path, ".tmp-");
    int fd = createExclusive(temporary);
    if (fd < 0) fail(errno, "cannot create a file in " + folderOf(path).string());
    fillCreated(fd, temporary, bytes, mode);
    return temporary;
}

void commit(const fs::path& staged, const fs::path& path) {
    if (::rename(staged.c_str(), path.c_str()) != 0) fail(errno, "cannot replace " + path.string());
    syncFolder(folderOf(path));
}

void replace(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path temporary = stage(path, bytes, mode);
    try {
        commit(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

bool commitNew(const fs::path& staged, const fs::path& path) {
    int error = publish(staged, path);
    if (error == EEXIST) return false;
    if (error != 0) fail(error, "cannot create " + path.string());
    syncFolder(folderOf(path));
    return true;
}

bool exchange(const fs::path& staged, const fs::path& path) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        // File systems without the swap say so with EINVAL.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return false;
        fail(errno, "cannot replace " + path.string());
    }
    syncFolder(folderOf(path));
    return true;
}

void overwrite(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open " + path.string());
    auto failWith = [&](int code) {
        ::close(fd);
        fail(code, "cannot write " + path.string());
    };
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failWith(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) failWith(errno);
    if (::close(fd) != 0) fail(errno, "cannot write " + path.string());
}

std::optional<fs::path> holdOriginal(const fs::path& path) {
    fs::path held = hiddenSibling(path, ".held-");
    if (::link(path.c_str(), held.c_str()) != 0) return std::nullopt;
    return held;
}

void createNew(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path temporary = stage(path, bytes, mode);
    if (int error = publish(temporary, path)) {
        ::unlink(temporary.c_str());
        fail(error, "cannot create " + path.string());
    }
    syncFolder(folderOf(path));
}

fs::path createUnusedSibling(const fs::path& file, std::string_view suffix, std::string_view bytes, mode_t mode,
                             int counter) {
    const std::string base = file.filename().string() + std::string(suffix);
    fs::path temporary = stage(file, bytes, mode);
    for (counter = std::max(counter, 1);; ++counter) {
        fs::path candidate = file.parent_path() / (counter == 1 ? base : base + "." + std::to_string(counter));
        int error = publish(temporary, candidate);
        if (error == 0) {
            syncFolder(folderOf(candidate));
            return candidate;
        }
        if (error != EEXIST || counter == 1'000'000) {
            ::unlink(temporary.c_str());
            fail(error, "cannot create " + candidate.string());
        }
    }
}

fs::path unusedSibling(const fs::path& file, std::string_view suffix) {
    const std::string base = file.filename().string() + std::string(suffix);
    fs::path candidate = file.parent_path() / base;
    for (int counter = 2;; ++counter) {
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
        candidate = file.parent_path() / (base + "." + std::to_string(counter));
    }
}

fs::path linkTarget(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path name = path.filename();
        if (name.empty() || name == "." || name == "..") return physicalFolder(path);
        // Resolved before the link is read: "../x" in it starts from where the link really is.
        const fs::path folder = physicalFolder(folderOf(path));
        path = folder / name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) fail(ec.value(), "cannot read the link " + path.string());
        path = target.is_absolute() ? target : folder / target;
    }
    fail(ELOOP, "too many links at " + path.string());
}

namespace {

// Closes a file descriptor when it goes.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole content of an open file; nullopt when it is not a regular file.
std::optional<std::string> readOpen(int fd, const fs::path& path) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) fail(errno, "cannot read " + path.string());
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot read " + path.string());
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace

std::optional<std::string> readIfRegular(const fs::path& path) {
    // Non-blocking, so a pipe at that path cannot hang the open.
    OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) fail(errno, "cannot open " + path.string());
    return readOpen(file.fd, path);
}

std::optional<std::string> readUnlessOpenForWriting(const fs::path& path) {
    OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    // The kernel refuses a read lease while any process holds the file open for writing.
    // Only a new opener for writing would break the lease (and signal us): the caller
    // keeps the file under a name no one else knows. Where leases are not to be had (a
    // file system without them, another user's file), the content alone answers.
    const bool leased = ::fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0;
    if (!leased && errno == EAGAIN) return std::nullopt;
    std::optional<std::string> content;
    try {
        content = readOpen(file.fd, path);
    } catch (const std::system_error&) {
    }
    if (leased) ::fcntl(file.fd, F_SETLEASE, F_UNLCK);
    return content;
}

std::optional<std::string> readRegularFile(const fs::path& path) {
    try {
        return readIfRegular(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace relayden::AtomicFile
