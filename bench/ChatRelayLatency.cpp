// Relay latency of a streamed chat completion: the time from the agent
// harness handing over a text event to the client reading that event's frame
// on a loopback socket. One event at a time (the next is handed over once the
// client has read the previous one), so the figure is latency, not queueing.
// Also: the cost of building the frames themselves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openai/ChatCompletionChunks.h"
#include "server/LocalAPIServer.h"
#include "support/CompilerWarnings.h"

using namespace relayden;
using Clock = std::chrono::steady_clock;

namespace {

// Hands over event i only after the client has read frame i-1, stamping each hand-over.
class PacedHarness : public CursorSDKHarness {
public:
    // The stamp vector is sized here, before any feeder thread starts, so the feeder only writes
    // existing slots and never reallocates while the client may read them.
    explicit PacedHarness(int events) : handedOver_(static_cast<std::size_t>(events)) {}
    // The feeder thread captures this, so the harness must not be destroyed until the thread has
    // pushed the done event and closed the queue; joining here waits for that.
    ~PacedHarness() override {
        if (feeder_.joinable()) feeder_.join();
    }

    // Each call starts the feeder thread and returns the queue at once; the server reads events
    // from the queue while the feeder paces them. This file sends one request per harness, so
    // feeder_ holds one thread.
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        auto queue = std::make_shared<CursorSDKEventQueue>();
        feeder_ = std::thread([this, queue] {
            // Event i waits until the client reports at least i frames read. readCount_ starts at
            // 0, so event 0 goes out at once, and event 1 waits for frameRead(1).
            for (std::size_t i = 0; i < handedOver_.size(); ++i) {
                {
                    std::unique_lock lock(mutex_);
                    read_.wait(lock, [&] { return readCount_ >= i; });
                }
                // The stamp is taken before the push, so the measured latency includes the queue
                // hand-off, the server's framing and the socket.
                handedOver_[i] = Clock::now();
                RELAYDEN_GCC12_STRING_INSERT_BEGIN
                queue->push(CursorSDKStreamEvent::text("e" + std::to_string(i) + "|"));
                RELAYDEN_GCC12_STRING_INSERT_END
            }
            // A done event with empty output, then close, lets the server end the streamed answer
            // after the last text event.
            queue->push(CursorSDKStreamEvent::done({"", {}, "", ""}));
            queue->close();
        });
        return queue;
    }

    // The client calls this with its running total of frames read. The total is set under the
    // mutex so the feeder's wait predicate sees it, and notify_one is enough because only the
    // feeder waits.
    void frameRead(std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            readCount_ = count;
        }
        read_.notify_one();
    }
    const std::vector<Clock::time_point>& handedOver() const { return handedOver_; }

private:
    // These are mutable because stream is a const override but must start the thread and record
    // stamps.
    mutable std::vector<Clock::time_point> handedOver_;
    mutable std::thread feeder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable read_;
    std::size_t readCount_ = 0;
};

// TCP_NODELAY keeps the client's writes from being held back on loopback. A failed connect ends
// the process, since there is no benchmark state to report the error to.
int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Nearest rank with rounding: with 10,000 samples and p 0.99, the index is 0.99 × 9999 + 0.5 =
// 9899.51, truncated to 9899. The min clamps any index past the end.
double percentile(std::vector<double> sorted, double p) {
    auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void measureRelayLatency(int events) {
    auto harness = std::make_shared<PacedHarness>(events);
    RelaydenSettings settings;
    settings.relaydenKey = "bench-key";
    LocalAPIServer server([settings] { return settings; }, harness, 512, nullptr);
    // Port 0 lets the server choose a free port, which is read back on the next line.
    server.start(0);
    const auto port = *server.port();

    const std::string body =
        R"({"model":"composer-2.5","stream":true,"messages":[{"role":"user","content":"count for me"}]})";
    const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = connectTo(port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

    // readAt[i] is when the client first saw frame i's delta arrive whole.
    std::vector<Clock::time_point> readAt(static_cast<std::size_t>(events));
    std::string buffer;
    std::size_t scan = 0, seen = 0;
    char chunk[65536];
    while (seen < readAt.size()) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        const auto now = Clock::now();
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Every delta "e<i>|" that has fully arrived counts as read now.
        for (;;) {
            auto at = buffer.find("\"content\":\"e", scan);
            if (at == std::string::npos) break;
            auto end = buffer.find('|', at);
            if (end == std::string::npos) break;
            // All deltas completed by one recv share that recv's timestamp.
            readAt[seen++] = now;
            scan = end;
        }
        // Dropping consumed bytes once scan passes 1 MiB keeps the buffer bounded; scan resets to
        // 0 because the positions shift.
        if (scan > 1 << 20) {
            buffer.erase(0, scan);
            scan = 0;
        }
        // This is reported after every recv, even one with no new frame; the feeder's predicate
        // simply checks the total again.
        harness->frameRead(seen);
    }
    // Drain the rest of the answer.
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    ::close(fd);
    // If the stream ended early, hand-over and read stamps would not pair up, so the run stops.
    if (seen != readAt.size()) {
        std::fprintf(stderr, "only %zu of %zu frames arrived\n", seen, readAt.size());
        std::exit(1);
    }

    std::vector<double> micros;
    micros.reserve(readAt.size());
    for (std::size_t i = 0; i < readAt.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(readAt[i] - harness->handedOver()[i]).count());
    double sum = 0;
    for (double m : micros) sum += m;
    // Sorting serves the percentiles, and after it the maximum is the last element.
    std::sort(micros.begin(), micros.end());
    std::printf("relay latency, harness event -> client frame, %d events on loopback:\n", events);
    std::printf("  p50 %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us   mean %.1f us\n", percentile(micros, 0.50),
                percentile(micros, 0.90), percentile(micros, 0.99), micros.back(), sum / static_cast<double>(micros.size()));
    std::fflush(stdout);
    server.stop();
}

// This is a prepared request listing one bash tool, used only to build tool-call chunks.
PreparedChatRequest benchPrepared() {
    PreparedChatRequest p;
    p.model = "composer-2.5";
    p.promptCharacters = 4000;
    p.tools.push_back(OpenAIToolSpec{"bash", "Run a shell command",
                                     JSONValue(JSONObject{{"type", "object"},
                                                          {"properties", JSONObject{{"command", JSONObject{{"type", "string"}}}}},
                                                          {"required", JSONArray{"command"}}})});
    return p;
}

// The id, creation time and model are fixed, so each iteration builds the same frame.
void BM_TextChunk(benchmark::State& state) {
    const std::string delta = "Here is a sentence of streamed agent text, with a path src/App.tsx in it.";
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenAICompatibility::chatCompletionStreamText(
            "chatcmpl_0123456789ABCDEF0123456789ABCDEF", 1700000000, "composer-2.5", delta));
}
BENCHMARK(BM_TextChunk);

void BM_ToolCallChunk(benchmark::State& state) {
    auto prepared = benchPrepared();
    CursorToolCall call{"shell", JSONObject{{"command", "ls -la src"}, {"workingDirectory", "/workspace"}}};
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenAICompatibility::chatCompletionStreamToolCall(
            "chatcmpl_0123456789ABCDEF0123456789ABCDEF", 1700000000, prepared, call, 0));
}
BENCHMARK(BM_ToolCallChunk);

}  // namespace

// The latency run comes before the benchmark library starts, so its printed lines come before the
// table. A non-numeric RELAYDEN_BENCH_EVENTS gives atoi 0, which the max raises to 1.
int main(int argc, char** argv) {
    int events = 10000;
    if (const char* n = std::getenv("RELAYDEN_BENCH_EVENTS")) events = std::max(1, std::atoi(n));
    measureRelayLatency(events);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
