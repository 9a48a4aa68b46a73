// Reading and writing a realistic ~1 MB chat body built from a captured conversation.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "openai/RequestBodyHelpers.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

using namespace relayden;

namespace {

// The body is the last chat-completions line of the capture. Its whole message sequence is
// appended again and again, keeping its order, until the messages array alone writes to at least
// 1,000,000 compact bytes.
std::string chatBody() {
    std::ifstream in(std::string(RELAYDEN_CAPTURES) + "/opencode.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    JSONValue last;
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) {
            auto v = JSONReader::parse(line);
            if (v.getString("path") && *v.getString("path") == "/v1/chat/completions") last = v;
        }
    JSONValue body = *last.get("body");
    const JSONArray messages = *body.getArray("messages");
    JSONArray grown;
    while (JSONWriter::write(JSONValue(grown), JSONStyle::compact())->size() < 1'000'000)
        for (const auto& m : messages) grown.push_back(m);
    (*body.objectValue())["messages"] = grown;
    return *JSONWriter::write(body, JSONStyle::compact());
}

// The body is built once on first use and shared by every benchmark below.
const std::string& body() {
    static const std::string b = chatBody();
    return b;
}

// Reads text once per iteration, counting its bytes.
void readEach(benchmark::State& state, const std::string& text, const JSONReadOptions& options = {}) {
    for (auto _ : state) benchmark::DoNotOptimize(JSONReader::parse(text, options));
    // Counting input bytes per iteration makes the report show read throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadChatBody(benchmark::State& state) { readEach(state, body()); }
BENCHMARK(BM_ReadChatBody)->Unit(benchmark::kMillisecond);

// Token counts, ids and prices: the integers take the exact path, the rest the double path.
const std::string& numbers() {
    // This builds 100,000 triples, 300,000 numbers in all. For i = 1 they are 207919,
    // 1234567890123456788 and 1.25: two integers, one near the top of the 64-bit range, and one
    // decimal.
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; i < 100000; ++i) {
            if (i) t += ",";
            t += std::to_string(200000 + i * 7919LL) + "," + std::to_string(1234567890123456789LL - i) + "," +
                 std::to_string(i) + ".25";
        }
        return t + "]";
    }();
    return text;
}

void BM_ReadNumbers(benchmark::State& state) { readEach(state, numbers()); }
BENCHMARK(BM_ReadNumbers)->Unit(benchmark::kMillisecond);

// As a request's body is read: what the value builds is counted against a bound.
void BM_ReadNumbersBounded(benchmark::State& state) {
    // The build bound is the text's size plus bodyBuildAllowance, as when a request body is read,
    // so this run shows what the counting adds.
    readEach(state, numbers(), {.build = {.maxBytes = numbers().size() + OpenAICompatibility::bodyBuildAllowance}});
}
BENCHMARK(BM_ReadNumbersBounded)->Unit(benchmark::kMillisecond);

void BM_ReadChatBodyBounded(benchmark::State& state) {
    readEach(state, body(), {.build = {.maxBytes = body().size() + OpenAICompatibility::bodyBuildAllowance}});
}
BENCHMARK(BM_ReadChatBodyBounded)->Unit(benchmark::kMillisecond);

// A bridge's final line holding 100,000 calls, of which an answer keeps the first 1024.
const std::string& floodedCalls() {
    // Each call differs only in its path suffix, so the 100,000 elements are alike in size.
    static const std::string text = [] {
        std::string t = R"({"type":"done","output":{"text":"","toolCalls":[)";
        for (int i = 0; i < 100000; ++i) {
            if (i) t += ",";
            t += R"({"name":"shell","arguments":{"command":"ls -la src/)" + std::to_string(i) + R"("}})";
        }
        return t + "]}}";
    }();
    return text;
}

void BM_ReadFloodedCallsWhole(benchmark::State& state) { readEach(state, floodedCalls()); }
BENCHMARK(BM_ReadFloodedCallsWhole)->Unit(benchmark::kMillisecond);

void BM_ReadFloodedCallsBounded(benchmark::State& state) {
    static constexpr std::string_view path[] = {"output", "toolCalls"};
    // Only the output.toolCalls array is bounded, to 1024 elements; comparing this run with the
    // whole read shows what the bound saves.
    readEach(state, floodedCalls(), {.arrayBound = {.path = path, .maxElements = 1024}});
}
BENCHMARK(BM_ReadFloodedCallsBounded)->Unit(benchmark::kMillisecond);

void BM_WriteChatBodyCompact(benchmark::State& state) {
    // The value is parsed outside the timed loop, so only writing is measured. Bytes are counted
    // from the compact input size, including for the pretty style below.
    JSONValue v = JSONReader::parse(body());
    for (auto _ : state) benchmark::DoNotOptimize(JSONWriter::write(v, JSONStyle::compact()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_WriteChatBodyCompact)->Unit(benchmark::kMillisecond);

void BM_WriteChatBodyPrettySorted(benchmark::State& state) {
    JSONValue v = JSONReader::parse(body());
    for (auto _ : state) benchmark::DoNotOptimize(JSONWriter::write(v, JSONStyle::prettySorted()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_WriteChatBodyPrettySorted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
