/*
 * Talks to a bridge over plain HTTP on the IPv4 loopback only. isHealthy sends a random challenge
 * and accepts only a 200 whose body says ok and whose proof header matches the token's HMAC of
 * that challenge; the two port helpers probe with raw sockets. post borrows a handle from the
 * shared EasyPool and drives libcurl through PostState's callbacks. The handle's sockets are
 * registered in the caller's OpenTransfers under a generation, so cutBefore can shut down older
 * transfers from another thread. Only handles whose transfer succeeded go back to the pool, where
 * a reaper thread frees them after maxIdle.
 */
#include "agent/BridgeHTTP.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/BlockingQueue.h"
#include "support/Clock.h"
#include "support/CurlGlobal.h"
#include "support/Digest.h"
#include "support/Ids.h"
#include "support/Text.h"

namespace relayden::BridgeHTTP {

namespace {

// Plain HTTP to the bridge, never through a proxy, never redirected.
void setLocalOnly(CURL* handle, char* errorBuffer) {
    // Without NOSIGNAL, libcurl may use signals for its timeouts, which is unusable when transfers
    // run on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The empty proxy and the "*" exclusion keep proxy environment variables from rerouting
    // loopback requests.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // The buffer belongs to the caller and must outlive every transfer on this handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A one-shot handle for the health check; a failed init throws, which isHealthy turns into false.
struct Easy {
    CURL* handle;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Easy() {
        ensureCurlGlobalInit();
        handle = curl_easy_init();
        if (!handle) throw std::bad_alloc();
        setLocalOnly(handle, error);
    }
    ~Easy() {
        curl_easy_cleanup(handle);
        if (headers) curl_slist_free_all(headers);
    }
    void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
    // Prefers libcurl's detailed message when it wrote one, falling back to the generic text for
    // the code.
    std::string failure(CURLcode code) const { return error[0] ? std::string(error) : curl_easy_strerror(code); }
};

// Status line and one named header of a response, from libcurl's header callback.
struct HeadReader {
    long status = 0;
    bool complete = false;
    std::string wantedName;
    std::string wantedValue;

    // Every status line, interim ones included, resets complete and the wanted value, so only the
    // final head's values survive.
    void line(std::string_view raw) {
        std::string_view l = text::trim(raw);
        if (text::startsWith(l, "HTTP/")) {
            auto parts = text::split(l, ' ', 2);
            status = parts.size() >= 2 ? static_cast<long>(text::parseInt(parts[1]).value_or(0)) : 0;
            complete = false;
            wantedValue.clear();
            return;
        }
        if (l.empty()) {
            if (status >= 200) complete = true;  // 1xx heads are followed by the real one
            return;
        }
        // Names compare trimmed and ignoring ASCII case; if the header repeats, the last value
        // wins.
        auto colon = l.find(':');
        if (colon != std::string_view::npos && !wantedName.empty() &&
            text::equalsIgnoringASCIICase(text::trim(l.substr(0, colon)), wantedName)) {
            wantedValue = std::string(text::trim(l.substr(colon + 1)));
        }
    }

    static size_t callback(char* data, size_t size, size_t count, void* self) {
        static_cast<HeadReader*>(self)->line(std::string_view(data, size * count));
        return size * count;
    }
};

constexpr std::size_t maxHealthBody = 64 * 1024;

struct HealthBody {
    std::string bytes;
    static size_t callback(char* data, size_t size, size_t count, void* self) {
        auto* body = static_cast<HealthBody*>(self);
        // Returning less than was given makes libcurl abort with a write error, so a body over 64
        // KiB fails the health check.
        if (body->bytes.size() + size * count > maxHealthBody) return 0;
        body->bytes.append(data, size * count);
        return size * count;
    }
};

}  // namespace

// The bridge must send this value in the proof header; it depends on both the token and this
// call's challenge.
std::string healthProof(std::string_view token, std::string_view challenge) {
    return digest::hmacSHA256Hex(token, challenge);
}

// Unequal lengths return at once; equal lengths compare in time that does not depend on where the
// bytes differ.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A fresh challenge each call keeps an earlier answer from passing; the timeout covers the whole
// transfer.
bool isHealthy(const std::string& url, const std::string& token, std::chrono::milliseconds timeout) {
    try {
        Easy easy;
        HeadReader head;
        head.wantedName = proofHeader;
        HealthBody body;
        std::string challenge = ids::randomHex(32);
        easy.header(std::string(challengeHeader) + ": " + challenge);
        curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, &HeadReader::callback);
        curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &head);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &HealthBody::callback);
        curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(easy.handle) != CURLE_OK) return false;
        long status = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) return false;
        // A plain text search, not JSON parsing: both common spacings of the ok field are
        // accepted.
        if (!text::contains(body.bytes, "\"ok\": true") && !text::contains(body.bytes, "\"ok\":true")) return false;
        return constantTimeEquals(head.wantedValue, healthProof(token, challenge));
    } catch (const std::exception&) {
        return false;
    }
}

// A non-blocking connect that waits until the socket is writable or the timeout passes, then reads
// SO_ERROR to learn whether the connection was made.
bool tcpPortIsOpen(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopbackAddress(port);
    bool open = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        auto deadline = clock::Steady::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::Steady::now());
            // The remaining time is recomputed after each EINTR so retries never stretch past the
            // deadline; a negative rest polls once without waiting.
            int rc = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (rc < 0 && errno == EINTR) continue;
            if (rc > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                // A refused connection also wakes poll; only SO_ERROR of 0 means a listener
                // accepted.
                open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            break;
        }
    }
    close(fd);
    return open;
}

bool tcpPortIsFree(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket that cannot be created counts as not free.
    if (fd < 0) return false;
    // As the runtimes bind their listeners: connections in TIME_WAIT do not count.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopbackAddress(port);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

namespace {

// An easy handle kept between posts with the connection libcurl holds open in it,
// so that runs after the first skip the TCP set-up (the bridge answers with keep-alive).
struct PooledEasy {
    CURL* handle = nullptr;
    // The sockets libcurl has open in this handle, and where the running post registers them.
    std::vector<int> sockets;
    // Set only while a post runs, between attach and detach; null means the sockets are registered
    // nowhere.
    OpenTransfers* transfers = nullptr;
    std::uint64_t generation = 0;

    PooledEasy() {
        ensureCurlGlobalInit();
        handle = curl_easy_init();
        if (!handle) throw std::bad_alloc();
    }
    // The socket callbacks still point here while the handle closes its connections.
    ~PooledEasy() { curl_easy_cleanup(handle); }
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;

    // Registers the open sockets with a post's transfers; false when its generation was cut.
    bool attach(OpenTransfers* to, std::uint64_t gen) {
        transfers = to;
        generation = gen;
        if (!transfers) return true;
        for (int fd : sockets) {
            if (!transfers->add(fd, generation)) {
                detach();
                return false;
            }
        }
        return true;
    }
    void detach() {
        if (transfers)
            for (int fd : sockets) transfers->remove(fd);
        transfers = nullptr;
    }

    // libcurl opens sockets through here so each one is registered before use; a refused
    // generation yields CURL_SOCKET_BAD, which libcurl reports as a connect failure.
    static curl_socket_t openSocket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* e = static_cast<PooledEasy*>(self);
        int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        if (e->transfers && !e->transfers->add(fd, e->generation)) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        e->sockets.push_back(fd);
        return fd;
    }

    // The descriptor leaves the registry before close, so a number the system hands out again is
    // never shut down by cutBefore.
    static int closeSocket(void* self, curl_socket_t fd) {
        auto* e = static_cast<PooledEasy*>(self);
        if (e->transfers) e->transfers->remove(fd);
        std::erase(e->sockets, fd);
        return ::close(fd);
    }
};

// Idle connections older than this are not reused, and their handles are let go:
// the bridge closes its side after ten seconds.
constexpr auto maxIdle = std::chrono::seconds(5);

// Handles between posts. Idle ones go after maxIdle, on a thread that runs only
// while there are some, so a burst of runs leaves no descriptors behind.
class EasyPool {
public:
    // Never deleted, so the detached reaper thread can never outlive the pool.
    static EasyPool& shared() {
        static auto* pool = new EasyPool();
        return *pool;
    }
    // Takes the most recently returned handle, whose connection has been idle least; a new handle
    // is built outside the lock.
    std::unique_ptr<PooledEasy> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto easy = std::move(idle_.back().easy);
                idle_.pop_back();
                return easy;
            }
        }
        return std::make_unique<PooledEasy>();
    }
    // Only a handle whose transfer went well comes back: a failed one may hold a broken connection.
    void give(std::unique_ptr<PooledEasy> easy) {
        // Reset drops options, including callback data that pointed into the finished post's
        // stack, while libcurl keeps the open connections in the handle.
        curl_easy_reset(easy->handle);
        std::lock_guard lock(mutex_);
        if (idle_.size() >= kept) return;
        // The thread starts with the first idle handle; if it cannot start, the handle is dropped
        // rather than kept with nothing to free it.
        if (!reaping_) {
            try {
                std::thread([this] { reap(); }).detach();
            } catch (const std::system_error&) {
                return;
            }
            reaping_ = true;
        }
        idle_.push_back({std::move(easy), clock::Steady::now()});
    }

private:
    struct Idle {
        std::unique_ptr<PooledEasy> easy;
        clock::Steady::time_point since;
    };

    // Sleeps without the lock until the oldest handle is due, frees every expired one outside the
    // lock, and exits once none remain. Example: handles given at 0 s and 3 s are freed at 5 s and
    // 8 s, then the thread ends.
    void reap() {
        std::unique_lock lock(mutex_);
        while (!idle_.empty()) {
            // The oldest are at the front.
            auto due = idle_.front().since + maxIdle;
            if (clock::Steady::now() < due) {
                lock.unlock();
                std::this_thread::sleep_until(due);
                lock.lock();
                continue;
            }
            std::vector<std::unique_ptr<PooledEasy>> expired;
            auto now = clock::Steady::now();
            while (!idle_.empty() && now - idle_.front().since >= maxIdle) {
                expired.push_back(std::move(idle_.front().easy));
                idle_.erase(idle_.begin());
            }
            lock.unlock();
            expired.clear();
            lock.lock();
        }
        // Cleared under the lock, so the next give starts a new thread.
        reaping_ = false;
    }

    static constexpr std::size_t kept = 64;
    std::mutex mutex_;
    std::vector<Idle> idle_;
    bool reaping_ = false;
};

// Five seconds, so libcurl also declines to reuse a connection that has been idle longer than the
// pool keeps handles.
constexpr long maxConnectionAgeSeconds = std::chrono::duration_cast<std::chrono::seconds>(maxIdle).count();

struct PostState {
    const StreamedPost* request = nullptr;
    std::string_view pending;  // of the streamed body, what curl has not taken yet

    // Fetches the next piece only when the current one is used up; an empty piece makes this
    // return 0, which ends the chunked body.
    static size_t read(char* into, size_t size, size_t count, void* self) {
        auto* s = static_cast<PostState*>(self);
        if (s->pending.empty()) s->pending = s->request->pieces->next();
        std::size_t n = std::min(size * count, s->pending.size());
        s->pending.copy(into, n);
        s->pending.remove_prefix(n);
        return n;
    }

    // A transfer sent again (a kept connection found closed) starts the body from its first byte.
    static int seek(void* self, curl_off_t offset, int origin) {
        auto* s = static_cast<PostState*>(self);
        // Only a rewind to the first byte is possible; any other seek makes the resend fail.
        if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        s->request->pieces->rewind();
        s->pending = {};
        return CURL_SEEKFUNC_OK;
    }

    HeadReader head;
    StreamedPostResult* result = nullptr;
    std::exception_ptr error;
    clock::Steady::time_point lastActivity = clock::Steady::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool idleExpired = false;
    std::chrono::milliseconds silence{0};
    bool unanswered = false;
    bool sawBody = false;

    static size_t body(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<PostState*>(self);
        std::size_t n = size * count;
        s->lastActivity = clock::Steady::now();
        s->sawBody = true;
        s->result->responded = true;
        s->result->status = s->head.status;
        // An error answer keeps at most maxErrorBody bytes. Example: limit 1000, 900 kept, 300
        // arriving: 100 are appended, errorBodyCut is set and the transfer stops.
        if (s->head.status < 200 || s->head.status > 299) {
            // The start of an error answer says what went wrong; the rest is not worth its memory.
            std::string& kept = s->result->errorBody;
            // kept never grows past maxErrorBody, so this subtraction cannot wrap.
            std::size_t room = s->request->maxErrorBody - kept.size();
            kept.append(data, std::min(n, room));
            if (n <= room) return n;
            s->result->errorBodyCut = true;
            return CURL_WRITEFUNC_ERROR;
        }
        try {
            // The events of one read wake whoever waits for them once, together.
            QueueWakeBatch together;
            s->request->onBody(std::string_view(data, n));
        } catch (...) {
            s->error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    static size_t header(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<PostState*>(self);
        s->lastActivity = clock::Steady::now();
        s->head.line(std::string_view(data, size * count));
        // An interim answer ("102 Processing") says the request was taken; any answer does.
        if (s->head.status > 0) s->result->accepted = true;
        if (s->head.complete) {
            s->result->responded = true;
            s->result->status = s->head.status;
        }
        return size * count;
    }

    // Activity is any change in the byte counts or any header or body callback. Before the first
    // body byte the limit is the smaller of the idle and first-data timeouts: with 60 s and 10 s,
    // 10 s of silence aborts; after body starts, 60 s.
    static int progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* s = static_cast<PostState*>(self);
        auto now = clock::Steady::now();
        if (down != s->lastDown || up != s->lastUp) {
            s->lastDown = down;
            s->lastUp = up;
            s->lastActivity = now;
        }
        auto limit =
            s->sawBody ? s->request->idleTimeout : std::min(s->request->idleTimeout, s->request->firstDataTimeout);
        if (now - s->lastActivity > limit) {
            s->idleExpired = true;
            s->silence = limit;
            return 1;
        }
        const auto& stillAnswers = s->request->stillAnswers;
        // Once quiet for probeInterval, stillAnswers is asked on every progress tick until data
        // moves again or it says no.
        if (stillAnswers && now - s->lastActivity >= s->request->probeInterval && !stillAnswers()) {
            s->unanswered = true;
            return 1;
        }
        return 0;
    }
};

}  // namespace

void OpenTransfers::cutBefore(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    // The floor only rises, so a late call with an older generation cannot reopen cut ones.
    if (generation > firstAllowed_) firstAllowed_ = generation;
    // The sockets stay ours until remove(): shutdown wakes their transfer without closing them.
    for (const auto& [fd, g] : open_)
        if (g < firstAllowed_) ::shutdown(fd, SHUT_RDWR);
}

bool OpenTransfers::add(int fd, std::uint64_t generation) {
    std::lock_guard guard(lock_);
    // A socket of a cut generation is refused at registration, so a transfer started after the cut
    // never connects.
    if (generation < firstAllowed_) return false;
    open_.insert({fd, generation});
    return true;
}

void OpenTransfers::remove(int fd) {
    std::lock_guard guard(lock_);
    std::erase_if(open_, [fd](const auto& entry) { return entry.first == fd; });
}

// Returns failure details in the result; only an exception thrown by onBody escapes, and only
// after the handle and headers are released.
StreamedPostResult post(const StreamedPost& request) {
    StreamedPostResult result;
    std::unique_ptr<PooledEasy> easy = EasyPool::shared().take();
    CURL* handle = easy->handle;
    PostState state;
    state.request = &request;
    state.result = &result;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("Authorization: Bearer " + request.bearerToken).c_str());
    // An empty Expect header stops libcurl from waiting for a 100-continue before sending the
    // body.
    headers = curl_slist_append(headers, "Expect:");
    // A streamed body has no known length, so it goes out in chunks.
    if (request.pieces) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    // Frees the header list on every exit, rethrow included.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = {};
    // Reset in give cleared the local-only options, so they are set again, pointing the error
    // buffer at this frame.
    setLocalOnly(handle, error);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, maxConnectionAgeSeconds);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.pieces) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &PostState::read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &state);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &PostState::seek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &state);
    } else {
        // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until perform
        // returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &PostState::header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &PostState::body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &PostState::progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &PooledEasy::openSocket);
    // Socket callbacks get the PooledEasy, not the PostState, because its sockets outlive a single
    // post.
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, easy.get());
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &PooledEasy::closeSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, easy.get());
    CURLcode code = CURLE_OK;
    const bool attached = easy->attach(request.transfers, request.generation);
    if (attached) {
        code = curl_easy_perform(handle);
        easy->detach();
    } else {
        // A cut generation skips the transfer and reports a connect failure.
        code = CURLE_COULDNT_CONNECT;
    }
    long connects = 0;
    if (code == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
        // No new connection during a successful transfer means an existing one from the pool was
        // reused.
        result.reusedConnection = connects == 0;
    }
    // The error buffer lives on this stack: the handle must not keep it.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    // A handle whose transfer failed or whose callback threw is destroyed here, closing its
    // connections.
    if (code == CURLE_OK && !state.error) EasyPool::shared().give(std::move(easy));
    if (state.error) std::rethrow_exception(state.error);
    // A cut error body was our own abort after a full error head, so the result keeps status and
    // errorBody instead of reporting a failure.
    if (code != CURLE_OK && !result.errorBodyCut) {
        result.failed = true;
        result.timedOut = state.idleExpired;
        result.silence = state.silence;
        result.endedEarly = code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
        // A transfer of a generation already cut never tried.
        result.notConnected = attached && code == CURLE_COULDNT_CONNECT;
        // An HTTP/0.9 answer (bare bytes) or a status line libcurl cannot read.
        result.notHTTP = code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY;
        result.failure = state.idleExpired ? "The request timed out."
                         : error[0]        ? std::string(error)
                                           : curl_easy_strerror(code);
        // A probe that said no overrides the flags set above with its own message.
        if (state.unanswered) result.markUnanswered();
    }
    return result;
}

// An unanswered bridge is reported as timed out rather than as ended early.
void StreamedPostResult::markUnanswered() {
    failed = timedOut = unanswered = true;
    endedEarly = false;
    failure = "The Cursor SDK bridge stopped answering.";
}

}  // namespace relayden::BridgeHTTP
