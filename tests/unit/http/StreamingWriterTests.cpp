/*
 * Tests the chunk framing helper and sendStreaming, which writes a streaming HTTP head and then
 * each frame taken from a FrameQueue as a chunk on a Connection. Each test fills the queue first,
 * runs the writer on one end of a socket pair, and then reads what it sent from the other end. The
 * cases cover head fields, empty and failing streams, how frames are grouped into sends, and a
 * client that has gone away.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/CORS.h"
#include "http/StreamingWriter.h"
#include "model/RelaydenError.h"
#include "server/ErrorAnswers.h"
#include "support/JSONReader.h"

namespace relayden {
namespace {

// The size line is lower-case hex with no padding: 26 bytes give "1a", 255 give "ff" and 256 need
// three digits, "100".
TEST(Chunked, Framing) {
    EXPECT_EQ(chunked("123456789"), "9\r\n123456789\r\n");
    EXPECT_EQ(chunked(std::string(26, 'a')).substr(0, 4), "1a\r\n");
    EXPECT_EQ(chunked(std::string(255, 'a')).substr(0, 4), "ff\r\n");
    EXPECT_EQ(chunked(std::string(256, 'a')).substr(0, 5), "100\r\n");
}

// The writer on one end of a socket pair, the test reading the other.
struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = std::make_unique<Connection>(fds[0]);
        client = fds[1];
    }
    // The gone-client test closes client itself and sets it to -1, so this close does not act on a
    // reused descriptor number.
    ~Pair() { ::close(client); }
    // Drops the writer's Connection before reading, because the loop below stops only at end of
    // stream or on a read error; a Pair can thus be read once.
    std::string readAll() {
        server.reset();
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(client, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    std::unique_ptr<Connection> server;
    int client;
};

struct Run {
    std::string bytes;
    int finished = 0;
};

// Counts how often the response's finished callback runs while the whole stream is written.
Run write(HTTPStreamResponse response) {
    Pair pair;
    Run run;
    response.finished = [&run] { ++run.finished; };
    sendStreaming(*pair.server, response, errorFrame);
    run.bytes = pair.readAll();
    return run;
}

// The queue is closed or failed before the writer sees it, so every frame is ready when writing
// starts.
HTTPStreamResponse streamOf(std::vector<std::string> pieces, std::exception_ptr failure = nullptr) {
    auto queue = std::make_shared<FrameQueue>();
    for (auto& p : pieces) queue->push(std::move(p));
    if (failure) queue->fail(failure);
    else queue->close();
    return HTTPStreamResponse::eventStream(queue);
}

// Skips the head, meaning everything up to and including the first blank line.
std::string body(const std::string& bytes) { return bytes.substr(bytes.find("\r\n\r\n") + 4); }

TEST(StreamingWriter, OnePieceThenEnd) {
    auto run = write(streamOf({"data: abc\n\n"}));
    // The piece is 11 bytes, hence the size line "b", and the closing zero-size chunk follows it.
    EXPECT_EQ(body(run.bytes), "b\r\ndata: abc\n\n\r\n0\r\n\r\n");
    EXPECT_EQ(run.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    for (const char* line : {"Transfer-Encoding: chunked\r\n", "Connection: close\r\n",
                             "Content-Type: text/event-stream; charset=utf-8\r\n", "Cache-Control: no-cache, no-transform\r\n",
                             "X-Accel-Buffering: no\r\n", "Access-Control-Allow-Origin: *\r\n"})
        EXPECT_NE(run.bytes.find(line), std::string::npos) << line;
    EXPECT_EQ(run.bytes.find("Content-Length"), std::string::npos);
}

TEST(StreamingWriter, EmptyPiecesAreSkipped) {
    // An empty piece makes no chunk, because a zero-size chunk would end the body early; an empty
    // queue gives only the closing chunk.
    EXPECT_EQ(body(write(streamOf({"a", "", "b"})).bytes), "1\r\na\r\n1\r\nb\r\n0\r\n\r\n");
    EXPECT_EQ(body(write(streamOf({})).bytes), "0\r\n\r\n");
}

TEST(StreamingWriter, ProducerFailureBecomesAnErrorFrame) {
    auto run = write(streamOf({"one", "two"}, std::make_exception_ptr(RelaydenError::upstream("agent failed"))));
    auto expectedFrame = "event: error\ndata: {\"error\":{\"message\":\"agent failed\",\"type\":\"relayden_error\","
                         "\"code\":\"upstream_error\"}}\n\n";
    // The error frame built by errorFrame comes after the pieces queued before the failure and
    // before the closing chunk, and finished still runs exactly once.
    EXPECT_EQ(body(run.bytes), "3\r\none\r\n3\r\ntwo\r\n" + chunked(expectedFrame) + "0\r\n\r\n");
    EXPECT_EQ(run.finished, 1);
}

TEST(StreamingWriter, WithoutAClosingEventAFailedStreamJustEnds) {
    auto response = streamOf({"one"}, std::make_exception_ptr(RelaydenError::upstream("agent failed")));
    Pair pair;
    // With a null error-frame maker, a failure adds nothing before the closing chunk.
    sendStreaming(*pair.server, response, nullptr);
    EXPECT_EQ(body(pair.readAll()), "3\r\none\r\n0\r\n\r\n");
}

TEST(StreamingWriter, HeadOverridesConnectionAndCORS) {
    auto response = streamOf({});
    response.headers["Connection"] = "keep-alive";
    response.headers["Access-Control-Allow-Origin"] = "https://x";
    auto bytes = write(response).bytes;
    EXPECT_NE(bytes.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("keep-alive"), std::string::npos);
}

// Over a packet socket each send arrives as one packet: frames queued together
// leave in one send, the head with the first ones, the closing chunk with the last.
TEST(StreamingWriter, FramesReadyTogetherLeaveInOneSend) {
    struct Case {
        std::vector<std::string> pieces;
        bool fails;
        std::size_t sends;
    };
    const Case cases[] = {
        {{"data: a\n\n", "data: b\n\n", "data: [DONE]\n\n"}, false, 1},
        {{}, false, 1},
        {{"one", "two"}, true, 2},  // what was ready, then the error event with the closing chunk
    };
    for (const auto& c : cases) {
        int fds[2];
        // SOCK_SEQPACKET keeps each send as its own packet, so the number of packets read equals
        // the number of sends.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        auto response = streamOf(c.pieces, c.fails ? std::make_exception_ptr(RelaydenError::upstream("x")) : nullptr);
        {
            Connection server(fds[0]);
            sendStreaming(server, response, errorFrame);
        }
        std::vector<std::string> packets;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fds[1], buffer, sizeof buffer, 0)) > 0;) packets.emplace_back(buffer, n);
        ::close(fds[1]);
        std::string joined;
        for (const auto& p : packets) joined += p;
        EXPECT_EQ(packets.size(), c.sends) << joined;
        // The bytes must match what the same stream gives over a stream socket; only their
        // grouping is under test here.
        EXPECT_EQ(
            joined,
            write(streamOf(c.pieces, c.fails ? std::make_exception_ptr(RelaydenError::upstream("x")) : nullptr)).bytes);
    }
}

TEST(StreamingWriter, GoneClientEndsTheWriterAndClosesTheQueue) {
    Pair pair;
    auto queue = std::make_shared<FrameQueue>();
    auto response = HTTPStreamResponse::eventStream(queue);
    int finished = 0;
    response.finished = [&] { ++finished; };
    ::close(pair.client);
    pair.client = -1;
    // Pushes until the queue refuses a frame or 1000 have gone in, so the producer stops once the
    // writer has closed the queue.
    std::thread producer([&] {
        for (int i = 0; i < 1000 && queue->push(std::string(4096, 'x')); ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    // The client end was closed first, so the writer's sends fail while the producer may still be
    // pushing.
    sendStreaming(*pair.server, response, errorFrame);
    producer.join();
    EXPECT_TRUE(queue->isClosed());
    EXPECT_FALSE(queue->push("late"));
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace relayden
