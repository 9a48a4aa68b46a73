// prepareChatRequest on a captured OpenCode conversation (10 tools) grown to 300
// messages, at about 1 MB and about 10 MB. The two medians should differ by about
// the size ratio: no step may grow faster than the body.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <sstream>

#include "openai/ChatRequestPreparation.h"
#include "openai/TitleGeneration.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

using namespace relayden;

namespace {

constexpr std::size_t messageCount = 300;

JSONValue capturedTurn() {
    std::ifstream in(std::string(RELAYDEN_CAPTURES) + "/opencode.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    JSONValue last;
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) {
            auto v = JSONReader::parse(line);
            if (v.getString("path") && *v.getString("path") == "/v1/chat/completions") last = v;
        }
    return *last.get("body");  // system, user, assistant with a bash call, its result
}

// The captured turn repeated: a user request, then rounds of a tool call and its
// result, whose outputs carry the bulk of the bytes.
std::string grownBody(std::size_t targetBytes) {
    JSONValue body = capturedTurn();
    const JSONArray captured = *body.getArray("messages");
    const JSONValue& system = captured[0];
    const JSONValue& user = captured[1];
    const JSONValue& call = captured[2];
    const JSONValue& result = captured[3];

    std::size_t rounds = (messageCount - 1) / 9;  // one user message and four call/result pairs per round
    std::size_t outputs = rounds * 4;
    std::size_t outputBytes = targetBytes / outputs;
    std::string line = "drwxr-xr-x  5 dev dev  4096 Dec 14 14:12 some-directory-name/with/a/path.txt\n";
    std::string output;
    while (output.size() < outputBytes) output += line;

    JSONArray messages{system};
    std::size_t id = 0;
    while (messages.size() < messageCount) {
        messages.push_back(user);
        for (int k = 0; k < 4 && messages.size() + 1 < messageCount; ++k, ++id) {
            std::string callID = "call_bench" + std::to_string(id);
            JSONValue c = call;
            (*(*c.objectValue())["tool_calls"].arrayValue())[0].objectValue()->set("id", callID);
            JSONValue r = result;
            r.objectValue()->set("tool_call_id", callID);
            r.objectValue()->set("content", output);
            messages.push_back(std::move(c));
            messages.push_back(std::move(r));
        }
        if (messages.size() + 1 == messageCount) messages.push_back(user);
    }
    (*body.objectValue())["messages"] = JSONValue(std::move(messages));
    return *JSONWriter::write(body, JSONStyle::compact());
}

const std::string& body(std::size_t megabytes) {
    static const std::string one = grownBody(1'000'000);
    static const std::string ten = grownBody(10'000'000);
    return megabytes == 1 ? one : ten;
}

void BM_PrepareChatRequest(benchmark::State& state) {
    const std::string& b = body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::prepareChatRequest(b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_PrepareChatRequest)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// What the body read alone costs, for comparison.
void BM_ReadBodyOnly(benchmark::State& state) {
    const std::string& b = body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(JSONReader::parse(b));
}
BENCHMARK(BM_ReadBodyOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The title shortcut reads the same body once more on every chat request.
void BM_LocalTitleShortcut(benchmark::State& state) {
    const std::string& b = body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::localChatShortcutOutput(b));
}
BENCHMARK(BM_LocalTitleShortcut)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The same with the allocator keeping freed memory: on this machine most of the
// 10 MB figure above is the kernel handing out fresh pages for each large buffer.
// Runs last, since the setting stays for the rest of the process.
void BM_PrepareChatRequestRetainedHeap(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    BM_PrepareChatRequest(state);
}
BENCHMARK(BM_PrepareChatRequestRetainedHeap)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
