// The listener over real loopback sockets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "http/CORS.h"
#include "http/HTTPListener.h"
#include "http/HTTPStream.h"
#include "model/RelaydenError.h"
#include "server/ErrorAnswers.h"
#include "support/BlockingQueue.h"
#include "support/Cancellation.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/MemoryRelease.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/PortHelpers.h"
#include "testlib/TestSupport.h"

namespace relayden {
namespace {

using testing::httpExchange;
using testing::LoopbackAnswer;
using testing::LoopbackConnection;
using testing::parseHTTPAnswer;

// Answers every request with what it received.
RoutedHTTPResponse echo(const HTTPRequest& request) {
    JSONObject o;
    o.append("method", request.method);
    o.append("path", request.path);
    o.append("query", request.query ? JSONValue(*request.query) : JSONValue());
    o.append("length", static_cast<double>(request.body.size()));
    o.append("body", request.body.size() <= 64 ? request.body : request.body.substr(0, 64));
    return HTTPResponse::json(o, 200);
}

// Echoes every request, but holds one for "/held" (with what it holds of the memory budget) until
// it is let go.
struct HeldRequest {
    BlockingQueue<int> letGo;
    std::atomic<bool> holding{false};
    HTTPListener::Handler handler() {
        return [this](const HTTPRequest& r) -> RoutedHTTPResponse {
            if (r.path == "/held") {
                holding = true;
                letGo.pop();
            }
            return echo(r);
        };
    }
    void waitUntilHeld() const {
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

class Listener : public ::testing::Test {
protected:
    void startWith(HTTPListenerConfig config, HTTPListener::Handler handler = echo,
                   HTTPListener::HeadCheck headCheck = nullptr) {
        listener =
            std::make_unique<HTTPListener>(std::move(handler), openAIErrorAnswers(), config, std::move(headCheck));
        listener->start(0);
        port = *listener->port();
    }
    void SetUp() override { startWith({}); }
    void TearDown() override { listener.reset(); }

    std::unique_ptr<HTTPListener> listener;
    std::uint16_t port = 0;
};

JSONValue json(const LoopbackAnswer& a) { return JSONReader::parse(a.body); }
std::string get(const std::string& path) { return testing::httpRequestText("GET", path); }
std::string post(const std::string& path, std::size_t bytes) {
    return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n" + std::string(bytes, 'b');
}
std::string postChunked(const std::string& path, std::size_t bytes, std::size_t chunk = 65536) {
    std::string text = "POST " + path + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent < bytes; sent += chunk) {
        const std::size_t size = std::min(chunk, bytes - sent);
        char line[32];
        std::snprintf(line, sizeof line, "%zX\r\n", size);
        text += line + std::string(size, 'c') + "\r\n";
    }
    return text + "0\r\n\r\n";
}

TEST_F(Listener, PortZeroReportsTheBoundPort) {
    EXPECT_NE(port, 0);
    auto a = httpExchange(port, get("/x?y=1"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*json(a).getString("query"), "y=1");
}

TEST_F(Listener, WholeAnswerHeaders) {
    listener.reset();
    startWith({}, [](const HTTPRequest& r) -> RoutedHTTPResponse {
        if (r.path == "/own-length") return HTTPResponse{200, {{"content-length", "3"}, {"Connection", "keep-alive"}}, "abc"};
        return HTTPResponse{200, {{"Access-Control-Allow-Origin", "https://x"}}, "hello"};
    });
    auto own = httpExchange(port, get("/own-length"));
    EXPECT_EQ(own.headersAsWritten.count("Content-Length"), 0u);
    EXPECT_EQ(own.headersAsWritten.at("content-length"), "3");
    EXPECT_EQ(own.headersAsWritten.at("Connection"), "close");
    auto plain = httpExchange(port, get("/"));
    EXPECT_EQ(plain.headersAsWritten.at("Content-Length"), "5");
    EXPECT_EQ(plain.body, "hello");
    for (const auto& [name, value] : corsHeaders()) EXPECT_EQ(plain.headersAsWritten.at(name), value);
}

TEST_F(Listener, BodyInManyWritesIsAnsweredOnceAfterTheLastByte) {
    LoopbackConnection client(port);
    std::string body(5000, 'b');
    client.send("POST /upload HTTP/1.1\r\nContent-");
    client.send("Length: 5000\r\n");
    client.send("\r\n");
    for (std::size_t at = 0; at < body.size(); at += 100) {
        client.send(body.substr(at, 100));
        if (at == 2500) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto a = parseHTTPAnswer(client.readAll());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*json(a).getDouble("length"), 5000);
    EXPECT_EQ(a.raw.find("HTTP/1.1", 1), std::string::npos);
}

// A large declared body is received in place, in as many reads as it arrives in: it
// must come out byte for byte, with the request sent after it kept out.
TEST_F(Listener, ALargeBodyArrivesWholeWhateverItsPiecesAndNothingAfterItJoinsIt) {
    std::string body(1 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    startWith({}, [&](const HTTPRequest& request) -> RoutedHTTPResponse {
        JSONObject o;
        o.append("length", static_cast<double>(request.body.size()));
        o.append("same", request.body == body);
        return HTTPResponse::json(o, 200);
    });
    auto bytes = "POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                 get("/after");
    for (std::size_t piece :
         {bytes.size(), std::size_t{1000}, std::size_t{65535}, std::size_t{65536}, std::size_t{300001}}) {
        LoopbackConnection client(port);
        for (std::size_t at = 0; at < bytes.size(); at += piece) client.send(bytes.substr(at, piece));
        auto a = parseHTTPAnswer(client.readAll());
        ASSERT_EQ(a.status, 200) << "pieces of " << piece;
        EXPECT_EQ(*json(a).getDouble("length"), body.size()) << "pieces of " << piece;
        EXPECT_EQ(json(a).getBool("same"), true) << "pieces of " << piece;
    }
}

TEST_F(Listener, ChunkedUpload) {
    auto a = httpExchange(port, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n");
    EXPECT_EQ(*json(a).getString("body"), "Wikipedia");
}

TEST_F(Listener, HalfAHeaderBlockThenEndIsA400) {
    LoopbackConnection client(port);
    client.send("GET /v1/models HTTP/1.1\r\nHost: x\r\n");
    client.endWrites();
    auto a = parseHTTPAnswer(client.readAll());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(*json(a).get("error")->getString("message"), "Could not parse HTTP request.");
    EXPECT_EQ(a.headersAsWritten.at("Access-Control-Allow-Origin"), "*");
}

// A client that ends its side once its whole request is sent (nc -N, some proxies) has
// only ended its input: it reads its whole answer, quick, prepared at length or streamed,
// and the code preparing it is not told that it left.
TEST_F(Listener, AHalfCloseAfterAWholeRequestEndsOnlyTheClientsInput) {
    listener.reset();
    BlockingQueue<int> halfClosed;
    BlockingQueue<std::shared_ptr<FrameQueue>> streams;
    std::atomic<int> toldGone{0};
    startWith({}, [&](const HTTPRequest& r) -> RoutedHTTPResponse {
        if (r.path == "/stream") {
            auto frames = std::make_shared<FrameQueue>();
            streams.push(frames);
            return HTTPStreamResponse::eventStream(frames);
        }
        if (r.path == "/prepared") halfClosed.pop();
        if (r.clientGone->cancelled()) ++toldGone;
        return echo(r);
    });
    for (const std::string path : {"/quick", "/prepared"}) {
        LoopbackConnection client(port);
        client.send(get(path));
        client.endWrites();
        halfClosed.push(1);
        auto a = parseHTTPAnswer(client.readAll());
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(*json(a).getString("path"), path);
    }
    LoopbackConnection client(port);
    client.send(get("/stream"));
    client.endWrites();
    EXPECT_NE(client.readUntil("\r\n\r\n").find("200 OK"), std::string::npos);
    auto frames = *streams.pop();
    EXPECT_TRUE(frames->push("data: one\n\n"));
    EXPECT_TRUE(frames->push("data: two\n\n"));
    frames->close();
    auto rest = client.readAll();
    EXPECT_NE(rest.find("data: one\n\n"), std::string::npos) << rest;
    EXPECT_NE(rest.find("data: two\n\n\r\n0\r\n\r\n"), std::string::npos) << rest;
    EXPECT_EQ(toldGone, 0);
}

// A head that no bytes after it can make a request of is answered at once, not when the
// client gives up: among them the framings that whatever forwarded it may have read
// otherwise (a signed Content-Length, two that disagree).
TEST_F(Listener, AMalformedHeadIsA400AtOnce) {
    const std::string heads[] = {
        "POST /x HTTP/1.1\r\nContent-Length: +87\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 87\r\n\r\n",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "POST\r\n\r\n",
    };
    for (const auto& head : heads) {
        // The client keeps its side open: only the server can end the exchange.
        LoopbackConnection client(port);
        client.send(head + "12345");
        auto a = parseHTTPAnswer(client.readAll());
        EXPECT_EQ(a.status, 400) << head;
        EXPECT_EQ(*json(a).get("error")->getString("message"), "Could not parse HTTP request.") << head;
    }
}

// A trim of the heap asked for while an answer is made waits until the answer is out and
// no connection is served any more.
// Freed heap goes back once large work stops coming, whatever else goes on meanwhile: a long
// answer under way does not keep it.
TEST_F(Listener, MemoryIsGivenBackOnceLargeWorkStops) {
    listener.reset();
    // A trim that work before this test asked for is not this test's.
    (void)MemoryRelease::takeReleaseRequest();
    BlockingQueue<int> release;
    BlockingQueue<int> held;
    std::atomic<bool> heldOpen{false};
    HTTPListenerConfig config;
    config.releaseAfterQuiet = std::chrono::milliseconds(0);
    config.releaseMemory = [&] { release.push(heldOpen ? 1 : 0); };
    startWith(config, [&](const HTTPRequest& r) -> RoutedHTTPResponse {
        if (r.path == "/held") {
            heldOpen = true;
            held.pop();
            heldOpen = false;
        }
        if (r.path == "/grew") MemoryRelease::releaseWhenQuiet();
        return echo(r);
    });
    LoopbackConnection heldClient(port);
    heldClient.send(get("/held"));
    while (!heldOpen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(httpExchange(port, get("/grew")).status, 200);
    bool timedOut = false;
    auto whileHeld = release.popFor(std::chrono::seconds(20), &timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(whileHeld, 1);
    held.push(1);
    EXPECT_EQ(parseHTTPAnswer(heldClient.readAll()).status, 200);
    EXPECT_FALSE(MemoryRelease::releaseAsked());
}

// What requests hold together is bounded: past the budget a request waits for others to finish,
// then is told to come back; once they have, it is served. A request without a body takes none of
// it: it is answered even while the budget is spent.
TEST_F(Listener, PastTheMemoryBudgetARequestWaitsThenGets503) {
    listener.reset();
    HeldRequest held;
    HTTPListenerConfig config;
    config.memory.total = 4u << 20;
    config.memoryWait = std::chrono::milliseconds(200);
    startWith(config, held.handler());
    LoopbackConnection heldClient(port);
    // With what every request with a body holds besides it, the whole budget.
    heldClient.send(post("/held", (4u << 20) - MemoryBudget::requestFloorBytes));
    held.waitUntilHeld();
    auto refused = httpExchange(port, post("/more", 2u << 20));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers["retry-after"], "2");
    EXPECT_EQ(httpExchange(port, get("/read")).status, 200);
    held.letGo.push(1);
    EXPECT_EQ(parseHTTPAnswer(heldClient.readAll()).status, 200);
    listener->waitUntilIdle();
    EXPECT_EQ(listener->memory()->held(), 0u);
    EXPECT_EQ(httpExchange(port, post("/more", 2u << 20)).status, 200);
}

// A request the budget could never hold is refused at once and for good, saying what it would
// need and what the budget lets a request hold: waiting for others to finish would not help it.
TEST_F(Listener, ARequestTheBudgetCouldNeverHoldIsRefusedAtOnce) {
    listener.reset();
    HTTPListenerConfig config;
    config.memory.total = 4u << 20;
    startWith(config);
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"declared", post("/big", 5u << 20)},
        {"chunked, counted as it grows", postChunked("/big", 5u << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = httpExchange(port, c.request);
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(refused.headers.count("retry-after"), 0u);
        auto message = *json(refused).get("error")->getString("message");
        EXPECT_NE(message.find("Relayden's memory budget (4.0 MiB) lets one request hold at most 4.0 MiB"),
                  std::string::npos)
            << message;
    }
    listener->waitUntilIdle();
    EXPECT_EQ(listener->memory()->held(), 0u);
    EXPECT_EQ(httpExchange(port, post("/small", 1u << 20)).status, 200);
}

// One rule charges a body however it is sent, with a Content-Length or in chunks of any size, as
// what it holds: one that fits beside what others hold is served at once; one that fits alone but
// not now waits once (all its waits together bounded by the one wait) and is told to come back;
// one that could never fit is refused for good as soon as that can be known: from its head, or,
// sent in chunks, the moment it passes what could fit (after its wait, when it had to wait first).
TEST_F(Listener, ABodyIsChargedForWhatItHoldsHoweverItIsSent) {
    listener.reset();
    HeldRequest held;
    HTTPListenerConfig config;
    config.memory.total = 8u << 20;
    const auto wait = std::chrono::seconds(4);
    config.memoryWait = wait;
    // As the rows that prepare a body: twice the body besides it, reserved with it.
    startWith(config, held.handler(), [](const HTTPRequest&) {
        HeadAnswer answer;
        answer.workPerBodyByte = 2;
        return answer;
    });
    const std::size_t kib = 1024;
    enum class Fits { besideTheHeldOne, alone, never };
    const struct {
        const char* name;
        std::size_t body;  // with the floor and twice the body: 1.6, 4.6 and 9.1 MiB of the 8
        Fits fits;
    } bodies[] = {
        {"a body that fits beside the held one", 512 * kib, Fits::besideTheHeldOne},
        {"a body that fits alone", 1536 * kib, Fits::alone},
        {"a body that never fits", 3072 * kib, Fits::never},
    };
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "while another request holds 4.6 MiB" : "alone");
        std::optional<LoopbackConnection> holder;
        if (busy) {
            holder.emplace(port);
            holder->send(post("/held", 1536 * kib));
            held.waitUntilHeld();
        }
        for (const auto& b : bodies)
            for (std::size_t chunk : {std::size_t{0}, std::size_t{4096}, std::size_t{100000}, std::size_t{1} << 20}) {
                SCOPED_TRACE(b.name);
                SCOPED_TRACE(chunk ? "in chunks of " + std::to_string(chunk) + " bytes" : "with a Content-Length");
                const auto started = std::chrono::steady_clock::now();
                auto a = httpExchange(port, chunk ? postChunked("/b", b.body, chunk) : post("/b", b.body));
                const auto took = std::chrono::steady_clock::now() - started;
                const bool served = b.fits == Fits::besideTheHeldOne || (b.fits == Fits::alone && !busy);
                // A chunked body shows it could never fit only once it has passed what fits: when the
                // budget could not give it that much now, it waits first.
                const bool waits = busy && (b.fits == Fits::alone || (b.fits == Fits::never && chunk));
                if (served) {
                    EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
                    EXPECT_EQ(*json(a).getDouble("length"), b.body);
                } else if (b.fits == Fits::alone) {
                    EXPECT_EQ(a.status, 503) << a.body.substr(0, 300);
                    EXPECT_EQ(a.headers["retry-after"], "2");
                } else {
                    EXPECT_EQ(a.status, 413) << a.body.substr(0, 300);
                    EXPECT_EQ(a.headers.count("retry-after"), 0u);
                    auto message = *json(a).get("error")->getString("message");
                    // What the body needs: known from its head, or more than the most a body may have.
                    EXPECT_NE(message.find(chunk ? "sent in chunks, grew past 2.6 MiB" : "would need 9.1 MiB"),
                              std::string::npos)
                        << message;
                    EXPECT_NE(message.find("lets one request hold at most 8.0 MiB"), std::string::npos) << message;
                }
                if (waits) {
                    EXPECT_GE(took, wait);
                    EXPECT_LT(took, 2 * wait) << "waited more than once";
                } else {
                    EXPECT_LT(took, wait) << "waited for the budget";
                }
            }
        if (busy) {
            held.letGo.push(1);
            EXPECT_EQ(parseHTTPAnswer(holder->readAll()).status, 200);
        }
        listener->waitUntilIdle();
        EXPECT_EQ(listener->memory()->held(), 0u);
    }
}

TEST_F(Listener, PipelinedSecondRequestGetsNoAnswer) {
    LoopbackConnection client(port);
    client.send(get("/first") + get("/second"));
    auto raw = client.readAll();
    auto a = parseHTTPAnswer(raw);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*json(a).getString("path"), "/first");
    EXPECT_EQ(a.body.size(), std::stoul(a.headersAsWritten.at("Content-Length")));
    EXPECT_EQ(raw.find("/second"), std::string::npos);
}

TEST_F(Listener, ExpectContinueIsAnsweredOnce) {
    LoopbackConnection client(port);
    client.send("POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("01234");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.send("56789");
    auto raw = client.readAll();
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
    auto a = parseHTTPAnswer(raw);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*json(a).getString("body"), "0123456789");
}

TEST_F(Listener, TooLargeRequestsAre413) {
    auto declared = httpExchange(port, "POST /big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 67108865\r\n\r\n");
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.reason, "Content Too Large");
    LoopbackConnection client(port);
    client.send("GET / HTTP/1.1\r\n");
    std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    for (int i = 0; i < 70 && client.send(line); ++i) {
    }
    EXPECT_EQ(parseHTTPAnswer(client.readAll()).status, 413);
}

TEST_F(Listener, ARequestNeverCompletedTimesOut) {
    listener.reset();
    HTTPListenerConfig config;
    config.requestTimeout = std::chrono::milliseconds(150);
    startWith(config);
    LoopbackConnection client(port);
    client.send("GET / HTTP/1.1\r\n");
    auto a = parseHTTPAnswer(client.readAll());
    EXPECT_EQ(a.status, 408);
    EXPECT_EQ(a.reason, "Request Timeout");
}

// While clients come in parallel, connections are accepted once their request begins
// to arrive; a client that sends nothing is still taken in and timed out, alone or not.
TEST_F(Listener, AClientThatSendsNothingTimesOutWhetherOrNotOthersAreServed) {
    listener.reset();
    HTTPListenerConfig config;
    config.requestTimeout = std::chrono::milliseconds(150);
    auto release = std::make_shared<BlockingQueue<int>>();
    startWith(config, [release](const HTTPRequest& r) -> RoutedHTTPResponse {
        if (r.path == "/hold") release->pop();
        return echo(r);
    });
    for (int held : {0, 2}) {
        std::vector<std::unique_ptr<LoopbackConnection>> holding;
        for (int i = 0; i < held; ++i) {
            holding.push_back(std::make_unique<LoopbackConnection>(port));
            holding.back()->send(get("/hold"));
        }
        while (listener->openConnections() < static_cast<std::size_t>(held))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(parseHTTPAnswer(LoopbackConnection(port).readAll()).status, 408) << held << " held";
        for (int i = 0; i < held; ++i) release->push(1);
        for (auto& client : holding) EXPECT_EQ(parseHTTPAnswer(client->readAll()).status, 200);
        holding.clear();
        listener->waitUntilIdle();
    }
}

TEST_F(Listener, ConnectionsBeyondTheBoundGet503) {
    std::vector<std::unique_ptr<LoopbackConnection>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<LoopbackConnection>(port));
        held.back()->send("GET / HTTP/1.1\r\n");
    }
    while (listener->openConnections() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto busy = httpExchange(port, get("/busy"));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(*json(busy).get("error")->getString("type"), "relayden_error");
    for (auto& client : held) client->send("\r\n");
    for (auto& client : held) EXPECT_EQ(parseHTTPAnswer(client->readAll()).status, 200);
    held.clear();
    listener->waitUntilIdle();
    EXPECT_EQ(httpExchange(port, get("/again")).status, 200);
}

// A page that made its own name resolve to 127.0.0.1 still sends that name.
TEST_F(Listener, OnlyRequestsAddressedToThisServerAreServed) {
    auto p = std::to_string(port);
    struct Case {
        std::string hostLine;
        int status;
    };
    const Case cases[] = {
        {"", 200},
        {"Host: 127.0.0.1:" + p + "\r\n", 200},
        {"Host: localhost:" + p + "\r\n", 200},
        {"host: LOCALHOST:" + p + "\r\n", 200},
        {"Host: [::1]:" + p + "\r\n", 200},
        {"Host: rebound.example:" + p + "\r\n", 403},
        {"Host: 127.0.0.1.rebound.example:" + p + "\r\n", 403},
        // Refused from the head: the body it announces is never waited for.
        {"Host: rebound.example:" + p + "\r\nContent-Length: 1000000\r\n", 403},
    };
    for (const auto& c : cases) {
        auto a = httpExchange(port, "GET /v1/models HTTP/1.1\r\n" + c.hostLine + "\r\n");
        EXPECT_EQ(a.status, c.status) << c.hostLine;
        if (c.status == 403) {
            EXPECT_EQ(*json(a).get("error")->getString("type"), "relayden_error") << a.body;
            EXPECT_EQ(a.headersAsWritten.at("Access-Control-Allow-Origin"), "*");
        }
    }
}

// Out of descriptors, a waiting connection keeps the listening socket ready while
// accepting it fails: the threads accepting must wait instead of retrying at once,
// and serve the connection once descriptors are free again.
TEST_F(Listener, OutOfDescriptorsAcceptingWaits) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers check a type they meet first through a pipe of their own,
    // which a process without descriptors cannot open: they would report
    // their own failure. The development build runs this test.
    GTEST_SKIP() << "needs descriptors the sanitizer build takes for itself";
#endif
    // The connection threads have set themselves up (their peer lookups)
    // before the descriptors run out: that set-up is not what is tested here.
    ASSERT_EQ(httpExchange(port, get("/before")).status, 200);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    struct Restore {
        rlimit limit;
        std::vector<int> taken;
        ~Restore() {
            for (int fd : taken) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    } restore{before, {}};
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::dup(client)) >= 0;) restore.taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto request = get("/after");
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Idle but for the threads accepting: the process's processor time is theirs.
    auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto start = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(cpu() - start);
    EXPECT_LT(used.count(), 100) << "accepting spun for " << used.count() << " ms of 500";
    for (int fd : restore.taken) ::close(fd);
    restore.taken.clear();
    std::string raw;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
        raw.append(buffer, static_cast<std::size_t>(got));
    ::close(client);
    EXPECT_EQ(parseHTTPAnswer(raw).status, 200) << raw;
}

// The send time-out reaches every connection (set once on the listening socket): a
// client that stops reading is dropped and its thread is free again.
TEST_F(Listener, AClientThatStopsReadingIsDropped) {
    listener.reset();
    HTTPListenerConfig config;
    config.sendTimeout = std::chrono::milliseconds(200);
    std::atomic<bool> answered{false};
    startWith(config, [&](const HTTPRequest&) -> RoutedHTTPResponse {
        answered = true;
        return HTTPResponse{200, {}, std::string(32u << 20, 'x')};
    });
    LoopbackConnection client(port);
    client.send(get("/large"));
    while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    listener->waitUntilIdle();
    EXPECT_EQ(listener->openConnections(), 0u);
    EXPECT_LT(client.readAll().size(), 32u << 20);
}

// A stream to a client that reads nothing: its producer is held once a few MiB wait (it
// neither races ahead nor grows the server), and the client is dropped one send time-out after
// it took its last bytes (a partial send does not start the wait again, and no closing event
// waits on it), after which the producer's pushes are refused.
TEST_F(Listener, AStreamToAClientThatReadsNothingHoldsLittleAndIsDroppedAtOneDeadline) {
    listener.reset();
    HTTPListenerConfig config;
    // Long enough that a loaded machine stays well inside two and a half of them, while three
    // waits in a row (a partial send restarting it, a closing event waiting) go past.
    config.sendTimeout = std::chrono::seconds(5);
    config.lingerTimeout = std::chrono::milliseconds(100);
    constexpr std::size_t frame = 256u << 10, frames = 512;  // 128 MiB if nothing held it back
    std::atomic<std::size_t> pushed{0};
    std::atomic<bool> refused{false};
    std::thread producer;
    startWith(config, [&](const HTTPRequest&) -> RoutedHTTPResponse {
        auto chunks = std::make_shared<FrameQueue>();
        producer = std::thread([chunks, &pushed, &refused] {
            for (std::size_t i = 0; i < frames; ++i) {
                if (!chunks->push(std::string(frame, 'x'))) {
                    refused = true;
                    return;
                }
                ++pushed;
            }
            chunks->close();
        });
        return HTTPStreamResponse::eventStream(chunks);
    });
    LoopbackConnection client(port);
    client.send(get("/stream"));
    // The producer stops where the queue and the sockets' buffers are full.
    std::size_t last = 0;
    for (int still = 0; still < 5; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        std::size_t now = pushed;
        still = now == last ? still + 1 : 0;
        last = now;
    }
    EXPECT_LT(pushed * frame, 64u << 20) << "the producer was never held back";
    // The kernel may still take a few bytes now and then (a window opened by a probe), each
    // starting the time-out again: it counts from the last bytes that reached the client.
    auto lastTaken = std::chrono::steady_clock::now();
    int unread = 0;
    ::ioctl(client.fd(), FIONREAD, &unread);
    while (!listener->waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        int now = 0;
        ::ioctl(client.fd(), FIONREAD, &now);
        if (now != unread) lastTaken = std::chrono::steady_clock::now();
        unread = now;
    }
    // Each extra wait would add a whole send time-out. The margin is for a loaded machine, and
    // for the server's send buffer, which the kernel may let take more bytes (other sockets'
    // memory pressure over) while the client sees none arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - lastTaken, 2 * config.sendTimeout + config.sendTimeout / 2);
    producer.join();
    EXPECT_TRUE(refused);
    EXPECT_LT(pushed.load(), frames);
    EXPECT_EQ(listener->openConnections(), 0u);
}

// Clients that leave while their answers are being prepared (whole, or streamed
// with no frame ready) free their slots at once, and the code preparing a whole
// answer hears of it; the owner is served again while that code still runs.
// Connection threads left idle by one round take the next round's connections, each
// its own, and end with the listener.
TEST_F(Listener, IdleThreadsServeTheNextConnectionsAndEndWithTheListener) {
    for (int round = 0; round < 4; ++round) {
        std::vector<std::string> paths(8);
        std::vector<std::thread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&, i] {
                auto path = "/" + std::to_string(round) + "-" + std::to_string(i);
                auto answer = json(httpExchange(port, get(path)));
                if (const auto* echoed = answer.getString("path")) paths[i] = *echoed;
            });
        for (auto& client : clients) client.join();
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        for (int i = 0; i < 8; ++i) EXPECT_EQ(paths[i], "/" + std::to_string(round) + "-" + std::to_string(i));
        RELAYDEN_GCC12_STRING_INSERT_END
        listener->waitUntilIdle();
    }
    listener.reset();
}

TEST_F(Listener, ClientsThatLeaveMidAnswerFreeTheirSlots) {
    std::mutex lock;
    std::condition_variable changed;
    int told = 0, streamsEnded = 0;
    std::vector<std::shared_ptr<FrameQueue>> stalled;
    listener.reset();
    startWith({}, [&](const HTTPRequest& r) -> RoutedHTTPResponse {
        if (r.path == "/stream") {
            auto chunks = std::make_shared<FrameQueue>();
            std::lock_guard guard(lock);
            stalled.push_back(chunks);
            auto stream = HTTPStreamResponse::eventStream(chunks);
            stream.finished = [&] {
                std::lock_guard guard(lock);
                ++streamsEnded;
                changed.notify_all();
            };
            return stream;
        }
        if (r.path != "/whole") return echo(r);
        auto wakeUp = std::make_shared<BlockingQueue<int>>();
        auto registration = r.clientGone->onCancel([wakeUp] { wakeUp->push(1); });
        bool timedOut = false;
        wakeUp->popFor(std::chrono::seconds(30), &timedOut);
        std::lock_guard guard(lock);
        if (!timedOut) ++told;
        changed.notify_all();
        return HTTPResponse{200, {}, "too late"};
    });
    std::vector<std::unique_ptr<LoopbackConnection>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<LoopbackConnection>(port));
        clients.back()->send(get(i % 2 ? "/whole" : "/stream"));
    }
    for (int i = 0; i < 64; i += 2) clients[i]->readUntil("\r\n\r\n");
    while (listener->openConnections() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(httpExchange(port, get("/busy")).status, 503);
    // A reset: the end of a client's stream alone only ends its input.
    for (auto& client : clients) client->reset();
    clients.clear();
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return told == 32 && streamsEnded == 32; }))
            << told << " whole, " << streamsEnded << " streamed";
    }
    // Slots are freed before the code preparing the answer is told.
    EXPECT_EQ(httpExchange(port, get("/health")).status, 200);
    listener->waitUntilIdle();
}

// Both ways of finding a peer's owner: netlink, and the /proc socket tables that
// stand in where netlink is blocked.
class ListenerPeers : public Listener, public ::testing::WithParamInterface<PeerOwnerSources> {
protected:
    void SetUp() override {
        HTTPListenerConfig config;
        config.peerOwnerSources = GetParam();
        startWith(config);
    }
};

TEST_P(ListenerPeers, TheOwnerIsServedAndAnotherUserIsRefused) {
    EXPECT_EQ(httpExchange(port, get("/health")).status, 200);
    if (::geteuid() != 0 || !testing::haveCommand("setpriv") || !testing::haveCommand("curl"))
        GTEST_SKIP() << "needs root, setpriv and curl to act as another user";
    std::string url = " http://127.0.0.1:" + std::to_string(port) + "/x";
    auto other = testing::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -i" + url);
    auto answer = parseHTTPAnswer(other.output);
    EXPECT_EQ(answer.status, 403) << other.output;
    EXPECT_EQ(*json(answer).get("error")->getString("type"), "relayden_error");
    EXPECT_EQ(parseHTTPAnswer(testing::runCommand("curl -s -i" + url).output).status, 200);
}

// Another user holds more idle connections than the bound allows; each is refused
// before it takes a slot, so the owner is still served while they stay open.
TEST_P(ListenerPeers, AnotherUsersIdleConnectionsLeaveTheOwnersSlotsFree) {
    // The system's Python: one installed under root's home would not run as another user.
    if (::geteuid() != 0 || !testing::haveCommand("setpriv") || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and /usr/bin/python3 to act as another user";
    // The last connection's first answer line tells that all were accepted (in order); the
    // connections stay open until this test closes its end of the pipe.
    std::string script = "import socket, select, sys\n"
                         "held = [socket.create_connection(('127.0.0.1', " + std::to_string(port) + ")) for _ in range(200)]\n"
                         "print(held[-1].makefile('rb').readline().decode().strip(), flush=True)\n"
                         "p = select.poll(); p.register(sys.stdout.fileno(), 0); p.poll(60000)\n";
    FILE* other = ::popen(("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(other, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
    EXPECT_EQ(std::string(line), "HTTP/1.1 403 Forbidden\n");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(httpExchange(port, get("/health")).status, 200) << i;
    ::pclose(other);
}

INSTANTIATE_TEST_SUITE_P(Sources, ListenerPeers,
                         ::testing::Values(PeerOwnerSources::netlinkThenSocketTables,
                                           PeerOwnerSources::socketTablesOnly),
                         [](const auto& info) {
                             return info.param == PeerOwnerSources::socketTablesOnly ? std::string("SocketTables")
                                                                                     : std::string("Netlink");
                         });

TEST(ListenerPorts, FallsBackToTheNextFreePort) {
    testing::PortRun ports(4, 2);
    auto base = ports.first();
    HTTPListener listener(echo, openAIErrorAnswers());
    EXPECT_EQ(listener.start(base, 20), base + 2);
    EXPECT_EQ(listener.port(), base + 2);
    listener.stop();
    EXPECT_FALSE(listener.port());
    try {
        listener.start(base, 0);
        ADD_FAILURE() << "a fallback limit of 0 tries one port only";
    } catch (const RelaydenError& e) {
        EXPECT_EQ(e.errorDescription().rfind("Could not listen on 127.0.0.1:" + std::to_string(base) + ": ", 0), 0u);
        EXPECT_EQ(e.statusCode(), 502);
    }
    EXPECT_FALSE(listener.port());
}

TEST(ListenerPorts, TheLastPortDoesNotWrapToZero) {
    int top = testing::listenOn(65535);
    if (top < 0) GTEST_SKIP() << "port 65535 is in use";
    HTTPListener listener(echo, openAIErrorAnswers());
    EXPECT_THROW(listener.start(65535, 20), RelaydenError);
    EXPECT_FALSE(listener.port());
    ::close(top);
}

TEST(ListenerPorts, RestartOnTheSamePortWhileAClientWasConnected) {
    HTTPListener listener(echo, openAIErrorAnswers());
    listener.start(0);
    auto port = *listener.port();
    // A finished exchange leaves a TIME_WAIT socket on the port; an open one stays connected.
    EXPECT_EQ(httpExchange(port, get("/before")).status, 200);
    LoopbackConnection waiting(port);
    waiting.send("GET /half HTTP/1.1\r\n");
    while (listener.openConnections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    listener.stop();
    listener.start(port);
    EXPECT_EQ(listener.port(), port);
    EXPECT_EQ(httpExchange(port, get("/after")).status, 200);
    waiting.readAll();
}

}  // namespace
}  // namespace relayden
