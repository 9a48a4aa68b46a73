#pragma once
// The TCP listener on 127.0.0.1: one thread per connection (bounded), one request
// per connection. Connection threads accept for themselves and refuse other users'
// connections before they take a slot; a watch thread frees the slot of a client
// that leaves while its answer is being prepared.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/HTTPParser.h"
#include "http/HTTPStream.h"
#include "http/MemoryBudget.h"
#include "http/PeerOwner.h"
#include "support/MemoryRelease.h"

namespace relayden {

struct HTTPListenerConfig {
    std::size_t maxConnections = 64;  // beyond: 503
    HTTPRequestReader::Limits limits;  // beyond: 413
    // The body a page of another origin may send, whatever token it brings; beyond: 413.
    std::size_t foreignBodyBytes = std::size_t{2} << 20;
    // What the requests in flight may hold together (MemoryBudget); a request that finds it spent
    // waits for others to finish, this long in all whatever it waits for, then gets 503 with Retry-After.
    MemoryBudget::Limits memory;
    std::chrono::milliseconds memoryWait{10000};
    std::chrono::milliseconds requestTimeout{60000};  // a request not complete by then: 408
    std::chrono::milliseconds sendTimeout{60000};     // a client that stops reading is dropped
    std::chrono::milliseconds lingerTimeout{2000};
    // A trim of the heap asked for (MemoryRelease::releaseWhenQuiet) waits until no request
    // has opened or grown a large account (MemoryBudget::lastLargeDemand) for this long:
    // large requests close together keep their pages, and steady small traffic does not
    // keep freed heap from going back.
    std::chrono::milliseconds releaseAfterQuiet{1000};
    std::function<void()> releaseMemory = MemoryRelease::release;
    bool sameUserOnly = true;  // 403 for a peer socket owned by another user
    bool requireLocalHost = true;  // 403 for a Host header naming other than 127.0.0.1, localhost or [::1]
    PeerOwnerSources peerOwnerSources = PeerOwnerSources::netlinkThenSocketTables;
};

// What the owner makes of a request from its head, before its body is read.
struct HeadAnswer {
    // Answered at once: the body is never kept, only drained as it comes until the connection closes.
    std::optional<HTTPResponse> refusal;
    MemoryShare share = MemoryShare::owner;
    // What the request's work may take besides its body, per byte of the body: reserved from
    // the memory budget with the body (and a floor) before the body is read.
    double workPerBodyByte = 0;
    // The answer may take long to prepare: the listener watches for its client's leaving meanwhile.
    bool waits = true;
};

// How the owner words the answers the listener gives by itself. Unset members
// answer in plain text and end a stream cut short without a closing event.
struct HTTPErrorAnswers {
    // A whole answer for a failure: the status the error carries when `status` is 0,
    // else the listener's own status at its bounds (403, 408, 413, 503).
    std::function<HTTPResponse(std::int64_t status, const std::exception_ptr& error)> whole;
    // The last event of a stream cut short by `error`.
    std::function<std::string(const std::exception_ptr& error)> streamEnd;

    HTTPResponse answer(std::int64_t status, const std::exception_ptr& error) const;
    HTTPResponse answer(std::int64_t status, const std::string& message) const;
};

class HTTPListener {
public:
    // Must not throw; runs on the connection's thread and may block for a long time. The
    // request is the handler's to change: it may let its body go once it has read it.
    using Handler = std::function<RoutedHTTPResponse(HTTPRequest&)>;
    // Must not throw; asked once a request's head is complete. Unset: every head is taken.
    using HeadCheck = std::function<HeadAnswer(const HTTPRequest& head)>;

    HTTPListener(Handler handler, HTTPErrorAnswers answers, HTTPListenerConfig config = {},
                 HeadCheck headCheck = nullptr);
    ~HTTPListener();  // stops and waits for the connection threads
    HTTPListener(const HTTPListener&) = delete;
    HTTPListener& operator=(const HTTPListener&) = delete;

    // Stops first; throws RelaydenError::transport when the port cannot be bound. Port 0: any free port.
    void start(std::uint16_t port);
    // The first port that works from the preferred one upward, never past 65535.
    std::uint16_t start(std::uint16_t preferredPort, int fallbackLimit);
    // Stops listening and shuts every open connection down; does not wait for their threads.
    void stop();
    // Stops listening; open connections go on until their answer is written.
    void stopAccepting();
    // Shuts every open connection down and cancels their requests' clientGone.
    void closeConnections();
    std::optional<std::uint16_t> port() const;
    // Connections holding a slot of the bound; a client that leaves while its answer is
    // prepared frees its slot at once, and the request's clientGone is cancelled.
    std::size_t openConnections() const;
    // Until no thread works for a connection any more (slot freed or not).
    void waitUntilIdle() const;
    // As waitUntilIdle, giving up at the deadline; true when idle.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) const;

    // The budget the requests in flight draw on; the owner's long-lived holders (the response store) too.
    const std::shared_ptr<MemoryBudget>& memory() const;

    // Head and body of a whole answer as written: Content-Length unless present in any
    // case, "Connection: close", the cross-origin headers.
    static std::string wholeAnswer(const HTTPResponse& response);

    struct State;

private:
    std::shared_ptr<State> state_;
    mutable std::mutex startLock_;
    std::thread watchThread_;
    int listenFD_ = -1;
    int wakeFD_ = -1;
};

}  // namespace relayden
