#pragma once
// One accepted TCP connection: blocking sends that never raise SIGPIPE (bounded by
// its send time-out), reads under a deadline, and a lingering close so that the peer
// receives the whole answer even when it sent more than was read.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace relayden {

class Connection {
public:
    enum class ReadResult { data, end, timeout, error };

    // Takes ownership. sendTimeout zero: sends wait for the peer without a bound.
    explicit Connection(int fd, std::chrono::milliseconds sendTimeout = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    // Everything or nothing useful: false when the peer is gone, the connection was
    // shut down, or it has taken nothing for the send time-out (counted from the last
    // bytes it took, in this call or an earlier one).
    bool sendAll(std::string_view data);
    // Waits for bytes until the deadline and puts what one read gives at the start of
    // `into`, setting `got` to their count (0 unless the result is data).
    ReadResult read(std::span<char> into, std::size_t& got, std::chrono::steady_clock::time_point deadline);
    // Ends our side, reads and drops what the peer still sends until it closes or the
    // time-out passes, then closes.
    void lingerClose(std::chrono::milliseconds timeout);
    // True when the peer has sent nothing that was not read: closing cannot reset the
    // connection, and with it maybe the answer.
    bool nothingUnread() const;
    // Gives the descriptor up to the caller.
    int release();
    // Wakes a reader or writer blocked on this connection (server stop).
    void abort();

private:
    int fd_;
    std::chrono::milliseconds sendTimeout_;
    std::chrono::steady_clock::time_point lastTaken_;
};

}  // namespace relayden
