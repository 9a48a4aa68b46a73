// Request preparation on grown captures, side by side: prepareChatRequest on a
// captured OpenCode conversation (10 tools) grown to 300 messages, and the
// Responses input-token count (in process and over HTTP) on the captured Codex
// turn grown to 270 and 2,700 tool call/result pairs, each at about 1 MB and
// about 10 MB, beside the same request unchanged. The 10 MB medians should be
// about ten times the 1 MB ones: no step may grow faster than the body.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "NoAgentHarness.h"
#include "openai/ChatRequestPreparation.h"
#include "openai/ResponsesRequest.h"
#include "openai/TitleGeneration.h"
#include "tools/BridgeToolSelection.h"
#include "tools/SchemaEvaluator.h"
#include "server/LocalAPIServer.h"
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

// The captured Codex turn (its tools, developer messages, a shell call and its result) with the
// call/result pair repeated `pairs` times, each output about outputBytes long.
std::string codexBody(std::size_t pairs, std::size_t outputBytes) {
    std::ifstream in(std::string(RELAYDEN_CAPTURES) + "/codex.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    JSONValue turn;
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) {
            auto v = JSONReader::parse(line);
            const JSONValue* input = v.get("body") ? v.get("body")->get("input") : nullptr;
            if (input && input->arrayValue() && input->arrayValue()->size() > 4) turn = v;
        }
    JSONValue body = *turn.get("body");
    JSONArray captured = *body.getArray("input");
    if (pairs == 0) return *JSONWriter::write(body, JSONStyle::compact());
    const JSONValue call = captured[4];
    const JSONValue output = captured[5];
    captured.resize(4);
    std::string line = "-rw-r--r--  1 dev dev  4096 Dec 14 14:12 some-directory-name/with/a/path.txt\n";
    std::string text = *output.getString("output");
    while (text.size() < outputBytes) text += line;
    for (std::size_t i = 0; i < pairs; ++i) {
        std::string id = "call_bench" + std::to_string(i);
        JSONValue c = call, o = output;
        c.objectValue()->set("call_id", id);
        o.objectValue()->set("call_id", id);
        o.objectValue()->set("output", text);
        captured.push_back(std::move(c));
        captured.push_back(std::move(o));
    }
    (*body.objectValue())["input"] = JSONValue(std::move(captured));
    return *JSONWriter::write(body, JSONStyle::compact());
}

// 0: the captured turn as it is; 1 and 10: grown to about that many megabytes.
const std::string& responsesBody(std::int64_t megabytes) {
    static const std::string tiny = codexBody(0, 0);
    static const std::string one = codexBody(270, 3'600);
    static const std::string ten = codexBody(2'700, 3'600);
    return megabytes == 0 ? tiny : megabytes == 1 ? one : ten;
}

void BM_ResponsesInputTokens(benchmark::State& state) {
    const std::string& b = responsesBody(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::responseInputTokenCountObject(b));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_ResponsesInputTokens)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// POST /v1/responses/input_tokens to the loopback server, one connection per request, until the
// answer has been read whole.
void BM_ResponsesInputTokensOverHTTP(benchmark::State& state) {
    const std::string& b = responsesBody(state.range(0));
    const std::string request = "POST /v1/responses/input_tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(b.size()) + "\r\n\r\n" + b;
    LocalAPIServer server([] { return RelaydenSettings{}; }, std::make_shared<NoAgent>(), 512, nullptr);
    auto port = server.start(0, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[65536];
    std::string answer;
    for (auto _ : state) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
        for (std::size_t sent = 0; sent < request.size();) {
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        answer.clear();
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    if (answer.find("\"input_tokens\"") == std::string::npos) state.SkipWithError("no input_tokens in the answer");
    server.stop();
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_ResponsesInputTokensOverHTTP)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

// One user message of about 50 MB after the captured system message and tools: the
// prompt must cost a small, fixed number of passes over it, not one copy per step.
std::string singleMessageChatBody() {
    JSONValue body = capturedTurn();
    const JSONArray captured = *body.getArray("messages");
    std::string line = "Please read this log line and explain it: GET /index.html 200 12ms some-agent/1.0\n";
    std::string text;
    text.reserve(50'000'000 + line.size());
    while (text.size() < 50'000'000) text += line;
    JSONValue user = captured[1];
    user.objectValue()->set("content", std::move(text));
    (*body.objectValue())["messages"] = JSONValue(JSONArray{captured[0], std::move(user)});
    return *JSONWriter::write(body, JSONStyle::compact());
}

void BM_PrepareChatRequestSingle50MBMessage(benchmark::State& state) {
    static const std::string b = singleMessageChatBody();
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::prepareChatRequest(b));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_PrepareChatRequestSingle50MBMessage)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The same 50 MB as the one user input of a Responses request, counted.
void BM_ResponsesInputTokensSingle50MBMessage(benchmark::State& state) {
    static const std::string b = [] {
        JSONValue chat = JSONReader::parse(singleMessageChatBody());
        JSONValue body = JSONObject{{"model", *chat.get("model")}, {"input", *chat.getArray("messages")->at(1).get("content")}};
        return *JSONWriter::write(body, JSONStyle::compact());
    }();
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::responseInputTokenCountObject(b));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_ResponsesInputTokensSingle50MBMessage)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// 4,096 tools (the most a request may list) beside a 10 MB user message: the
// message is searched for the tool names in a fixed number of passes, not once per tool.
void BM_PrepareChatRequestManyToolsLargeMessage(benchmark::State& state) {
    static const std::string b = [] {
        JSONArray tools;
        for (int i = 0; i < 4096; ++i)
            tools.push_back(JSONObject{
                {"type", "function"},
                {"function", JSONObject{{"name", "client_tool_" + std::to_string(i)},
                                        {"parameters", JSONObject{{"type", "object"},
                                                                  {"properties", JSONObject{{"path", JSONObject{{"type", "string"}}}}}}}}}});
        std::string line = "Please read this log line and explain it: GET /index.html 200 12ms some-agent/1.0\n";
        std::string text;
        while (text.size() < 10'000'000) text += line;
        JSONValue body = JSONObject{{"model", *capturedTurn().get("model")},
                                    {"messages", JSONArray{JSONObject{{"role", "user"}, {"content", std::move(text)}}}},
                                    {"tools", std::move(tools)}};
        return *JSONWriter::write(body, JSONStyle::compact());
    }();
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::prepareChatRequest(b));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_PrepareChatRequestManyToolsLargeMessage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// A 2 KB tool schema whose every level holds the level below in its "$defs" and
// an anyOf of two references to it, 20 levels deep, checked against a value no
// level takes: the check runs until the request's step budget is spent, and no
// step may copy the definitions it inherits.
void BM_NestedSchemaReferences(benchmark::State& state) {
    JSONValue schema = JSONObject{{"type", "integer"}};
    for (int level = 0; level < 20; ++level)
        schema = JSONObject{{"$defs", JSONObject{{"a", std::move(schema)}}},
                            {"anyOf", JSONArray{JSONObject{{"$ref", "#/$defs/a"}}, JSONObject{{"$ref", "#/$defs/a"}}}}};
    const JSONValue value("not a number");
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::argumentValueSatisfiesSchema(value, schema, true));
    state.counters["schema_KB"] = static_cast<double>(JSONWriter::write(schema, JSONStyle::compact())->size()) / 1e3;
}
BENCHMARK(BM_NestedSchemaReferences)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// One ordinary tool call checked against its tool's schema, as a request checks it: a path
// kept inside the workspace by a pattern under "not", an enum, a list of unique strings, an
// identifier pattern and pattern-named options. The bounds on patterns and on large keywords
// must cost nothing visible here.
void BM_OrdinaryClientSchemaCheck(benchmark::State& state) {
    static const OpenAIToolSpec tool{"edit_file", {}, JSONReader::parse(R"json({
        "type": "object", "required": ["path", "mode", "edits"], "additionalProperties": false,
        "properties": {
            "path": {"type": "string", "minLength": 1, "not": {"pattern": "(^|/)\\.\\.(/|$)"}},
            "mode": {"enum": ["replace", "insert", "append", "delete"]},
            "owner": {"type": "string", "pattern": "^[A-Za-z_][\\w.-]{0,63}$"},
            "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": true, "maxItems": 16},
            "edits": {"type": "array", "minItems": 1, "items": {"type": "object", "required": ["old", "new"],
                "properties": {"old": {"type": "string"}, "new": {"type": "string"}}}},
            "options": {"type": "object", "patternProperties": {"^x-[a-z]+$": {"type": "string"}},
                "additionalProperties": false}
        }})json")};
    static const JSONObject arguments = *JSONReader::parse(R"({
        "path": "src/components/App.tsx", "mode": "replace", "owner": "dev_team.web",
        "tags": ["ui", "refactor", "small"], "edits": [{"old": "const a = 1;", "new": "const a = 2;"}],
        "options": {"x-reason": "rename", "x-ticket": "none"}})").objectValue();
    for (auto _ : state) {
        OpenAICompatibility::SchemaEvaluationBudget request(nullptr);
        if (!OpenAICompatibility::toolArgumentsSatisfySchema(arguments, tool)) state.SkipWithError("rejected");
    }
}
BENCHMARK(BM_OrdinaryClientSchemaCheck)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A tiny chat body beside the grown ones.
void BM_PrepareChatRequestCaptured(benchmark::State& state) {
    static const std::string b = *JSONWriter::write(capturedTurn(), JSONStyle::compact());
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::prepareChatRequest(b));
    state.counters["body_MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_PrepareChatRequestCaptured)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// What a bridge run of the captured turn offers the agent: the prompt read for the kinds of work it
// asks for, the tools ordered by them.
void BM_BridgeToolSelectionCaptured(benchmark::State& state) {
    static const PreparedChatRequest prepared = [] {
        PreparedChatRequest p = OpenAICompatibility::prepareChatRequest(*JSONWriter::write(capturedTurn(), JSONStyle::compact()));
        // A tool turn, so that the whole selection runs.
        p.prompt += "\nLOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST";
        return p;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(OpenAICompatibility::bridgeToolSpecs(prepared));
    state.counters["prompt_KB"] = static_cast<double>(prepared.prompt.size()) / 1e3;
}
BENCHMARK(BM_BridgeToolSelectionCaptured)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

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
