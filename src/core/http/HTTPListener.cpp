#include "http/HTTPListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/CORS.h"
#include "http/Connection.h"
#include "http/HostHeader.h"
#include "http/ListenerAccounting.h"
#include "http/PeerOwner.h"
#include "http/StreamingWriter.h"
#include "model/RelaydenError.h"
#include "support/Cancellation.h"
#include "support/MemoryRelease.h"
#include "support/Text.h"

namespace relayden {

struct HTTPListener::State {
    explicit State(const HTTPListenerConfig& config) : config(config), accounting(config.maxConnections) {}
    Handler handler;
    HeadCheck headCheck;
    HTTPErrorAnswers answers;
    HTTPListenerConfig config;
    std::shared_ptr<MemoryBudget> memory = MemoryBudget::make(config.memory);
    std::string busy;  // the answer beyond the bound, written once
    uid_t user = ::geteuid();
    std::atomic<int> port{-1};

    mutable std::mutex lock;
    mutable std::condition_variable idle;  // no connection, or no thread, is left
    ListenerAccounting accounting;
    struct Open {
        Connection* connection;
        std::shared_ptr<Cancellation> clientGone;
        bool released = false;  // its client left; the slot is free again
    };
    std::map<std::uint64_t, Open> open;
    // Connections whose answer is being prepared, watched by the watch thread for
    // their client's leaving (epoll, so that a connection thread adds itself without
    // waking that thread).
    int watchFD = ::epoll_create1(EPOLL_CLOEXEC);
    ~State() {
        if (watchFD >= 0) ::close(watchFD);
    }

    // Connection threads accept for themselves, each blocked in accept4 on the shared
    // listening socket (the kernel wakes one per connection), so that a connection costs
    // one wake-up and no hand-off. A thread whose connection has ended goes back to
    // accepting; one that waited a whole idle lifetime ends unless it is the last.
    // The socket is closed only when no thread that took it (accounting.listenerFree)
    // can still use it or admit what it accepted.
    int listenFD = -1;  // -1 while not listening
    sockaddr_in listenAddress{};
    std::condition_variable listenerChanged;  // listenFD changed, or the listener became free
    bool closing = false;

    // Wakes the watch thread for refused connections handed to it (accounting.handOverRefused),
    // and when a connection has finished while a trim of the heap is asked for.
    int wakeFD = -1;
};

namespace {

// Writing to a closed socket must never end the process.
struct IgnoreSIGPIPE {
    IgnoreSIGPIPE() { ::signal(SIGPIPE, SIG_IGN); }
};

void sendWhole(Connection& connection, const HTTPResponse& response) {
    connection.sendAll(HTTPListener::wholeAnswer(response));
}

// While registered, the watch thread hears of the client's leaving: one report
// (EPOLLONESHOT) of a reset, an error or a hang-up. The end of the client's stream
// is not one: after a whole request it only ends the client's input (a half-close),
// and a client that closed altogether is found out by the first send to it.
struct DepartureWatch {
    int watchFD;
    int fd;
    bool watching = false;
    DepartureWatch(int watchFD, int fd, std::uint64_t id) : watchFD(watchFD), fd(fd) {
        epoll_event event{};
        // EPOLLHUP and EPOLLERR are reported whatever is asked.
        event.events = EPOLLONESHOT;
        event.data.u64 = id;
        watching = watchFD >= 0 && ::epoll_ctl(watchFD, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    ~DepartureWatch() {
        if (watching) ::epoll_ctl(watchFD, EPOLL_CTL_DEL, fd, nullptr);
    }
    DepartureWatch(const DepartureWatch&) = delete;
    DepartureWatch& operator=(const DepartureWatch&) = delete;
};

void respond(HTTPListener::State& state, Connection& connection, std::uint64_t id, HTTPRequest& request,
             bool waits) {
    // A request answered at once is not watched: that would cost it two calls for nothing.
    std::optional<DepartureWatch> watch;
    if (waits) watch.emplace(state.watchFD, connection.fd(), id);
    RoutedHTTPResponse routed;
    try {
        routed = state.handler(request);
    } catch (...) {
        routed = state.answers.answer(0, std::current_exception());
    }
    if (auto* whole = std::get_if<HTTPResponse>(&routed)) {
        // The answer is ready: a client that closes once it has read it has not left early.
        watch.reset();
        sendWhole(connection, *whole);
        return;
    }
    auto& stream = std::get<HTTPStreamResponse>(routed);
    // A writer waiting for the next frame learns at once that nobody reads any more.
    Cancellation::Registration stop;
    if (request.clientGone && stream.chunks)
        stop = request.clientGone->onCancel([chunks = stream.chunks] {
            chunks->fail(std::make_exception_ptr(std::runtime_error("The client closed the connection.")));
        });
    sendStreaming(connection, stream, state.answers.streamEnd);
}

// One read into the reader. A declared body goes straight into the room the reader
// reserved for it (freed with the request), as much of it as has arrived; anything
// else goes through a buffer on the stack: connection threads are reused, and their
// stacks are given back when they end, while heap blocks would stay with the threads'
// malloc arenas. Not inlined, so that the answer is not prepared above that buffer.
[[gnu::noinline]] Connection::ReadResult readInto(Connection& connection, HTTPRequestReader& reader,
                                                  std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    if (auto room = reader.bodySpace(); !room.empty()) {
        auto result = connection.read(room, got, deadline);
        reader.commit(got);
        return result;
    }
    char buffer[65536];
    auto result = connection.read(std::span<char>(buffer, sizeof buffer), got, deadline);
    reader.append(std::string_view(buffer, got));
    return result;
}

// What a request was let in with, from its head.
struct Admission {
    HeadAnswer answer;
    std::shared_ptr<MemoryAccount> memory;
    // What it holds besides its body and the work on it: taken only with a body, or work on one.
    std::size_t floor = 0;
    bool chunked = false;
    // Its chunked body could not be held now: it is read on without being kept, only to tell
    // whether it could ever have been (413) or could be later (503).
    bool counting = false;
};

HTTPResponse busyAnswer(const HTTPListener::State& state) {
    return MemoryBudgetExhausted::withRetryAfter(
        state.answers.answer(503, std::make_exception_ptr(MemoryBudgetExhausted())));
}

HTTPResponse tooLargeAnswer(const HTTPListener::State& state, MemoryShare share) {
    if (share == MemoryShare::foreign)
        return state.answers.answer(413, "A page of another origin may send at most " +
                                             std::to_string(state.config.foreignBodyBytes >> 20) +
                                             " MiB in a request body to Relayden.");
    return state.answers.answer(413, "The request is larger than this server accepts.");
}

// What a request holds with a body of `bodyBytes`: the floor, the body and the work on it.
std::size_t demandOf(const Admission& admission, std::size_t bodyBytes) {
    return admission.floor + bodyBytes +
           static_cast<std::size_t>(static_cast<double>(bodyBytes) * admission.answer.workPerBodyByte);
}

// The request's account grown to `bytes` by the budget's rule (MemoryAccount::require), or the
// answer that refuses it: 413 when it could never hold them, 503 when they did not come in time.
std::optional<HTTPResponse> charge(const HTTPListener::State& state, MemoryAccount& account, std::size_t bytes) {
    try {
        account.require(bytes);
        return std::nullopt;
    } catch (const MemoryBudgetTooSmall&) {
        return state.answers.answer(413, std::current_exception());
    } catch (const MemoryBudgetExhausted&) {
        return busyAnswer(state);
    }
}

// Lets a request in from its head, or gives the answer that refuses it: a Host that is not ours,
// the owner's refusal, a body past its bound, a reservation the budget could never hold, or a
// memory budget that stays spent until the wait is over.
std::optional<HTTPResponse> admit(HTTPListener::State& state, HTTPRequestReader& reader, const HTTPRequest& head,
                                  Admission& admission) {
    if (state.config.requireLocalHost) {
        auto host = head.header("host");
        // An empty Host is what a request without an authority sends; no browser does.
        if (host && !host->empty() && !HostHeader::namesLoopback(*host))
            return state.answers.answer(403, "Relayden answers only requests addressed to 127.0.0.1 or localhost.");
    }
    admission.answer = state.headCheck ? state.headCheck(head) : HeadAnswer{};
    if (admission.answer.refusal) return std::move(admission.answer.refusal);
    const auto share = admission.answer.share;
    if (share == MemoryShare::foreign) reader.limitBody(state.config.foreignBodyBytes);
    if (reader.exceedsLimits()) return tooLargeAnswer(state, share);
    const auto declared = reader.declaredBodyBytes();
    admission.chunked = !declared;
    const std::size_t body = declared.value_or(0);
    // A request without a body (a read of a stored response, the model list) takes nothing: a
    // route that builds a large answer charges it.
    if (body > 0 || admission.chunked || admission.answer.workPerBodyByte > 0)
        admission.floor = MemoryBudget::requestFloorBytes;
    admission.memory = state.memory->open(share, state.config.memoryWait);
    return charge(state, *admission.memory, demandOf(admission, body));
}

// A body of no declared length is charged as it comes, by what it holds so far; it is refused
// for good the moment it passes what could ever be held. One the budget cannot hold now is read
// on without being kept, and refused once it ends or passes that.
std::optional<HTTPResponse> countBody(const HTTPListener::State& state, HTTPRequestReader& reader,
                                      Admission& admission) {
    const std::size_t body = reader.bodyBytes();
    const std::size_t demand = demandOf(admission, body);
    const auto share = admission.answer.share;
    const std::size_t capacity = state.memory->capacity(share);
    if (demand > capacity) {
        const double perByte = 1 + admission.answer.workPerBodyByte;
        const auto largest =
            static_cast<std::size_t>(static_cast<double>(capacity - std::min(capacity, admission.floor)) / perByte);
        return state.answers.answer(413, std::make_exception_ptr(MemoryBudgetTooSmall::bodyPassed(
                                             largest, capacity, state.memory->limits().total, share)));
    }
    if (admission.counting) {
        if (reader.bodyComplete()) return busyAnswer(state);
        return std::nullopt;
    }
    try {
        admission.memory->require(demand);
    } catch (const MemoryBudgetExhausted&) {
        if (reader.bodyComplete()) return busyAnswer(state);
        admission.counting = true;
        reader.discardBody();
        admission.memory.reset();
    }
    return std::nullopt;
}

// Asks for the heap a request's reading left behind to go back, when nobody routed it.
struct ReleaseUnrouted {
    const HTTPRequestReader& reader;
    std::size_t large;
    bool routed = false;
    ~ReleaseUnrouted() {
        if (!routed && reader.heldBytes() >= large) MemoryRelease::releaseWhenQuiet();
    }
};

// Answers a request refused before its body was read, then drains what its client still sends
// (never keeping it) until the client closes or the request's time is up: a client that sends
// its whole body before it reads gets the answer rather than a reset.
void refuseUnread(Connection& connection, const HTTPResponse& answer, std::chrono::milliseconds linger,
                  std::chrono::steady_clock::time_point deadline) {
    sendWhole(connection, answer);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    connection.lingerClose(std::max(linger, left));
}

// True when a whole request was read and answered: its client has nothing more to send.
bool readAndAnswer(HTTPListener::State& state, std::uint64_t id, Connection& connection,
                   const std::shared_ptr<Cancellation>& clientGone) {
    const auto& config = state.config;
    const auto& answers = state.answers;
    HTTPRequestReader reader(config.limits);
    ReleaseUnrouted release{reader, state.memory->largeBytes()};
    auto deadline = std::chrono::steady_clock::now() + config.requestTimeout;
    bool sentContinue = false;
    std::optional<Admission> admission;
    // A refused request holds nothing of the budget while its client's last bytes are drained.
    auto refuse = [&](const HTTPResponse& answer) {
        if (admission) admission->memory.reset();
        refuseUnread(connection, answer, config.lingerTimeout, deadline);
        return false;
    };
    // The client's input ended before a whole request, or no bytes after the head can make one.
    auto unparsable = [&] {
        sendWhole(connection, answers.answer(0, std::make_exception_ptr(RelaydenError::badRequest("Could not parse HTTP request."))));
        return false;
    };
    for (;;) {
        switch (readInto(connection, reader, deadline)) {
            case Connection::ReadResult::error:
                sendWhole(connection, answers.answer(0, std::make_exception_ptr(std::system_error(errno, std::generic_category(), "read"))));
                return false;
            case Connection::ReadResult::timeout:
                sendWhole(connection, answers.answer(408, "The request was not completed in time."));
                return false;
            case Connection::ReadResult::end: return unparsable();
            case Connection::ReadResult::data: break;
        }
        if (!admission) {
            if (auto head = reader.head()) {
                // Refused from its head, a request's body is never kept: the caller drains it while closing.
                if (auto refusal = admit(state, reader, *head, admission.emplace())) return refuse(*refusal);
            }
        }
        if (admission && admission->chunked) {
            if (auto refusal = countBody(state, reader, *admission)) return refuse(*refusal);
        }
        // A body only counted is never answered with what it held.
        if (auto request = admission && admission->counting ? std::nullopt : reader.takeRequest()) {
            release.routed = true;
            request->clientGone = clientGone;
            if (admission) request->memory = std::move(admission->memory);
            respond(state, connection, id, *request, !admission || admission->answer.waits);
            return true;
        }
        if (reader.exceedsLimits())
            return refuse(tooLargeAnswer(state, admission ? admission->answer.share : MemoryShare::owner));
        if (reader.malformed()) return unparsable();
        if (!sentContinue && reader.shouldSendContinue()) {
            if (!connection.sendAll("HTTP/1.1 100 Continue\r\n\r\n")) {
                sendWhole(connection, answers.answer(0, std::make_exception_ptr(std::system_error(EPIPE, std::generic_category(), "write"))));
                return false;
            }
            sentContinue = true;
        }
    }
}

// How long a connection thread waits for a connection before it ends (unless it is
// the last one accepting): set on the listening socket as its receive time-out.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

// Frees the slots of connections whose client has left while their answer was being
// prepared, and tells whoever prepares it; the connection's thread finishes alone.
void releaseDeparted(HTTPListener::State& state) {
    epoll_event events[64];
    int count = ::epoll_wait(state.watchFD, events, 64, 0);
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<Cancellation> clientGone;
        {
            std::lock_guard guard(state.lock);
            auto it = state.open.find(events[i].data.u64);
            if (it == state.open.end() || it->second.released) continue;
            it->second.released = true;
            // Sends fail at once from here on instead of going to a peer that is gone.
            it->second.connection->abort();
            clientGone = it->second.clientGone;
            state.accounting.clientLeft();
        }
        clientGone->cancel();
    }
}

// Refused connections kept until their peer closes; beyond, they are closed at once.
constexpr std::size_t kMostLingering = ListenerAccounting::kMostRefused;

// Answers a connection the listener will not serve without giving it a slot: what
// the peer sent so far is dropped, the answer goes out with our end closed, and the
// socket goes to the watch thread to wait among the lingering ones (a bounded few)
// for the peer to close, so that the answer is not lost to a reset.
void refuse(HTTPListener::State& state, int fd, const std::string& answer) {
    char sink[16384];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) > 0) {
    }
    ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    {
        std::lock_guard guard(state.lock);
        if (state.accounting.handOverRefused(fd)) {
            fd = -1;
            std::uint64_t one = 1;
            (void)!::write(state.wakeFD, &one, sizeof one);
        }
    }
    if (fd >= 0) ::close(fd);
}

// The answer for a connection of another user, or nullopt for the owner's.
std::optional<std::string> refusal(HTTPListener::State& state, PeerOwnerLookup& owners, const sockaddr_in& local,
                                   const sockaddr_in& peer) {
    auto owner = owners.owner(local, peer);
    if (owner.unavailable) {
        static std::once_flag logged;
        std::call_once(logged, [&] {
            std::fprintf(stderr, "relayden: refusing every connection: %s\n", owner.unavailable->c_str());
        });
        return HTTPListener::wholeAnswer(state.answers.answer(
            403, "Relayden cannot tell which user opened this connection: " + *owner.unavailable + "."));
    }
    if (!owner.uid || *owner.uid != state.user)
        return HTTPListener::wholeAnswer(
            state.answers.answer(403, "Only the user running Relayden may use this server."));
    return std::nullopt;
}

// How long to leave the listening socket alone after accepting failed for want of
// resources: growing from 10 ms to 200 ms while the want lasts.
std::chrono::milliseconds acceptPause(std::chrono::milliseconds last) {
    if (last.count() == 0) return std::chrono::milliseconds(10);
    return std::min(last * 2, std::chrono::milliseconds(200));
}

void connectionThread(std::shared_ptr<HTTPListener::State> state);

// With the thread counted as starting; false when no thread could be made.
bool startConnectionThread(const std::shared_ptr<HTTPListener::State>& state) {
    try {
        std::thread(connectionThread, state).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Accepting is deferred until a connection's request has begun to arrive while
// clients come in parallel (see ListenerAccounting::accepted).
void setDeferAccepting(int listenFD, bool defer) {
    int seconds = defer ? 1 : 0;
    ::setsockopt(listenFD, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

void leaveListener(HTTPListener::State& state) {
    if (state.accounting.leaveListener()) state.listenerChanged.notify_all();
}

void connectionThread(std::shared_ptr<HTTPListener::State> state) {
    // Asked on this thread, before a connection takes a slot: another user's
    // connections never count against the owner's bound. Each thread keeps its own
    // netlink socket, opened now so that a process short of descriptors later can
    // still tell its peers.
    std::optional<PeerOwnerLookup> owners;
    if (state->config.sameUserOnly) owners.emplace(state->config.peerOwnerSources);
    auto& accounting = state->accounting;
    using Record = decltype(state->open)::node_type;
    std::chrono::milliseconds pause{};
    // The connection just served, closed once this thread has counted it out and is
    // accepting again, so that a connection costs two turns of the lock.
    std::unique_ptr<Connection> finished;
    Record finishedRecord;
    std::unique_lock guard(state->lock);
    accounting.threadRunning();
    while (!state->closing && state->listenFD >= 0) {
        int listenFD = state->listenFD;
        sockaddr_in local = state->listenAddress;
        accounting.acceptBegins();
        guard.unlock();
        finished.reset();
        finishedRecord = {};
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int fd = ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            guard.lock();
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The waiting connection stays ready while accepting it fails; retrying at once would spin.
                pause = acceptPause(pause);
                state->listenerChanged.wait_for(guard, pause, [&] { return state->listenFD != listenFD; });
            }
            // EAGAIN: a whole idle lifetime without a connection.
            bool stay = accounting.acceptFailed(error == EAGAIN || error == EWOULDBLOCK);
            leaveListener(*state);
            if (!stay) break;
            continue;
        }
        std::optional<std::string> refused;
        if (owners) refused = refusal(*state, *owners, local, peer);
        // Made before taking the lock, which then only links them in.
        auto connection = std::make_unique<Connection>(fd, state->config.sendTimeout);
        auto clientGone = Cancellation::make();
        Record record;
        if (!refused) {
            decltype(state->open) scratch;
            record = scratch.extract(scratch.emplace(0, HTTPListener::State::Open{connection.get(), clientGone}).first);
        }
        guard.lock();
        pause = {};
        auto admission = accounting.accepted(refused.has_value(), state->listenFD == listenFD);
        std::uint64_t id = admission.id;
        if (id != 0) {
            record.key() = id;
            state->open.insert(std::move(record));
            if (admission.deferAccepting) setDeferAccepting(listenFD, *admission.deferAccepting);
        } else if (!refused) {
            refused = state->busy;
        }
        leaveListener(*state);
        guard.unlock();
        if (admission.startAnother && !startConnectionThread(state)) {
            // This thread accepts again once its connection has ended.
            std::lock_guard again(state->lock);
            accounting.threadNotStarted();
        }
        if (refused) {
            refuse(*state, connection->release(), *refused);
            guard.lock();
            continue;
        }
        bool wholeRequest = false;
        try {
            wholeRequest = readAndAnswer(*state, id, *connection, clientGone);
        } catch (...) {
            // Nothing on a connection may end the process; the peer just loses this answer.
        }
        // A connection whose whole request was read closes at once, unless more came after it.
        bool closeNow = wholeRequest && connection->nothingUnread();
        guard.lock();
        finishedRecord = state->open.extract(id);
        // A client that has left reads nothing more: no lingering for it either.
        bool released = finishedRecord.mapped().released;
        if (!released && !closeNow) {
            guard.unlock();
            connection->lingerClose(state->config.lingerTimeout);
            guard.lock();
        }
        if (accounting.connectionFinished(released)) state->idle.notify_all();
        if (MemoryRelease::releaseAsked()) {
            // The watch thread learns that a trim is asked for.
            std::uint64_t one = 1;
            if (state->wakeFD >= 0) (void)!::write(state->wakeFD, &one, sizeof one);
        }
        finished = std::move(connection);
    }
    guard.unlock();
    finished.reset();
    finishedRecord = {};
    guard.lock();
    if (accounting.threadEnded()) state->idle.notify_all();
}

struct Lingering {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};

// When a trim of the heap that was asked for is due: once no request has asked the budget for
// much for the quiet time. Large work that keeps coming would only fault the pages in again;
// small requests, a long stream or a client that left take little and hold nothing back.
std::optional<std::chrono::steady_clock::time_point> releaseDue(HTTPListener::State& state) {
    if (!MemoryRelease::releaseAsked()) return std::nullopt;
    return std::max(state.memory->lastLargeDemand(), MemoryRelease::lastAsked()) + state.config.releaseAfterQuiet;
}

// Watches for clients that leave while their answer is prepared, keeps refused
// connections until their peer closes or their time is up, and gives freed heap
// back once the server is quiet.
void watchLoop(std::shared_ptr<HTTPListener::State> state, int wakeFD) {
    std::vector<Lingering> lingering;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        fds.assign({{wakeFD, POLLIN, 0}, {state->watchFD, POLLIN, 0}});
        int wait = -1;
        auto until = [&](std::chrono::steady_clock::time_point deadline) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            int clipped = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000)) + 1;
            wait = wait < 0 ? clipped : std::min(wait, clipped);
        };
        for (const auto& l : lingering) {
            fds.push_back({l.fd, POLLIN, 0});
            until(l.deadline);
        }
        auto release = releaseDue(*state);
        if (release) until(*release);
        int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) releaseDeparted(*state);
        now = std::chrono::steady_clock::now();
        if (release = releaseDue(*state); release && now >= *release && MemoryRelease::takeReleaseRequest())
            state->config.releaseMemory();
        // Refused connections: drop what they still send, close at their end or deadline.
        std::vector<Lingering> still;
        for (std::size_t i = 0; i < lingering.size(); ++i) {
            auto& l = lingering[i];
            bool done = now >= l.deadline;
            if (!done && fds[i + 2].revents) {
                char sink[16384];
                ssize_t got = ::recv(l.fd, sink, sizeof sink, MSG_DONTWAIT);
                done = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (done) ::close(l.fd);
            else still.push_back(l);
        }
        lingering.swap(still);
        if (fds[0].revents) {
            std::uint64_t count;
            (void)!::read(wakeFD, &count, sizeof count);
            std::vector<int> refused;
            bool ending;
            {
                std::lock_guard guard(state->lock);
                refused = state->accounting.takeRefused();
                ending = !state->accounting.watching();
            }
            for (int fd : refused) {
                if (lingering.size() >= kMostLingering)
                    ::close(fd);
                else
                    lingering.push_back({fd, now + state->config.lingerTimeout});
            }
            if (ending) break;
        }
    }
    for (const auto& l : lingering) ::close(l.fd);
    std::lock_guard guard(state->lock);
    for (int fd : state->accounting.closeWatch()) ::close(fd);
}

}  // namespace

HTTPResponse HTTPErrorAnswers::answer(std::int64_t status, const std::exception_ptr& error) const {
    if (whole) return whole(status, error);
    return withException(error, [&](const std::exception& e) {
        std::int64_t answered = status;
        if (const auto* own = dynamic_cast<const RelaydenError*>(&e); own && answered == 0) answered = own->statusCode();
        return HTTPResponse{answered == 0 ? 500 : answered, {{"Content-Type", "text/plain; charset=utf-8"}}, e.what()};
    });
}

HTTPResponse HTTPErrorAnswers::answer(std::int64_t status, const std::string& message) const {
    return answer(status, std::make_exception_ptr(std::runtime_error(message)));
}

HTTPListener::HTTPListener(Handler handler, HTTPErrorAnswers answers, HTTPListenerConfig config, HeadCheck headCheck)
    : state_(std::make_shared<State>(config)) {
    static IgnoreSIGPIPE ignore;
    // The watch thread gives freed heap back when the server is quiet; until then it is reused.
    MemoryRelease::keepFreedUntilReleased();
    state_->handler = std::move(handler);
    state_->headCheck = std::move(headCheck);
    state_->answers = std::move(answers);
    state_->busy = wholeAnswer(state_->answers.answer(503, "Too many open connections."));
}

HTTPListener::~HTTPListener() {
    stop();
    std::unique_lock guard(state_->lock);
    state_->closing = true;
    state_->idle.wait(guard, [&] { return state_->accounting.idle() && state_->accounting.noThreads(); });
}

const std::shared_ptr<MemoryBudget>& HTTPListener::memory() const { return state_->memory; }

std::string HTTPListener::wholeAnswer(const HTTPResponse& response) {
    bool hasLength = false;
    for (const auto& entry : response.headers)
        if (text::equalsIgnoringASCIICase(entry.first, "Content-Length")) hasLength = true;
    std::string length = hasLength ? std::string() : std::to_string(response.body.size());
    // The fields the listener adds, sorted by name as the answer's own are: the two are
    // merged without copying them, and an added field replaces one of the same name.
    using Field = std::pair<std::string_view, std::string_view>;
    // Sized from what goes in: the cross-origin fields, Connection and Content-Length.
    std::array<Field, std::tuple_size_v<CORSHeaderList> + 2> added;
    std::size_t count = 0;
    for (const auto& [name, value] : corsHeaderList()) added[count++] = {name, value};
    added[count++] = {"Connection", "close"};
    if (!hasLength) added[count++] = {"Content-Length", length};
    std::sort(added.begin(), added.begin() + count);
    const char* reason = HTTPStatusText::text(response.status);
    std::size_t size = 32 + std::strlen(reason) + response.body.size();
    for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
    for (std::size_t i = 0; i < count; ++i) size += added[i].first.size() + added[i].second.size() + 4;
    std::string out;
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += reason;
    out += "\r\n";
    auto field = [&](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    };
    auto own = response.headers.begin();
    std::size_t next = 0;
    while (own != response.headers.end() || next < count) {
        if (next == count || (own != response.headers.end() && std::string_view(own->first) < added[next].first)) {
            field(own->first, own->second);
            ++own;
            continue;
        }
        if (own != response.headers.end() && own->first == added[next].first) ++own;
        field(added[next].first, added[next].second);
        ++next;
    }
    out += "\r\n";
    out += response.body;
    return out;
}

void HTTPListener::start(std::uint16_t port) {
    stop();
    std::lock_guard guard(startLock_);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int wake = -1;
    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
        throw RelaydenError::transport("Could not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                       std::strerror(error));
    };
    if (fd < 0) fail(errno);
    int one = 1;
    // Connections the server closed sit in TIME_WAIT; a restart must get the same port at once.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections inherit these from the listening socket, which saves a call per
    // connection. The receive time-out bounds a blocking accept4 (an idle thread's
    // lifetime); reads on a connection never block without a poll first.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto asTimeval = [](std::chrono::milliseconds d) {
        return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
    };
    auto idleLifetime = asTimeval(kIdleThreadLifetime);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idleLifetime, sizeof idleLifetime);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail(errno);
    if (::listen(fd, 511) != 0) fail(errno);
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail(errno);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) fail(errno);
    {
        std::lock_guard state(state_->lock);
        auto& accounting = state_->accounting;
        accounting.openWatch();
        state_->wakeFD = wake;
        state_->listenFD = fd;
        state_->listenAddress = address;
        accounting.listening();
        accounting.threadStarting();
        if (!startConnectionThread(state_)) {
            accounting.threadNotStarted();
            accounting.closeWatch();
            state_->listenFD = -1;
            state_->wakeFD = -1;
            fail(EAGAIN);
        }
    }
    listenFD_ = fd;
    wakeFD_ = wake;
    state_->port = ntohs(address.sin_port);
    watchThread_ = std::thread(watchLoop, state_, wake);
}

std::uint16_t HTTPListener::start(std::uint16_t preferredPort, int fallbackLimit) {
    int attempts = fallbackLimit > 1 ? fallbackLimit : 1;
    std::exception_ptr last;
    for (int i = 0; i < attempts; ++i) {
        long candidate = static_cast<long>(preferredPort) + i;
        if (candidate > 65535) break;
        try {
            start(static_cast<std::uint16_t>(candidate));
            return *port();
        } catch (const RelaydenError&) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

void HTTPListener::stop() {
    stopAccepting();
    closeConnections();
}

void HTTPListener::closeConnections() {
    std::vector<std::shared_ptr<Cancellation>> gone;
    {
        std::lock_guard connections(state_->lock);
        for (auto& [id, open] : state_->open) {
            open.connection->abort();
            gone.push_back(open.clientGone);
        }
    }
    // What is still being prepared for them is wanted no more.
    for (const auto& clientGone : gone) clientGone->cancel();
}

void HTTPListener::stopAccepting() {
    std::lock_guard guard(startLock_);
    state_->port = -1;
    if (listenFD_ >= 0) {
        std::unique_lock state(state_->lock);
        state_->listenFD = -1;
        state_->listenerChanged.notify_all();
        state.unlock();
        // Every accept4 blocked on the socket, or called on it from now on, fails at once.
        ::shutdown(listenFD_, SHUT_RDWR);
        state.lock();
        // Until no thread can still use the descriptor, nor admit what it accepted.
        state_->listenerChanged.wait(state, [&] { return state_->accounting.listenerFree(); });
    }
    if (watchThread_.joinable()) {
        {
            std::lock_guard state(state_->lock);
            // What the watch thread has not taken yet is closed with what it holds.
            for (int fd : state_->accounting.closeWatch()) ::close(fd);
            state_->wakeFD = -1;
        }
        std::uint64_t one = 1;
        (void)!::write(wakeFD_, &one, sizeof one);
        watchThread_.join();
    }
    if (listenFD_ >= 0) ::close(listenFD_);
    if (wakeFD_ >= 0) ::close(wakeFD_);
    listenFD_ = wakeFD_ = -1;
}

std::optional<std::uint16_t> HTTPListener::port() const {
    int p = state_->port.load();
    if (p < 0) return std::nullopt;
    return static_cast<std::uint16_t>(p);
}

std::size_t HTTPListener::openConnections() const {
    std::lock_guard guard(state_->lock);
    return state_->accounting.openConnections();
}

bool HTTPListener::waitUntilIdle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(state_->lock);
    return state_->idle.wait_until(guard, deadline, [&] { return state_->accounting.idle(); });
}

void HTTPListener::waitUntilIdle() const {
    std::unique_lock guard(state_->lock);
    state_->idle.wait(guard, [&] { return state_->accounting.idle(); });
}

}  // namespace relayden
