/*
 * Keeps one instance per user with a lock file and a Unix socket in one folder. claim checks the
 * folder, then loops. Holding the flock makes this process primary and opens the socket. Otherwise
 * it asks the holder to reopen, retrying every 50 ms while nobody listens, until the deadline. As
 * primary, accepted connections sit in a deque ordered by age and are dropped when answered,
 * malformed, silent too long or pushed out.
 */
#include "app/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace relayden {

namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";

using Clock = std::chrono::steady_clock;

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::string text = path.string();
    // The path must leave room for the terminating NUL, which the copy includes.
    if (text.size() >= sizeof address.sun_path) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped for poll: a passed deadline gives 0, so poll returns at once, and no single wait
    // exceeds a minute.
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    resign();
    if (lockFD_ >= 0) ::close(lockFD_);
}

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "relayden";
    return std::filesystem::path("/tmp") / ("relayden-" + std::to_string(::getuid()));
}

// Ours, a real folder (not a link), and closed to everyone else.
bool SingleInstance::preparePrivateFolder() const {
    // An existing folder is accepted here and judged below. lstat sees a link itself, so a link
    // fails S_ISDIR, and the 077 bits cover group and others.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (::lstat(folder_.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

bool SingleInstance::tryLock() {
    // Opened once and reused across tries, and O_NOFOLLOW refuses a link in place of the file; the
    // flock lasts while this descriptor stays open.
    if (lockFD_ < 0) lockFD_ = ::open((folder_ / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return lockFD_ >= 0 && ::flock(lockFD_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds patience) {
    if (!preparePrivateFolder()) return Role::Alone;
    Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        if (tryLock()) return listen() ? Role::Primary : Role::Alone;
        if (lockFD_ < 0) return Role::Alone;
        switch (askToReopen(deadline)) {
            case Asked::shown: return Role::Secondary;
            case Asked::unanswered: return Role::Alone;
            // Not listening: it is quitting (or has only just taken the lock). Its lock goes with it.
            case Asked::noInstance: break;
        }
        if (Clock::now() >= deadline) return Role::Alone;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::Asked SingleInstance::askToReopen(Clock::time_point deadline) const {
    sockaddr_un address;
    if (!socketAddress(folder_ / socketName, address)) return Asked::unanswered;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Asked::unanswered;
    std::size_t length = std::strlen(message);
    // Any failure to connect or to send the whole message counts as no listener, so claim goes
    // back to the lock.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, message, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
        ::close(fd);
        return Asked::noInstance;
    }
    std::string received;
    Asked outcome = Asked::unanswered;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
        // Interrupted waits are retried; a timeout leaves the outcome unanswered.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[16];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // Closed without an answer: the instance resigned, or it pushed us out.
            outcome = Asked::noInstance;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        if (received == answer) {
            outcome = Asked::shown;
            break;
        }
        // Example: the answer is 6 bytes, so "sho" keeps waiting, while 6 or more bytes that
        // differ from it end the wait unanswered.
        if (received.size() >= std::strlen(answer)) break;
    }
    ::close(fd);
    return outcome;
}

bool SingleInstance::listen() {
    sockaddr_un address;
    std::filesystem::path path = folder_ / socketName;
    if (!socketAddress(path, address)) return false;
    ::unlink(path.c_str());  // left behind by an instance that did not end cleanly; we hold the lock
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    listenFD_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    sweep_ = new QTimer(this);
    // Sweeping every 500 ms (2000 / 4) drops a silent connection between 2.0 and 2.5 s after it
    // was accepted; the sweep starts with the first connection.
    sweep_->setInterval(connectionTimeout / 4);
    connect(sweep_, &QTimer::timeout, this, [this] { dropExpired(); });
    return true;
}

void SingleInstance::resign() {
    while (!connections_.empty()) dropConnection(connections_.front().fd);
    if (listenFD_ < 0) return;
    delete notifier_;
    notifier_ = nullptr;
    ::close(listenFD_);
    listenFD_ = -1;
    ::unlink((folder_ / socketName).c_str());
}

void SingleInstance::acceptPending() {
    for (;;) {
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // Drains the queue until accept4 fails, as it does on this non-blocking socket once no
        // connection waits.
        if (fd < 0) return;
        ucred peer{};
        socklen_t length = sizeof peer;
        // Only peers running as this same user are served; others are closed unanswered.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // A crowd of silent connections pushes each other out; a launch that speaks is served at once.
        if (connections_.size() >= maxPendingConnections) dropConnection(connections_.front().fd);
        Connection connection{fd, new QSocketNotifier(fd, QSocketNotifier::Read, this), {}, Clock::now()};
        connect(connection.notifier, &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        // Appended in accept order, so the front is the oldest, which dropExpired relies on.
        connections_.push_back(std::move(connection));
        if (!sweep_->isActive()) sweep_->start();
    }
}

void SingleInstance::readFrom(int fd) {
    auto it = std::find_if(connections_.begin(), connections_.end(), [fd](const Connection& c) { return c.fd == fd; });
    // The connection may already have been dropped before this activation arrived.
    if (it == connections_.end()) return;
    std::string_view expected(message);
    char buffer[16];
    // Reads at most one byte past the message so an over-long one shows: with "reopen\n" (7 bytes)
    // and nothing yet received, room is 8, and 8 bytes fail the size check below.
    std::size_t room = std::min(sizeof buffer, expected.size() + 1 - it->received.size());
    ssize_t n = ::recv(fd, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        dropConnection(fd);
        return;
    }
    it->received.append(buffer, static_cast<std::size_t>(n));
    // Every byte so far must match the start of the message, and any mismatch drops the
    // connection.
    if (it->received.size() > expected.size() || expected.substr(0, it->received.size()) != it->received) {
        dropConnection(fd);
        return;
    }
    if (it->received.size() < expected.size()) return;
    // A fresh connection's send buffer has room for the answer.
    (void)!::send(fd, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Dropped before the signal, so a slot already sees the connection gone.
    dropConnection(fd);
    Q_EMIT reopenRequested();
}

void SingleInstance::dropConnection(int fd) {
    auto it = std::find_if(connections_.begin(), connections_.end(), [fd](const Connection& c) { return c.fd == fd; });
    if (it == connections_.end()) return;
    // Possibly inside its own activation: let the event loop delete it.
    it->notifier->setEnabled(false);
    it->notifier->deleteLater();
    ::close(it->fd);
    connections_.erase(it);
    if (connections_.empty() && sweep_) sweep_->stop();
}

void SingleInstance::dropExpired() {
    Clock::time_point limit = Clock::now() - connectionTimeout;
    while (!connections_.empty() && connections_.front().since <= limit) dropConnection(connections_.front().fd);
}

}  // namespace relayden
