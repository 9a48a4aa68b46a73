// The loopback server's own costs: parsing a request delivered in 64 KiB reads
// (whole-buffer re-parse against the incremental reader), routing GET /v1/models,
// one-connection-per-request round trips over loopback, and large input-token
// counts back to back with the page faults each takes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "NoAgentHarness.h"
#include "http/HTTPParser.h"
#include "server/LocalAPIServer.h"
#include "support/JSONReader.h"
#include "support/Text.h"

using namespace relayden;

namespace {

// Builds the largest client request body found among the captures, one JSON record per line,
// serialised again from its "body" field. It is doubled until it holds at least 4,000,000 bytes
// (300,000 bytes becomes 4,800,000) and put behind a POST head whose Content-Length is its exact
// size.
std::string capturedRequest() {
    std::ifstream in(std::string(RELAYDEN_CAPTURES) + "/opencode.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str(), body;
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) {
            auto v = JSONReader::parse(line);
            if (auto b = v.get("body")) {
                auto dumped = b->dump();
                // Only the longest body is kept, so the sample is the heaviest request the
                // captures hold.
                if (dumped.size() > body.size()) body = dumped;
            }
        }
    while (body.size() < 4'000'000) body += body;
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Bearer nimbus-quart\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunkedForm(const std::string& request) {
    auto headEnd = request.find("\r\n\r\n");
    std::string head = request.substr(0, headEnd);
    // Everything from the Content-Length header on is cut, which holds because capturedRequest
    // puts it last. The chunked header takes its place.
    head = head.substr(0, head.find("Content-Length")) + "Transfer-Encoding: chunked";
    std::string out = head + "\r\n\r\n";
    std::string body = request.substr(headEnd + 4);
    // The body is sent in 16384-byte chunks, each after its size in hex ("4000"). The last piece
    // may be shorter.
    for (std::size_t at = 0; at < body.size(); at += 16384) {
        auto piece = body.substr(at, 16384);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    // The zero-size chunk ends the body.
    return out + "0\r\n\r\n";
}

// Both forms are built once per process and shared by every case. Argument 0 picks the
// Content-Length form, any other value the chunked one.
const std::string& sample(std::int64_t chunked) {
    static const std::string plain = capturedRequest();
    static const std::string chunks = chunkedForm(plain);
    return chunked ? chunks : plain;
}

// As a connection without incremental parsing would: grow the buffer, parse it all again.
void BM_ParseWholeBufferAfterEachRead(benchmark::State& state) {
    const auto& request = sample(state.range(0));
    for (auto _ : state) {
        std::string buffer;
        // Every 64 KiB read re-parses everything received so far. A request of at least 4,000,000
        // bytes takes at least 62 reads, so the work grows with the square of its size.
        for (std::size_t at = 0; at < request.size(); at += 65536) {
            buffer.append(std::string_view(request).substr(at, 65536));
            // An empty result means the request is not complete yet, and the next read is
            // appended.
            if (auto r = HTTPParser::parse(buffer)) {
                benchmark::DoNotOptimize(r);
                break;
            }
        }
    }
    // The whole request counts once per iteration, even when parsing ends before its last read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_ParseWholeBufferAfterEachRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseIncrementally(benchmark::State& state) {
    const auto& request = sample(state.range(0));
    for (auto _ : state) {
        // A fresh reader each iteration, so every iteration starts from no bytes at all.
        HTTPRequestReader reader;
        for (std::size_t at = 0; at < request.size(); at += 65536) {
            reader.append(std::string_view(request).substr(at, 65536));
            if (auto r = reader.request()) {
                benchmark::DoNotOptimize(r);
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_ParseIncrementally)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RouteModels(benchmark::State& state) {
    LocalAPIServer server([] { return RelaydenSettings{}; }, std::make_shared<NoAgent>(), 512,
                          [](const LocalAPIRequestEvent&) {});
    // The request is parsed once, outside the loop, so only route() is timed, with no socket
    // involved.
    auto request = *HTTPParser::parse("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(server.route(request));
}
BENCHMARK(BM_RouteModels);

// One request on a connection of its own, its answer read to the end; returns the answer's
// first bytes.
std::string exchange(benchmark::State& state, std::uint16_t port, const std::string& request) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[65536];
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On a failed connect the case is marked skipped, but the exchange still goes on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
    // send may take only part of what is left, so it is called again from where it stopped.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    for (std::size_t at = 0; at < request.size();) {
        auto sent = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
    }
    std::string start;
    // The answer is read until the server closes the connection, so the timing covers all of it.
    // Only the first 64 bytes of the first read are kept.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        if (start.empty()) start.assign(buffer, static_cast<std::size_t>(std::min<ssize_t>(got, 64)));
    ::close(fd);
    return start;
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
    LocalAPIServer server([] { return RelaydenSettings{}; }, std::make_shared<NoAgent>(), 512, nullptr);
    // Port 0 lets the system choose a free port, and the bound one is returned.
    auto port = server.start(0, 1);
    const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) exchange(state, port, request);
    server.stop();
}
// Real time, because the benchmark thread mostly waits on the socket while the server answers.
BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Input-token counts of 1 and 10 MB, one after another as a client sends them: the time of
// each, and the page faults the process takes for it (heap given back to the system between
// two of them is faulted in again).
void BM_InputTokensBackToBack(benchmark::State& state) {
    LocalAPIServer server([] { return RelaydenSettings{}; }, std::make_shared<NoAgent>(), 512, nullptr);
    auto port = server.start(0, 1);
    // The input is range(0) MiB of 'w': argument 10 gives 10,485,760 characters inside the JSON.
    const std::string body = R"({"model":"composer-2.5","input":")" + std::string(state.range(0) << 20, 'w') + "\"}";
    const std::string request = "POST /v1/responses/input_tokens HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // One untimed exchange checks that the server answers 200 before any timing starts. Otherwise
    // the answer's first bytes become the skip message.
    if (auto answer = exchange(state, port, request); answer.rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError(answer.c_str());
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) exchange(state, port, request);
    ::getrusage(RUSAGE_SELF, &after);
    // Minor faults over the whole loop, divided by the iteration count through kAvgIterations.
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt), benchmark::Counter::kAvgIterations);
    server.stop();
}
BENCHMARK(BM_InputTokensBackToBack)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
