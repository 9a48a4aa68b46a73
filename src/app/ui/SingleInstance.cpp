#include "app/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace relayden {

namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (listenFD_ >= 0) {
        ::close(listenFD_);
        ::unlink((folder_ / socketName).c_str());
    }
    if (lockFD_ >= 0) ::close(lockFD_);
}

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "relayden";
    return std::filesystem::path("/tmp") / ("relayden-" + std::to_string(::getuid()));
}

// Ours, a real folder (not a link), and closed to everyone else.
bool SingleInstance::preparePrivateFolder() const {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (::lstat(folder_.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

SingleInstance::Role SingleInstance::claim() {
    if (!preparePrivateFolder()) return Role::Alone;
    lockFD_ = ::open((folder_ / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFD_ < 0) return Role::Alone;
    if (::flock(lockFD_, LOCK_EX | LOCK_NB) == 0) return listen() ? Role::Primary : Role::Alone;
    ::close(lockFD_);
    lockFD_ = -1;
    return sendReopen() ? Role::Secondary : Role::Alone;
}

bool SingleInstance::listen() {
    sockaddr_un address;
    std::filesystem::path path = folder_ / socketName;
    if (!socketAddress(path, address)) return false;
    ::unlink(path.c_str());  // left behind by an instance that did not end cleanly; we hold the lock
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    listenFD_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptOne(); });
    return true;
}

bool SingleInstance::sendReopen() const {
    sockaddr_un address;
    if (!socketAddress(folder_ / socketName, address)) return false;
    // The first instance may hold the lock a moment before it listens.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::size_t length = std::strlen(message);
            bool sent = ::send(fd, message, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
            ::close(fd);
            return sent;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void SingleInstance::acceptOne() {
    int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    bool sameUser = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
    char buffer[32] = {};
    std::size_t received = 0;
    std::size_t expected = std::strlen(message);
    while (sameUser && received < expected) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 500) <= 0) break;
        ssize_t n = ::recv(fd, buffer + received, sizeof buffer - 1 - received, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (sameUser && received == expected && std::memcmp(buffer, message, expected) == 0) Q_EMIT reopenRequested();
}

}  // namespace relayden
