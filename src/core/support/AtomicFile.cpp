#include "support/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

}  // namespace

void replace(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path temporary = folder / ("." + path.filename().string() + ".tmp-" + ids::randomHex(6));

    int fd = createExclusive(temporary);
    if (fd < 0) fail(errno, "cannot create a file in " + folder.string());
    fillCreated(fd, temporary, bytes, mode);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        fail(code, "cannot replace " + path.string());
    }
    // The rename itself lives in the folder: flush it too, or a crash may bring the old file back.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void createNew(const fs::path& path, std::string_view bytes, mode_t mode) {
    int fd = createExclusive(path);
    if (fd < 0) fail(errno, "cannot create " + path.string());
    fillCreated(fd, path, bytes, mode);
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
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) fail(ec.value(), "cannot read the link " + path.string());
        path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
    }
    fail(ELOOP, "too many links at " + path.string());
}

std::optional<std::string> readIfRegular(const fs::path& path) {
    // Non-blocking, so a pipe at that path cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open " + path.string());
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        fail(code, "cannot read " + path.string());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            fail(code, "cannot read " + path.string());
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
