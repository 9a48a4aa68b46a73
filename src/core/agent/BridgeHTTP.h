#pragma once
// Loopback HTTP between the application and its bridge: the readiness test
// with its token challenge, the port probe, and the streamed run request.
// libcurl with proxies disabled: these requests never leave the machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace relayden::BridgeHTTP {

inline constexpr const char* challengeHeader = "X-Relayden-Bridge-Challenge";
inline constexpr const char* proofHeader = "X-Relayden-Bridge-Proof";

// Lower-case hex HMAC-SHA256 of the challenge under the launch token.
std::string healthProof(std::string_view token, std::string_view challenge);
bool constantTimeEquals(std::string_view a, std::string_view b);

// One GET of the health URL: status 200, a body containing "ok":true or
// "ok": true, and a proof that the answering process holds the token.
bool isHealthy(const std::string& url, const std::string& token, std::chrono::milliseconds timeout);

// Whether something accepts TCP connections on 127.0.0.1 at the port.
bool tcpPortIsOpen(std::uint16_t port, std::chrono::milliseconds timeout);
// Whether 127.0.0.1 at the port can be bound now, as a listener would (a socket
// bound there without listening is caught here, not by tcpPortIsOpen).
bool tcpPortIsFree(std::uint16_t port);

// The sockets of open transfers, by generation, so that all transfers of a
// generation can be cut at once from another thread (a stopping server must
// not wait for a stalled run).
class OpenTransfers {
public:
    // Cuts every open transfer of a generation below `generation`, and refuses
    // new ones of those generations.
    void cutBefore(std::uint64_t generation);
    // For post(): false when the generation has been cut.
    bool add(int fd, std::uint64_t generation);
    void remove(int fd);

private:
    std::mutex lock_;
    std::uint64_t firstAllowed_ = 0;
    std::set<std::pair<int, std::uint64_t>> open_;
};

// A body written piece by piece as it is sent (chunked), so that a body of tens of MB is
// never held whole: next() gives the next bytes (valid until the following call), empty once
// done; rewind() starts again from the first, for a transfer sent again.
struct StreamedBody {
    std::function<std::string_view()> next;
    std::function<void()> rewind;
};

// One POST whose answer is read as it arrives.
struct StreamedPost {
    std::string url;
    std::string bearerToken;
    std::string body;
    // Set: sent in place of `body`.
    std::optional<StreamedBody> pieces;
    // Longest wait for further data, response head included.
    std::chrono::milliseconds idleTimeout{180000};
    // Longest wait for the first bytes of the answer's body, counted as idleTimeout is (an
    // interim answer, or the request's last bytes leaving, starts it again).
    std::chrono::milliseconds firstDataTimeout{180000};
    // Once no data has arrived for probeInterval, asked at every progress report (about once
    // a second) whether the other end still works, so it mostly answers from what it knows;
    // false ends the transfer as one that went silent (a hung peer is not waited for to the
    // idle limit).
    std::function<bool()> stillAnswers;
    std::chrono::milliseconds probeInterval{3000};
    // Body bytes of a 2xx answer, as they arrive. May throw: the transfer stops
    // and the error is rethrown by post().
    std::function<void(std::string_view)> onBody;
    // Of an answer outside 2xx, only this many bytes are kept; the rest is not read.
    std::size_t maxErrorBody = 4096;
    // Where the transfer's socket is registered, and under which generation.
    OpenTransfers* transfers = nullptr;
    std::uint64_t generation = 0;
};

struct StreamedPostResult {
    bool responded = false;  // a response head arrived
    long status = 0;
    std::string errorBody;      // the body of an answer outside 2xx, up to maxErrorBody bytes
    bool errorBodyCut = false;  // the body was longer: its first maxErrorBody bytes are in errorBody
    // Set when the transfer failed: before a response, or while reading the body.
    bool failed = false;
    bool accepted = false;          // the other end took the request: an interim 1xx answer, or any answer
    bool timedOut = false;          // the failure was the idle limit, or the other end no longer answering
    std::chrono::milliseconds silence{0};  // for the idle limit: how long nothing came
    bool unanswered = false;        // the failure was stillAnswers saying no
    bool endedEarly = false;        // the other end closed the connection before the answer was whole
    bool notConnected = false;      // no connection could be made: the other end never had the request
    bool notHTTP = false;           // what came back is not an HTTP answer
    bool reusedConnection = false;  // a completed transfer went over a connection kept from an earlier one
    std::string failure;     // what went wrong, free of secrets

    // The failure of a transfer whose other end no longer answers, as stillAnswers saying no
    // makes it.
    void markUnanswered();
};

// Runs the transfer on the calling thread; rethrows what onBody threw. Connections
// to the bridge are kept open between posts and reused.
StreamedPostResult post(const StreamedPost& request);

}  // namespace relayden::BridgeHTTP
