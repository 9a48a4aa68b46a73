// The HTTP/2 streaming call against a real HTTP/2 peer (node:http2 over TLS
// with a throwaway CA), one scenario per path of the call.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "integration/transport/ProtocDecodeRaw.h"
#include "model/RelaydenError.h"
#include "support/BlockingQueue.h"
#include "support/JSONReader.h"
#include "transport/ConnectProto.h"
#include "transport/CursorSDKFrameDecoder.h"
#include "transport/CursorSDKHTTP2Transport.h"
#include "transport/CursorSDKProto.h"
#include "transport/CursorSDKStreamMarkers.h"

// environ is handed to posix_spawnp, so the peer inherits this process's environment, including
// the PATH used to find node.
extern char** environ;

namespace relayden {
namespace {

using namespace std::chrono_literals;

// Decodes standard base64 (A-Z, a-z, 0-9, +, /) and skips every other character, '=' padding
// included. Bits left over past the last whole byte are dropped.
std::string base64Decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : in) {
        int v = value(c);
        if (v < 0) continue;
        // Six bits accumulate per character, and once eight or more are held the top eight come
        // out. Example: "TQ==" gives 19 then 16, twelve bits, one byte 0x4D, and four leftover
        // bits.
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The peer script as a child process; its stdout events arrive on a queue.
class HTTP2Peer {
public:
    // Starts node on the peer script with its stdin and stdout on pipes, starts a thread reading
    // stdout, then blocks until the peer reports ready with its two ports and its CA file.
    HTTP2Peer() {
        int input[2], output[2];
        // O_CLOEXEC keeps these pipe ends out of the child, except where dup2 puts copies on
        // descriptors 0 and 1, which do not carry the flag.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::string script = std::string(RELAYDEN_SOURCE_DIR) + "/tests/integration/transport/http2-peer.mjs";
        char node[] = "node";
        std::vector<char*> argv = {node, script.data(), nullptr};
        int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copies of the child's ends. The reader then sees EOF once the
        // child exits, and the child's stdin stays open only through stdin_.
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        // When the spawn fails, no reader thread has started and the read end is closed before
        // throwing.
        if (rc != 0) {
            close(output[0]);
            throw std::runtime_error("could not start node");
        }
        reader_ = std::thread([this, fd = output[0]] { readEvents(fd); });
        // Waits up to the default 30 s for the ready event. A peer that exits first closes the
        // queue, and this throws.
        JSONValue ready = next([](const JSONValue& e) { return *e.getString("event") == "ready"; });
        h2Port_ = static_cast<int>(*ready.getDouble("h2Port"));
        h1Port_ = static_cast<int>(*ready.getDouble("h1Port"));
        caFile_ = *ready.getString("caFile");
    }

    ~HTTP2Peer() {
        // Closing stdin_ asks the peer to exit. It gets about five seconds (100 polls of 50 ms)
        // before SIGKILL, and the reader is joined last because it ends only when the peer's
        // stdout closes.
        close(stdin_);  // the peer exits when its stdin ends
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (pid_ != 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        reader_.join();
    }

    std::string url(const std::string& scenario) const {
        return "https://127.0.0.1:" + std::to_string(h2Port_) + "/" + scenario;
    }
    // This port serves HTTP/1.1 only, for the test that the transport refuses a peer that does not
    // negotiate HTTP/2.
    std::string legacyURL(const std::string& path = "any") const {
        return "https://127.0.0.1:" + std::to_string(h1Port_) + "/" + path;
    }
    const std::string& caFile() const { return caFile_; }

    // The report of a finished request stream of the scenario.
    JSONValue request(const std::string& scenario, std::chrono::milliseconds wait = 30s) {
        return next(
            [&](const JSONValue& e) {
                return *e.getString("event") == "request" && *e.getString("scenario") == scenario;
            },
            wait);
    }

private:
    template <class Match>
    JSONValue next(Match match, std::chrono::milliseconds wait = 30s) {
        // The lock is held for the whole search, queue waits included, so concurrent callers take
        // turns and never both claim one event.
        std::lock_guard lock(seenMutex_);
        for (auto it = seen_.begin(); it != seen_.end(); ++it) {
            if (match(*it)) {
                JSONValue found = *it;
                seen_.erase(it);
                return found;
            }
        }
        for (;;) {
            bool timedOut = false;
            auto event = events_.popFor(wait, &timedOut);
            // A pop that times out, or that finds the queue closed because the peer's stdout
            // ended, fails the search.
            if (timedOut || !event) throw std::runtime_error("the peer did not report");
            if (match(*event)) return *event;
            seen_.push_back(*event);
        }
    }

    void readEvents(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried; EOF or any other error ends the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            // Each newline-terminated line is one JSON event. A partial line waits in pending for
            // the rest.
            while ((newline = pending.find('\n')) != std::string::npos) {
                events_.push(JSONReader::parse(pending.substr(0, newline)));
                pending.erase(0, newline + 1);
            }
        }
        close(fd);
        // Closing the queue wakes a waiting next(), so it throws at once instead of waiting out
        // its time.
        events_.close();
    }

    pid_t pid_ = 0;
    int stdin_ = -1;
    std::thread reader_;
    BlockingQueue<JSONValue> events_;
    std::mutex seenMutex_;
    std::vector<JSONValue> seen_;
    int h2Port_ = 0;
    int h1Port_ = 0;
    std::string caFile_;
};

// Every call uploads this as its first Connect frame, and the context tests compare the upload
// against it byte for byte.
const std::string kRunRequest =
    CursorSDKProto::runRequest("agent-1", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "composer-2.5", "Fix the bug");

class HTTP2TransportTest : public ::testing::Test {
protected:
    // transport_ is built from peer_.caFile(). This works only because peer_ is declared before
    // transport_, so it is constructed and ready first.
    HTTP2TransportTest() : transport_(config()) {}

    // Trusts the peer's throwaway CA; every other setting keeps the transport's default.
    CursorSDKHTTP2TransportConfig config() const {
        CursorSDKHTTP2TransportConfig config;
        config.caFile = peer_.caFile();
        return config;
    }

    // A call that hangs fails with "timed out" in seconds instead of minutes.
    CursorSDKHTTP2TransportConfig shortLimits() const {
        CursorSDKHTTP2TransportConfig limits = config();
        limits.requestTimeout = limits.resourceTimeout = 5s;
        return limits;
    }

    // The peer reports this Authorization value back, and the certificate test checks that the
    // token never appears in an error text.
    CursorSDKHTTPRequest request(const std::string& url) const {
        return {url,
                "POST",
                {{"Content-Type", "application/connect+proto"},
                 {"Connect-Protocol-Version", "1"},
                 {"Authorization", "Bearer test-token"}}};
    }

    struct Outcome {
        std::string body;
        std::vector<std::string> frames;
    };

    // Runs one streaming call on the shared transport_. Each Connect payload handed on is
    // collected in order, and the whole response body is returned with them; a transport failure
    // propagates as RelaydenError.
    Outcome call(const std::string& scenario, std::optional<std::string> workingDirectory = std::nullopt) {
        Outcome outcome;
        outcome.body = transport_.runStreaming(request(peer_.url(scenario)), ConnectProto::frame(kRunRequest),
                                               std::move(workingDirectory),
                                               [&](std::string_view payload) { outcome.frames.emplace_back(payload); });
        return outcome;
    }

    // Feeds all payloads to one decoder in order, so text split across frames joins up.
    static std::string text(const std::vector<std::string>& frames) {
        CursorSDKFrameDecoder decoder;
        for (const auto& f : frames) decoder.push(f);
        return decoder.text;
    }

    HTTP2Peer peer_;
    CursorSDKHTTP2Transport transport_;
};

TEST_F(HTTP2TransportTest, AnswersTheContextRequestOnTheUploadAndEndsIt) {
    // The working directory is passed with a leading space and a trailing newline, while the reply
    // checked below carries "/work/my project", so the transport trims it.
    Outcome outcome = call("context", " /work/my project\n");

    // Two frames reach the caller although the body holds three: the context request that the
    // transport answers itself is not handed on.
    ASSERT_EQ(outcome.frames.size(), 2u) << "the context request is not handed on";
    EXPECT_EQ(text(outcome.frames), "after the reply");
    EXPECT_EQ(ConnectProto::frames(outcome.body).size(), 3u) << "the body holds every frame received";

    JSONValue received = peer_.request("context");
    EXPECT_EQ(*received.getBool("ended"), true) << "the upload ends after the reply";
    EXPECT_EQ(*received.getString("authorization"), "Bearer test-token");
    EXPECT_EQ(*received.getString("contentType"), "application/connect+proto");
    // The peer reports the upload in base64, so the exact bytes can be compared: the run request
    // frame, then the reply frame, and nothing more.
    std::string body = base64Decode(*received.getString("body"));
    std::string reply = CursorSDKProto::requestContextResult(7, "exec-1", "/work/my project");
    EXPECT_EQ(body, ConnectProto::frame(kRunRequest) + ConnectProto::frame(reply));

    auto sent = ConnectProto::frames(body);
    ASSERT_EQ(sent.size(), 2u);
    // protoc's raw decoding shows field numbers and nesting, and the checks look for the prompt
    // and the model at fixed depths.
    std::string runTree = testing::protocDecodeRaw(sent[0]);
    EXPECT_NE(runTree.find("        1: \"Fix the bug\"\n"), std::string::npos) << runTree;
    EXPECT_NE(runTree.find("  13: \"sdk\"\n  9 {\n    1: \"composer-2.5\"\n  }\n  19: 1\n"), std::string::npos) << runTree;
    std::string replyTree = testing::protocDecodeRaw(sent[1]);
    // The reply must begin with these fields and carry the id 7 and "exec-1" taken from the peer's
    // context request.
    EXPECT_EQ(replyTree.rfind("2 {\n  1: 7\n  15: \"exec-1\"\n  10 {\n", 0), 0u) << replyTree;
    EXPECT_NE(replyTree.find("          2: \"/work/my project\"\n"), std::string::npos) << replyTree;
    EXPECT_NE(replyTree.find("          21: \"/work/my project\"\n"), std::string::npos) << replyTree;
}

TEST_F(HTTP2TransportTest, HandsASecondContextRequestToTheCaller) {
    Outcome outcome = call("second-context");
    ASSERT_EQ(outcome.frames.size(), 2u);
    auto context = CursorSDKStreamMarkers::requestContext(outcome.frames[0]);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->id, 2);
    EXPECT_TRUE(CursorSDKStreamMarkers::hasEndMarker(outcome.frames[1]));

    // Only the first context request is answered on the upload; with no working directory, "." is
    // sent. The second request, id 2, reaches the caller as a frame, followed by the end marker.
    std::string body = base64Decode(*peer_.request("second-context").getString("body"));
    EXPECT_EQ(body, ConnectProto::frame(kRunRequest) +
                        ConnectProto::frame(CursorSDKProto::requestContextResult(1, "first", std::nullopt)))
        << "only the first request is answered, with \".\" for no working directory";
}

TEST_F(HTTP2TransportTest, HandsOnEnvelopesArrivingOneByteAtATimeWholeAndOnce) {
    Outcome outcome = call("one-byte");
    ASSERT_EQ(outcome.frames.size(), 4u);
    EXPECT_EQ(text({outcome.frames[0]}), "one");
    EXPECT_EQ(text({outcome.frames[1]}), "two");
    // The third envelope is flagged compressed and is handed on unchanged; its payload here is
    // empty.
    EXPECT_EQ(outcome.frames[2], "") << "a compressed envelope is handed on as it is";
    EXPECT_TRUE(CursorSDKStreamMarkers::hasEndMarker(outcome.frames[3]));
    // Every envelope in the body is handed on exactly once, even though each arrived one byte at a
    // time.
    EXPECT_EQ(ConnectProto::frames(outcome.body), outcome.frames);
}

TEST_F(HTTP2TransportTest, EndsAtAToolCallWithoutHandingOnTheFramesAfterIt) {
    Outcome outcome = call("tool-call");
    ASSERT_EQ(outcome.frames.size(), 2u);
    EXPECT_EQ(text({outcome.frames[0]}), "before");
    CursorSDKFrameDecoder decoder;
    decoder.push(outcome.frames[1]);
    ASSERT_EQ(decoder.toolCalls.size(), 1u);
    EXPECT_EQ(decoder.toolCalls[0].name, "shell");
    // The body is everything received: the frame after the call came in the same write.
    auto received = ConnectProto::frames(outcome.body);
    // The body can hold frames past the tool call because they came in the same write; only the
    // payloads handed to the callback stop at the call.
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[1], outcome.frames[1]);
    // The peer sees its stream aborted, showing the call was cancelled at the tool call rather
    // than left running.
    EXPECT_EQ(*peer_.request("tool-call").getBool("aborted"), true) << "the call was cut off, not left running";
}

TEST_F(HTTP2TransportTest, EndsAtTheEndMarkerAfterHandingItOn) {
    Outcome outcome = call("end-marker");
    ASSERT_EQ(outcome.frames.size(), 2u);
    EXPECT_EQ(text(outcome.frames), "last words");
    EXPECT_TRUE(CursorSDKStreamMarkers::hasEndMarker(outcome.frames[1]));
}

// The peer ends the Connect stream with an error frame while the upload is still open, in three
// ways: a plain end, a reset, and the stream left open. Short limits make a hang fail in five
// seconds.
TEST_F(HTTP2TransportTest, EndsWhenTheConnectStreamEndsWhileTheUploadIsOpen) {
    const std::string serviceError = R"({"error":{"code":"resource_exhausted","message":"quota used up"}})";
    CursorSDKHTTP2Transport transport(shortLimits());
    for (const char* scenario : {"end-of-stream", "end-of-stream-reset", "end-of-stream-open"}) {
        std::vector<std::string> frames;
        std::string body;
        EXPECT_NO_THROW(body = transport.runStreaming(request(peer_.url(scenario)), ConnectProto::frame(kRunRequest),
                                                      std::nullopt,
                                                      [&](std::string_view payload) { frames.emplace_back(payload); }))
            << scenario;
        // The service's error JSON reaches the caller as an ordinary payload, and the call returns
        // normally without throwing.
        EXPECT_EQ(frames, std::vector<std::string>{serviceError}) << scenario << ": the caller gets the service's error";
        // The body holds that error as a single envelope carrying the end-of-stream flag.
        EXPECT_EQ(body, ConnectProto::frame(serviceError, ConnectProto::kEndStreamFlag)) << scenario;
    }
}

// A peer that breaks the Connect stream fails the call at once, while our upload is still open
// for a context request; one that ends it inside an envelope after the reply fails it too. (The
// time-outs here are long: a call noticed only by them would fail with "timed out".) The end of
// the stream while our upload is open is not among them: libcurl 7.88 does not report it until
// the upload ends too, unless the peer resets the stream, and then not reliably.
TEST_F(HTTP2TransportTest, FailsAtOnceOnABrokenConnectStreamOrOneThatEndsInsideAnEnvelope) {
    struct Case {
        const char* scenario;
        std::string error;
        std::vector<std::string> texts;  // of the frames handed on before the failure
    };
    // The oversized case is one byte over the 16777216-byte limit, and the truncated case hands on
    // one whole frame before it fails.
    const Case cases[] = {
        {"garbage", "Connect frame of 1752460652 bytes exceeds the limit of 16777216 bytes.", {}},
        {"oversized-frame", "Connect frame of 16777217 bytes exceeds the limit of 16777216 bytes.", {}},
        {"truncated-after-context", "Cursor SDK stream ended inside a Connect frame.", {"whole"}},
    };
    CursorSDKHTTP2TransportConfig patient = config();
    // Sixty-second time-outs mean a pass shows the failure was noticed from the stream itself, not
    // from a timer.
    patient.requestTimeout = patient.resourceTimeout = 60s;
    CursorSDKHTTP2Transport transport(patient);
    for (const auto& c : cases) {
        std::vector<std::string> frames;
        try {
            // The working directory "/work" keeps the upload open for a context request while the
            // peer misbehaves.
            transport.runStreaming(request(peer_.url(c.scenario)), ConnectProto::frame(kRunRequest), "/work",
                                   [&](std::string_view payload) { frames.emplace_back(payload); });
            ADD_FAILURE() << c.scenario << " succeeded";
        } catch (const RelaydenError& error) {
            EXPECT_EQ(error.errorCase(), RelaydenError::Case::transport) << c.scenario;
            EXPECT_EQ(error.what(), c.error) << c.scenario;
        }
        // Frames handed on before the failure are still checked, as one decoded text per frame.
        std::vector<std::string> texts;
        for (const auto& frame : frames) texts.push_back(text({frame}));
        EXPECT_EQ(texts, c.texts) << c.scenario;
    }
}

TEST_F(HTTP2TransportTest, ReturnsAResponseThatIsNotAConnectStreamWhole) {
    // A plain JSON response is not a Connect stream, so it comes back whole as the body and no
    // frames are handed on.
    Outcome outcome = call("json");  // also opens the connection that the calls below reuse
    EXPECT_EQ(outcome.body, R"({"ok":true})");
    EXPECT_TRUE(outcome.frames.empty());

    // The end of the transfer completes the call. A wait for the worker's
    // 250 ms poll would show in every call; the fastest of three leaves room
    // for a loaded machine.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call("json").body, R"({"ok":true})");
        fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
    }
    // A wait for the 250 ms poll would push each call toward 250 ms, so a fastest call under 50 ms
    // shows the end of the transfer is noticed directly.
    EXPECT_LT(fastest, 50ms);
}

TEST_F(HTTP2TransportTest, ReportsStatusesOutside2xx) {
    struct Case {
        const char* scenario;
        RelaydenError error;
    };
    // The expected messages differ by scenario, down to UTF-8 bytes, so both the error's equality
    // and its text are compared.
    const Case cases[] = {
        {"status-401", RelaydenError::unauthorized()},
        {"status-500", RelaydenError::upstream("upstream broke: \xc3\xbc" "ber")},
        {"status-502", RelaydenError::upstream("status 502")},
        {"status-503", RelaydenError::upstream("")},
    };
    for (const auto& c : cases) {
        try {
            Outcome outcome = call(c.scenario);
            ADD_FAILURE() << c.scenario << " succeeded";
        } catch (const RelaydenError& error) {
            EXPECT_EQ(error, c.error) << c.scenario << ": " << error.what();
            EXPECT_EQ(std::string(error.what()), std::string(c.error.what())) << c.scenario;
        }
    }
}

TEST_F(HTTP2TransportTest, RefusesAPeerThatOnlySpeaksHTTP1) {
    // "buffering" answers only after the whole request body, which an upload
    // held open for a context request never completes.
    CursorSDKHTTP2Transport transport(shortLimits());
    // Both paths must fail fast with the negotiation error. "any" answers at once, while
    // "buffering" never answers, so a check that waited for its answer would hit the five-second
    // limit instead.
    for (const char* path : {"any", "buffering"}) {
        std::vector<std::string> frames;
        auto started = std::chrono::steady_clock::now();
        try {
            transport.runStreaming(request(peer_.legacyURL(path)), ConnectProto::frame(kRunRequest), std::nullopt,
                                   [&](std::string_view payload) { frames.emplace_back(payload); });
            ADD_FAILURE() << path << ": an HTTP/1.1 answer was accepted";
        } catch (const RelaydenError& error) {
            EXPECT_EQ(error.errorCase(), RelaydenError::Case::transport) << path;
            // The error names the protocol that was negotiated.
            EXPECT_STREQ(error.what(), "Cursor SDK transport did not negotiate HTTP/2 (got http/1.1).") << path;
        }
        // Far below the time-out, with room for a loaded machine's TLS handshake.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << path;
        // No frame from an HTTP/1.1 peer reaches the caller.
        EXPECT_TRUE(frames.empty()) << path;
    }
}

TEST_F(HTTP2TransportTest, ConcurrentCallsShareOneConnection) {
    auto first = std::async(std::launch::async, [&] { return call("pair"); });
    auto second = std::async(std::launch::async, [&] { return call("pair"); });
    EXPECT_EQ(text(first.get().frames), "paired");
    EXPECT_EQ(text(second.get().frames), "paired");
    // The two calls run at once, and the peer reports a session id for each. Each request() takes
    // one report, so the two reads get both, and equal ids mean one shared HTTP/2 connection.
    double sessionA = *peer_.request("pair").getDouble("session");
    double sessionB = *peer_.request("pair").getDouble("session");
    EXPECT_EQ(sessionA, sessionB) << "both calls ran on one HTTP/2 session";
}

TEST_F(HTTP2TransportTest, ShutdownEndsACallInFlight) {
    std::promise<void> started;
    auto running = std::async(std::launch::async, [&] {
        bool first = true;
        return transport_.runStreaming(request(peer_.url("hang")), ConnectProto::frame(kRunRequest), std::nullopt,
                                       [&](std::string_view) {
                                           // std::exchange signals started only on the first
                                           // payload, since a promise's value can be set once;
                                           // later payloads pass through.
                                           if (std::exchange(first, false)) started.set_value();
                                       });
    });
    // Shutdown comes only once the call is streaming, so it ends a call in flight rather than one
    // not yet begun.
    started.get_future().wait();
    transport_.shutdown();
    try {
        running.get();
        FAIL() << "the call outlived the transport";
    } catch (const RelaydenError& error) {
        EXPECT_STREQ(error.what(), "Cursor SDK transport was shut down.");
    }
    // The wait is one second, so the peer must already have seen the abort.
    JSONValue received = peer_.request("hang", 1s);  // throws when the peer still holds the stream open
    EXPECT_EQ(*received.getBool("aborted"), true) << "the stream was cut off";
    // After shutdown, any new call is refused with a RelaydenError.
    EXPECT_THROW(transport_.run(request(peer_.url("json")), ConnectProto::frame(kRunRequest)), RelaydenError)
        << "a shut-down transport takes no further calls";
}

TEST_F(HTTP2TransportTest, EndsACallThatFallsSilent) {
    CursorSDKHTTP2TransportConfig shortWait = config();
    // The peer holds the "hang" stream open, so the 300 ms request time-out is what ends the call,
    // with the time-out message.
    shortWait.requestTimeout = 300ms;
    CursorSDKHTTP2Transport transport(shortWait);
    try {
        transport.run(request(peer_.url("hang")), ConnectProto::frame(kRunRequest));
        FAIL() << "a silent call never ended";
    } catch (const RelaydenError& error) {
        EXPECT_STREQ(error.what(), "Cursor SDK request timed out.");
    }
}

TEST_F(HTTP2TransportTest, BoundsWhatItHoldsInMemory) {
    struct Case {
        const char* scenario;
        const char* error;
    };
    const Case cases[] = {
        {"large", "Cursor SDK response exceeded 4096 bytes."},
        {"huge-envelope", "Connect frame of 4294967295 bytes exceeds the limit of 1024 bytes."},
    };
    CursorSDKHTTP2TransportConfig small = config();
    // Small limits make both bounds reachable: a whole response over 4096 bytes, and an envelope
    // refused by the length its header declares.
    small.maxResponseBytes = 4096;
    small.maxFrameLength = 1024;
    CursorSDKHTTP2Transport transport(small);
    for (const auto& c : cases) {
        try {
            transport.run(request(peer_.url(c.scenario)), ConnectProto::frame(kRunRequest));
            ADD_FAILURE() << c.scenario << " succeeded";
        } catch (const RelaydenError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.scenario;
        }
    }
}

TEST_F(HTTP2TransportTest, VerifiesThePeersCertificate) {
    CursorSDKHTTP2TransportConfig systemRoots = config();
    // With caFile empty, only the system roots are trusted, and they lack the throwaway CA, so the
    // TLS handshake must fail.
    systemRoots.caFile.clear();
    CursorSDKHTTP2Transport transport(systemRoots);
    try {
        transport.run(request(peer_.url("json")), ConnectProto::frame(kRunRequest));
        FAIL() << "a certificate of an unknown authority was accepted";
    } catch (const RelaydenError& error) {
        EXPECT_EQ(error.errorCase(), RelaydenError::Case::transport);
        // The error text must not contain the bearer token sent in Authorization.
        EXPECT_EQ(std::string(error.what()).find("test-token"), std::string::npos);
    }
}

TEST_F(HTTP2TransportTest, TakesNoProxyFromTheEnvironment) {
    // Each test runs in a process of its own under CTest; restore anyway for a whole-program run.
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    Outcome outcome;
    // If honoured, these proxy variables would send the call elsewhere. The call still reaching
    // the peer and returning its JSON shows the transport ignores them.
    EXPECT_NO_THROW(outcome = call("json"));
    // Unset before the remaining checks, so later tests in a whole-program run do not see them.
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(outcome.body, R"({"ok":true})");
}

}  // namespace
}  // namespace relayden
