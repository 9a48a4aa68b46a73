/*
 * Wraps one owned socket descriptor with sends and reads that never block in the kernel: each call
 * uses MSG_DONTWAIT and waits only in poll, which lets the code bound the wait itself. sendAll
 * measures its time-out from lastTaken_, a timestamp that carries across calls. lingerClose and
 * release both set the descriptor to -1, so the destructor closes it at most once.
 */
#include "http/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace relayden {

Connection::Connection(int fd, std::chrono::milliseconds sendTimeout)
    : fd_(fd), sendTimeout_(sendTimeout), lastTaken_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
// The result is clamped to 0..60000 ms so it fits poll's int argument. Callers loop, so a deadline
// 90 s away is waited out as 60000 ms and then about 30000 ms.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}
}  // namespace

bool Connection::sendAll(std::string_view data) {
    // The time-out counts from the last bytes the socket took, across sends: the kernel's own
    // wait would start again after every partial send, so a peer that stopped reading would be
    // waited for several times over.
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            lastTaken_ = std::chrono::steady_clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        int wait = -1;
        if (sendTimeout_.count() > 0) {
            wait = millisecondsUntil(lastTaken_ + sendTimeout_);
            // For example, with a 5000 ms time-out and the last bytes taken 4200 ms ago, poll
            // waits at most 800 ms. A result of 0 means the time-out has already passed.
            if (wait == 0) return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        // Readiness is not inspected here. The next send reports the socket's state, and an
        // expired wait makes the next pass return false.
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return false;
    }
    return true;
}

Connection::ReadResult Connection::read(std::span<char> into, std::size_t& got,
                                        std::chrono::steady_clock::time_point deadline) {
    got = 0;
    // The bytes are usually there already (a new connection's request, the rest of a
    // body): one read without waiting saves a poll.
    bool tryFirst = true;
    for (;;) {
        if (tryFirst) {
            tryFirst = false;
            ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
            if (n == 0) return ReadResult::end;
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return ReadResult::data;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReadResult::error;
        }
        pollfd p{fd_, POLLIN, 0};
        int wait = millisecondsUntil(deadline);
        int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadResult::error;
        }
        if (ready == 0) {
            // A poll that returned 0 before the deadline was cut short by the 60000 ms cap, so the
            // loop polls again.
            if (wait == 0 || std::chrono::steady_clock::now() >= deadline) return ReadResult::timeout;
            continue;
        }
        ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ReadResult::error;
        }
        if (n == 0) return ReadResult::end;
        got = static_cast<std::size_t>(n);
        return ReadResult::data;
    }
}

void Connection::lingerClose(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t drained = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int wait = millisecondsUntil(deadline);
        if (wait == 0) break;
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        // On Linux TCP, MSG_TRUNC discards the bytes without copying them, so the buffer is never
        // filled.
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_TRUNC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
        // A peer that keeps sending is drained for at most 256 MiB before the socket is closed
        // anyway.
        if (drained > (256u << 20)) break;
    }
    ::close(fd_);
    fd_ = -1;
}

bool Connection::nothingUnread() const {
    if (fd_ < 0) return true;
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A return of 0 means the peer closed, and EAGAIN means nothing is waiting. Pending data or
    // any other error yields false.
    return got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

int Connection::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Connection::abort() {
    // shutdown, not close: the descriptor stays owned and valid while blocked calls on it return.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace relayden
