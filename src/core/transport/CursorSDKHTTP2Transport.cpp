#include "transport/CursorSDKHTTP2Transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "model/RelaydenError.h"
#include "support/Clock.h"
#include "support/CurlGlobal.h"
#include "support/Text.h"
#include "transport/ConnectProto.h"
#include "transport/CursorSDKProto.h"
#include "transport/CursorSDKStreamMarkers.h"

namespace relayden {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the worker wakes with nothing to do, to check time limits.
constexpr int kPollMilliseconds = 250;
constexpr std::chrono::milliseconds kFirstNudgeInterval{5};
constexpr std::chrono::milliseconds kLastNudgeInterval{200};

RelaydenError shutDownError() { return RelaydenError::transport("Cursor SDK transport was shut down."); }

RelaydenError notHTTP2(const std::optional<std::string>& protocol) {
    return RelaydenError::transport("Cursor SDK transport did not negotiate HTTP/2" +
                                    (protocol ? " (got " + *protocol + ")" : std::string()) + ".");
}

// The protocol the TLS handshake settled on (ALPN), known before any response;
// nothing when libcurl's TLS is not OpenSSL's.
std::optional<std::string> negotiatedProtocol(CURL* easy) {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
        return std::nullopt;
    }
    const unsigned char* name = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &name, &length);
    if (length == 0) return "http/1.1";  // without ALPN libcurl speaks HTTP/1.1
    return std::string(reinterpret_cast<const char*>(name), length);
}

std::optional<std::string> protocolName(long version) {
    switch (version) {
        case CURL_HTTP_VERSION_1_0: return "http/1.0";
        case CURL_HTTP_VERSION_1_1: return "http/1.1";
        case CURL_HTTP_VERSION_2_0: return "h2";
        case CURL_HTTP_VERSION_3: return "h3";
        default: return std::nullopt;
    }
}

// One call: set up by the caller, then touched only by the worker thread.
struct Call {
    CursorSDKHTTPRequest request;
    std::optional<std::string> workingDirectory;
    CursorSDKFrameHandler onFrame;
    std::promise<std::string> result;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::size_t maxResponseBytes = 0;

    // The request body: the first envelope, then the context reply; closed
    // (end of body) once the reply is in or the response is not a Connect stream.
    std::string upload;
    std::size_t uploadOffset = 0;
    bool uploadClosed = false;
    bool uploadPaused = false;
    bool protocolChecked = false;
    // From the close of the upload on, the transfer is nudged (see
    // Worker::nudge) at once and then at growing intervals while it runs.
    std::optional<SteadyClock::time_point> nextNudge;
    std::chrono::milliseconds nudgeInterval{0};

    std::string responseData;
    IncrementalConnectFrameParser parser;
    bool requestContextSent = false;
    bool connectStream = false;
    bool completed = false;
    bool transferDone = false;
    SteadyClock::time_point startedAt;
    SteadyClock::time_point lastReceived;

    explicit Call(std::size_t maxFrameLength) : parser(maxFrameLength) {}
    ~Call() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    void succeed(std::string body) {
        if (completed) return;
        completed = true;
        onFrame = nullptr;
        result.set_value(std::move(body));
    }
    void fail(std::exception_ptr error) {
        if (completed) return;
        completed = true;
        onFrame = nullptr;
        result.set_exception(std::move(error));
    }
    template <class E>
    void fail(E error) {
        fail(std::make_exception_ptr(std::move(error)));
    }

    void closeUpload() {
        uploadClosed = true;
        if (!nextNudge) nextNudge = SteadyClock::now();
    }

    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto* call = static_cast<Call*>(self);
        std::size_t left = call->upload.size() - call->uploadOffset;
        if (left == 0) {
            if (call->uploadClosed || call->completed) return 0;
            // A peer without HTTP/2 may wait for the whole body before it
            // answers, so an upload held open for it would never get one.
            if (!std::exchange(call->protocolChecked, true)) {
                auto protocol = negotiatedProtocol(call->easy);
                if (protocol && *protocol != "h2") {
                    call->fail(notHTTP2(protocol));
                    return CURL_READFUNC_ABORT;
                }
            }
            call->uploadPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        std::size_t n = std::min(left, size * count);
        std::copy_n(call->upload.data() + call->uploadOffset, n, buffer);
        call->uploadOffset += n;
        if (call->uploadOffset == call->upload.size()) {
            call->upload.clear();
            call->uploadOffset = 0;
        }
        return n;
    }

    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* call = static_cast<Call*>(self);
        std::size_t n = size * count;
        call->lastReceived = SteadyClock::now();
        std::string_view line(data, n);
        if (line != "\r\n" && line != "\n") return n;
        long status = 0;
        curl_easy_getinfo(call->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim head; the final one follows
        char* contentType = nullptr;
        curl_easy_getinfo(call->easy, CURLINFO_CONTENT_TYPE, &contentType);
        long version = 0;
        curl_easy_getinfo(call->easy, CURLINFO_HTTP_VERSION, &version);
        call->connectStream =
            status == 200 && contentType && text::contains(contentType, "application/connect+proto");
        // Nothing more will be sent on a call that cannot go on: ending the
        // body lets the transfer complete once the response has.
        if (!call->connectStream || version != CURL_HTTP_VERSION_2_0) call->closeUpload();
        return n;
    }

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto* call = static_cast<Call*>(self);
        std::size_t n = size * count;
        if (call->completed) return n;
        call->lastReceived = SteadyClock::now();
        if (call->responseData.size() + n > call->maxResponseBytes) {
            call->fail(RelaydenError::transport("Cursor SDK response exceeded " +
                                                std::to_string(call->maxResponseBytes) + " bytes."));
            return n;
        }
        call->responseData.append(data, n);
        if (!call->connectStream) return n;
        try {
            call->receive(std::string_view(data, n));
        } catch (...) {
            call->fail(std::current_exception());
        }
        return n;
    }

    void receive(std::string_view bytes) {
        for (const ConnectEnvelope& envelope : parser.pushEnvelopes(bytes)) {
            const std::string& payload = envelope.payload;
            if (!requestContextSent) {
                if (auto context = CursorSDKStreamMarkers::requestContext(payload)) {
                    requestContextSent = true;
                    if (uploadClosed) throw RelaydenError::transport("SDK upload stream is closed.");
                    upload += ConnectProto::frame(
                        CursorSDKProto::requestContextResult(context->id, context->execID, workingDirectory));
                    closeUpload();
                    continue;
                }
            }
            // The end of the Connect stream ends the call whatever the peer
            // then does with the HTTP/2 stream (ends it, resets it, or waits
            // for our upload to end).
            bool ends = envelope.endsStream() || CursorSDKStreamMarkers::hasEndMarker(payload) ||
                        CursorSDKStreamMarkers::hasToolCall(payload);
            if (onFrame) onFrame(payload);
            if (ends) {
                succeed(responseData);
                return;
            }
        }
    }

    // The outcome of a transfer that ran to its end.
    void complete(CURLcode code) {
        if (completed) return;
        // However the stream ended (a reset, or its end after our upload), an envelope cut short is
        // a broken answer, not a finished one.
        if (connectStream && !parser.buffer().empty()) {
            return fail(RelaydenError::transport("Cursor SDK stream ended inside a Connect frame."));
        }
        if (code != CURLE_OK) {
            fail(RelaydenError::transport(std::string("Cursor SDK request failed: ") +
                                          (error[0] ? error : curl_easy_strerror(code))));
            return;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            if (status == 401) return fail(RelaydenError::unauthorized());
            std::string message = text::isValidUTF8(responseData) ? responseData : "status " + std::to_string(status);
            return fail(RelaydenError::upstream(std::move(message)));
        }
        long version = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
        auto protocol = protocolName(version);
        if (protocol == "h2") return succeed(std::move(responseData));
        fail(notHTTP2(protocol));
    }
};

}  // namespace

struct CursorSDKHTTP2Transport::Worker {
    CursorSDKHTTP2TransportConfig config;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<Call>> pending;  // guarded by mutex
    bool stopping = false;                       // guarded by mutex
    std::map<CURL*, std::shared_ptr<Call>> active;  // worker thread only
    std::thread thread;
    std::once_flag joined;

    explicit Worker(CursorSDKHTTP2TransportConfig c) : config(std::move(c)) {
        ensureCurlGlobalInit();
        multi = curl_multi_init();
        if (!multi) throw std::bad_alloc();
        // Concurrent calls to one host share one connection as HTTP/2 streams.
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
        thread = std::thread([this] { loop(); });
    }

    ~Worker() {
        stop();
        curl_multi_cleanup(multi);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        std::call_once(joined, [this] { thread.join(); });
    }

    std::future<std::string> submit(std::shared_ptr<Call> call) {
        auto future = call->result.get_future();
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                call->fail(shutDownError());
                return future;
            }
            pending.push_back(std::move(call));
        }
        curl_multi_wakeup(multi);
        return future;
    }

    void start(const std::shared_ptr<Call>& call) {
        CURL* easy = curl_easy_init();
        if (!easy) return call->fail(RelaydenError::transport("Could not create SDK request stream."));
        call->easy = easy;
        call->maxResponseBytes = config.maxResponseBytes;
        call->startedAt = call->lastReceived = SteadyClock::now();
        for (const auto& [name, value] : call->request.headers) {
            call->headers = curl_slist_append(call->headers, (name + ": " + value).c_str());
        }
        // No "Expect: 100-continue" wait before the body on HTTP/1.1.
        call->headers = curl_slist_append(call->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, call->request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!config.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.c_str());
        // An empty proxy turns off the environment's proxy variables too.
        curl_easy_setopt(easy, CURLOPT_PROXY, config.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, call->error);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, call->headers);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (call->request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, call->request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Call::read);
        curl_easy_setopt(easy, CURLOPT_READDATA, call.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Call::header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, call.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Call::write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, call.get());
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            return call->fail(RelaydenError::transport("Could not create SDK request stream."));
        }
        active.emplace(easy, call);
    }

    void remove(CURL* easy) {
        // A call ended before its transfer resets its stream, and libcurl only
        // sends that reset with the connection's next output. Closing the
        // connection once no other call uses it makes the peer see the end now.
        auto it = active.find(easy);
        if (it != active.end() && !it->second->transferDone) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_multi_remove_handle(multi, easy);
        active.erase(easy);
    }

    // Resumes uploads that have something new to send (or their end); true if any did.
    bool resumeUploads() {
        bool resumed = false;
        for (auto& [easy, call] : active) {
            if (!call->uploadPaused || call->completed) continue;
            if (call->upload.size() > call->uploadOffset || call->uploadClosed) {
                call->uploadPaused = false;
                curl_easy_pause(easy, CURLPAUSE_CONT);
                resumed = true;
            }
        }
        return resumed;
    }

    // Removes calls that ended early or ran out of time.
    void sweep() {
        auto now = SteadyClock::now();
        std::vector<CURL*> done;
        for (auto& [easy, call] : active) {
            if (!call->completed) {
                if (now - call->lastReceived > config.requestTimeout || now - call->startedAt > config.resourceTimeout) {
                    call->fail(RelaydenError::transport("Cursor SDK request timed out."));
                }
            }
            if (call->completed) done.push_back(easy);
        }
        for (CURL* easy : done) remove(easy);
    }

    // libcurl 7.88 does not look again at a stream whose response ended before
    // the end of our upload went out, so that transfer would never complete.
    // Pausing and resuming its receiving side makes libcurl read the stream's
    // state anew. The first nudge comes as the upload closes, the next ones
    // after 5, 10, 20 ... ms up to every 200 ms, as the response's end may
    // arrive just after. Returns when the next nudge is due.
    std::optional<SteadyClock::time_point> nudge() {
        auto now = SteadyClock::now();
        std::optional<SteadyClock::time_point> next;
        for (auto& [easy, call] : active) {
            if (!call->nextNudge || call->completed) continue;
            if (*call->nextNudge <= now) {
                curl_easy_pause(easy, CURLPAUSE_RECV);
                curl_easy_pause(easy, CURLPAUSE_CONT);
                call->nudgeInterval = std::clamp(call->nudgeInterval * 2, kFirstNudgeInterval, kLastNudgeInterval);
                call->nextNudge = now + call->nudgeInterval;
            }
            if (!next || *call->nextNudge < *next) next = call->nextNudge;
        }
        return next;
    }

    void loop() {
        for (;;) {
            std::vector<std::shared_ptr<Call>> fresh;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                fresh.swap(pending);
            }
            for (auto& call : fresh) start(call);
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = active.find(message->easy_handle);
                if (it == active.end()) continue;
                it->second->transferDone = true;
                it->second->complete(message->data.result);
            }
            sweep();
            auto nextNudge = nudge();
            if (resumeUploads()) continue;
            auto wait = std::chrono::milliseconds(kPollMilliseconds);
            if (nextNudge) {
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*nextNudge - SteadyClock::now()));
            }
            if (wait.count() > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        std::vector<std::shared_ptr<Call>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(pending);
        }
        for (auto& call : left) call->fail(shutDownError());
        for (auto& [easy, call] : active) call->fail(shutDownError());
        // Removing the calls closes their connections, so the peer sees every stream end now.
        while (!active.empty()) remove(active.begin()->first);
    }
};

CursorSDKHTTP2Transport::CursorSDKHTTP2Transport(CursorSDKHTTP2TransportConfig config)
    : worker_(std::make_unique<Worker>(std::move(config))) {}

CursorSDKHTTP2Transport::~CursorSDKHTTP2Transport() = default;

CursorSDKHTTP2Transport& CursorSDKHTTP2Transport::shared() {
    static CursorSDKHTTP2Transport transport;
    return transport;
}

std::string CursorSDKHTTP2Transport::run(const CursorSDKHTTPRequest& request, std::string initialFrame) {
    return runStreaming(request, std::move(initialFrame), std::nullopt, nullptr);
}

std::string CursorSDKHTTP2Transport::runStreaming(const CursorSDKHTTPRequest& request, std::string initialFrame,
                                                  std::optional<std::string> workingDirectory,
                                                  CursorSDKFrameHandler onFrame) {
    auto call = std::make_shared<Call>(worker_->config.maxFrameLength);
    call->request = request;
    call->upload = std::move(initialFrame);
    call->workingDirectory = std::move(workingDirectory);
    call->onFrame = std::move(onFrame);
    return worker_->submit(std::move(call)).get();
}

void CursorSDKHTTP2Transport::shutdown() { worker_->stop(); }

}  // namespace relayden
