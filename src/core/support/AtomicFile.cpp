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

}  // namespace

void replace(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path temporary = folder / ("." + path.filename().string() + ".tmp-" + ids::randomHex(6));

    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno, "cannot create a file in " + folder.string());
    auto abandon = [&](int code, const std::string& what) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(code, what);
    };
    if (::fchmod(fd, mode) != 0) abandon(errno, "cannot set the mode of " + temporary.string());
    if (!writeAll(fd, bytes)) abandon(errno ? errno : EIO, "cannot write " + temporary.string());
    if (::fsync(fd) != 0) abandon(errno, "cannot flush " + temporary.string());
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        fail(code, "cannot write " + temporary.string());
    }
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

std::optional<std::string> readRegularFile(const fs::path& path) {
    // Non-blocking, so a pipe at that path cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace relayden::AtomicFile
