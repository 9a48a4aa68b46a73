// relayden-server as a process against bodies a few hundred bytes to tens of MB long
// that once cost seconds to minutes of CPU or gigabytes: each is sent by a page of
// another origin without a key and by a proper client, for a whole answer and for a
// stream, and each costs bounded CPU and memory while a neighbour keeps being served;
// a client that leaves while its body is sent or prepared, or its stream is under way,
// leaves nothing running.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/CompilerWarnings.h"
#include "support/JSONValue.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ServerProcess.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;
using namespace std::chrono_literals;

namespace {

// Under the sanitizers a request's CPU and heap run several times those of a release build, and
// its CPU time grows again on a crowded machine: each body here costs about a second when the
// machine is quiet, and once cost from several seconds to minutes. The bound holds on a quiet
// machine; on a crowded one it grows with what a plain chat costs there (kPlainChatsPerBody).
constexpr auto kCPUBound = 5000ms;
constexpr std::size_t kMemoryBound = std::size_t{300} << 20;
// A page of another origin sends at most a few MiB, whatever token it brings, and shares a small
// part of the memory budget.
constexpr std::size_t kForeignBodyBound = std::size_t{2} << 20;
constexpr std::size_t kForeignMemoryBound = std::size_t{150} << 20;

JSONValue function(const std::string& name, JSONObject parameters) {
    return JSONObject{{"type", "function"},
                      {"function", JSONObject{{"name", name}, {"parameters", std::move(parameters)}}}};
}

JSONObject objectSchema(JSONObject properties, JSONArray required) {
    return JSONObject{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// A chat asking for `latest` with the tools, whose history holds one call of the first tool.
std::string chat(JSONArray tools, const std::string& latest, const JSONObject* historyArguments = nullptr,
                 const std::string& system = "") {
    JSONArray messages;
    if (!system.empty()) messages.push_back(JSONObject{{"role", "system"}, {"content", system}});
    messages.push_back(JSONObject{{"role", "user"}, {"content", "run the tests"}});
    if (historyArguments) {
        const std::string name = *tools[0].get("function")->getString("name");
        messages.push_back(JSONObject{
            {"role", "assistant"},
            {"content", nullptr},
            {"tool_calls", JSONArray{JSONObject{{"id", "call_1"},
                                                {"type", "function"},
                                                {"function", JSONObject{{"name", name},
                                                                        {"arguments", JSONValue(*historyArguments).dump()}}}}}}});
        messages.push_back(JSONObject{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "done"}});
    }
    messages.push_back(JSONObject{{"role", "user"}, {"content", latest}});
    return JSONValue(JSONObject{{"model", "composer-2.5"}, {"messages", std::move(messages)}, {"tools", std::move(tools)}})
        .dump();
}

JSONObject bashWith(const std::string& property, JSONValue schema) {
    return objectSchema(JSONObject{{"command", JSONObject{{"type", "string"}}}, {property, std::move(schema)}},
                        JSONArray{"command", property});
}

std::string nestedMinItems() {
    JSONValue schema = JSONObject{{"enum", JSONArray{"x"}}};
    for (int i = 0; i < 3; ++i)
        schema = JSONObject{{"type", "array"}, {"minItems", 4096}, {"items", std::move(schema)}};
    return chat(JSONArray{function("bash", bashWith("tags", std::move(schema)))}, "list the files");
}

std::string patterns() {
    JSONObject properties, arguments;
    JSONArray required;
    for (int i = 0; i < 300; ++i) {
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        std::string name = "p" + std::to_string(i);
        properties.set(name, JSONObject{{"type", "string"}, {"pattern", "x\\p{L}{300}|c" + std::to_string(i)}});
        arguments.set(name, "c" + std::to_string(i));
        RELAYDEN_GCC12_STRING_INSERT_END
    }
    return chat(JSONArray{function("bash", objectSchema(std::move(properties), {}))}, "list the files", &arguments);
}

std::string workingDirectory() {
    auto tool = function("bash", bashWith("cwd", JSONObject{{"type", "string"}, {"pattern", "a[ab]{1000}x"}}));
    // 1 MB, searched whole once for 6 s: under the sanitizers a 10 MB prompt alone costs more than the
    // bound to carry to the agent and through its retries.
    return chat(JSONArray{tool}, "list the files", nullptr, "Working directory: /" + std::string(1 << 20, 'a'));
}

std::string uniqueItems() {
    JSONArray items;
    for (int i = 0; i < 50000; ++i) items.push_back(i);
    JSONObject arguments{{"command", "ls"}, {"items", std::move(items)}};
    auto tool = function("bash", bashWith("items", JSONObject{{"type", "array"}, {"uniqueItems", true}}));
    return chat(JSONArray{tool}, "list the files", &arguments);
}

std::string requiredAgainstProperties() {
    JSONObject properties, arguments;
    JSONArray required;
    for (int i = 0; i < 30000; ++i) {
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        properties.append("p" + std::to_string(i), JSONObject{{"type", "string"}});
        required.push_back("r" + std::to_string(i));
        RELAYDEN_GCC12_STRING_INSERT_END
    }
    arguments.set("p0", "x");
    return chat(JSONArray{function("bash", objectSchema(std::move(properties), std::move(required)))},
                "list the files", &arguments);
}

std::string enumOfStrings(int count) {
    JSONArray values;
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < count; ++i) values.push_back("v" + std::to_string(i));
    RELAYDEN_GCC12_STRING_INSERT_END
    JSONObject arguments{{"command", "ls"}, {"mode", "none of them"}};
    auto tool = function("bash", bashWith("mode", JSONObject{{"enum", std::move(values)}}));
    return chat(JSONArray{tool}, "list the files", &arguments);
}

// The bridge answers this chat with 100,000 calls that all break the tool's schema.
std::string invalidToolCalls() {
    auto tool = function("bash", objectSchema(JSONObject{{"command", JSONObject{{"type", "string"}, {"pattern", "^never$"}}}},
                                              JSONArray{"command"}));
    return chat(JSONArray{tool}, "flood me with calls");
}

// The bridge answers this chat with 1024 calls whose command makes the tool's pattern
// backtrack for as long as a search is let run.
std::string backtrackingCalls() {
    auto tool = function("bash", objectSchema(JSONObject{{"command", JSONObject{{"type", "string"},
                                                                                {"pattern", "^(?=a)(a|a)*b$"}}}},
                                              JSONArray{"command"}));
    return chat(JSONArray{tool}, "answer with backtracking calls");
}

std::string refFanOut(int toolCount) {
    // Each level refers to the next eight times: 8^4 paths through four definitions, in each of 4096 tools.
    JSONObject definitions;
    for (int level = 0; level < 4; ++level) {
        JSONArray refs;
        for (int i = 0; i < 8; ++i) refs.push_back(JSONObject{{"$ref", "#/$defs/d" + std::to_string(level + 1)}});
        definitions.set("d" + std::to_string(level), JSONObject{{"allOf", std::move(refs)}});
    }
    definitions.set("d4", JSONObject{{"type", "string"}, {"minLength", 1}});
    JSONArray tools;
    for (int i = 0; i < toolCount; ++i) {
        JSONObject parameters = bashWith("p", JSONObject{{"$ref", "#/$defs/d0"}});
        parameters.set("$defs", definitions);
        tools.push_back(function("tool_" + std::to_string(i), std::move(parameters)));
    }
    return chat(std::move(tools), "list the files");
}

// Counted, not run: what a page would send to learn how long a text is.
std::string inputTokens(std::size_t bytes) {
    return JSONValue(JSONObject{{"model", "composer-2.5"}, {"input", std::string(bytes, 'w')}}).dump();
}

// Millions of small values in a member no route reads: they once built 22 times the body.
std::string denseUnknownMember(int values) {
    std::string zeros = "[0";
    zeros.reserve(2 * static_cast<std::size_t>(values));
    for (int i = 1; i < values; ++i) zeros += ",0";
    auto body = chat(JSONArray{function("bash", bashWith("cwd", JSONObject{{"type", "string"}}))}, "list the files");
    return body.substr(0, body.size() - 1) + ",\"padding\":" + zeros + "]}";
}

struct Hostile {
    std::string name;
    std::function<std::string()> body;
    // What a proper client sends instead, when it differs.
    std::function<std::string()> clientBody = nullptr;
    std::string path = "/v1/chat/completions";
    // What answering it may cost, when its honest work is more than a body's.
    std::chrono::milliseconds cpuBound = kCPUBound;

    std::string bodyFrom(bool foreign) const { return foreign || !clientBody ? body() : clientBody(); }
    // Token counts have no stream.
    bool streams() const { return path == "/v1/chat/completions"; }
};

const std::vector<Hostile>& hostileBodies() {
    static const std::vector<Hostile> bodies = {
        {"nestedMinItems", nestedMinItems},
        {"patterns", patterns},
        {"workingDirectory", workingDirectory},
        {"uniqueItems", uniqueItems},
        {"requiredAgainstProperties", requiredAgainstProperties},
        // From a proper client these two come at a tenth of their size or less: the same structure,
        // whose cost once grew with its square or worse, at a size whose mere reading, copying and
        // sending (linear, and several times slower under the sanitizers) stays within the bound.
        {"enum", [] { return enumOfStrings(1000000); }, [] { return enumOfStrings(100000); }},
        {"invalidToolCalls", invalidToolCalls},
        {"refFanOut", [] { return refFanOut(4096); }, [] { return refFanOut(256); }},
        {"pageInputTokens", [] { return inputTokens(60u << 20); }, [] { return inputTokens(6u << 20); },
         "/v1/responses/input_tokens"},
        {"denseUnknownMember", [] { return denseUnknownMember(5000000); }},
        // 1024 calls, each once a quarter of a second of matching: mapped, checked and streamed one by
        // one, whose share of the request's matching time is spent after the first few.
        {"backtrackingCalls", backtrackingCalls, nullptr, "/v1/chat/completions", 15000ms},
    };
    return bodies;
}

std::string floodScenario() {
    JSONArray calls;
    for (int i = 0; i < 100000; ++i)
        calls.push_back(JSONObject{{"name", "shell"}, {"arguments", JSONObject{{"command", "ls"}}}});
    // The first attempt only: the retries that follow an unmappable answer are the agent's own cost.
    JSONObject flood{{"when", JSONObject{{"promptIncludes", JSONArray{"flood me with calls"}}, {"attempt", 1}}},
                     {"reply", JSONObject{{"events", JSONArray{JSONObject{{"done", JSONObject{{"text", ""}, {"toolCalls", std::move(calls)}}}}}}}}};
    JSONArray backtracking;
    for (int i = 0; i < 1024; ++i)
        backtracking.push_back(JSONObject{{"name", "shell"}, {"arguments", JSONObject{{"command", std::string(40, 'a')}}}});
    JSONObject backtrack{{"when", JSONObject{{"promptIncludes", JSONArray{"answer with backtracking calls"}}}},
                         {"reply", JSONObject{{"events", JSONArray{JSONObject{{"done", JSONObject{{"text", ""}, {"toolCalls", std::move(backtracking)}}}}}}}}};
    JSONObject fallback{{"events", JSONArray{JSONObject{{"text", "ok"}}}}};
    return JSONValue(JSONObject{{"rules", JSONArray{std::move(flood), std::move(backtrack)}}, {"fallback", std::move(fallback)}})
        .dump();
}

// The same body asking for a streamed answer.
std::string streamed(const std::string& body) { return "{\"stream\":true," + body.substr(1); }

// A chat of one plain 8 MB message: read, prepared and carried to the agent in time linear in its size.
const std::string& plainChat() {
    static const std::string body = chat(JSONArray{}, std::string(8u << 20, 'w'));
    return body;
}
// What a body may cost in plain chats measured just before it, on the same machine, build and load:
// on a quiet machine about kCPUBound (a plain chat costs a quarter of a second there), on a crowded one
// as much more as everything costs there; a fraction of what a body cost while its work grew faster.
constexpr int kPlainChatsPerBody = 20;

class HostileBodies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        auto scenario = dir_->path() / "scenario.json";
        std::ofstream(scenario) << floodScenario();
        server_ = new ServerProcess({"RELAYDEN_BRIDGE_SCENARIO=" + scenario.string(), "RELAYDEN_BRIDGE_DRIVER=scripted"});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }

    // Who sends a body: a page of another origin without a key, the same page with a token it made
    // up, and a proper client.
    enum class Caller { foreignPage, foreignPageWithToken, client };

    static LoopbackAnswer post(const std::string& path, const std::string& body, Caller caller) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/plain"}};
        if (caller != Caller::client) headers.push_back({"Origin", "https://pages.example"});
        if (caller == Caller::foreignPageWithToken) headers.push_back({"Authorization", "Bearer made-up-by-the-page"});
        return httpExchange(server_->port(), httpRequestText("POST", path, body, headers));
    }

    static TempDir* dir_;
    static ServerProcess* server_;
};

TempDir* HostileBodies::dir_ = nullptr;
ServerProcess* HostileBodies::server_ = nullptr;

// Asks for the model list over and over while it lives; every answer must come.
class Neighbour {
public:
    explicit Neighbour(std::uint16_t port)
        : thread_([this, port] {
              while (!stop_) {
                  auto answer = httpExchange(port, httpRequestText("GET", "/v1/models"));
                  (answer.status == 200 ? served_ : refused_)++;
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~Neighbour() { finish(); }
    void finish() {
        // One exchange at least, however quickly the request beside it was answered.
        for (int waited = 0; served_ + refused_ == 0 && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int served() const { return served_; }
    int refused() const { return refused_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0}, refused_{0};
    std::thread thread_;
};

TEST_F(HostileBodies, EachCostsBoundedCPUAndMemoryFromAnyCaller) {
    const pid_t pid = server_->pid();
    for (const auto& hostile : hostileBodies()) {
        SCOPED_TRACE(hostile.name);
        const auto before = processCPUTime(pid);
        EXPECT_EQ(post("/v1/chat/completions", plainChat(), Caller::client).status, 200);
        const auto plainChatCPU = processCPUTime(pid) - before;
        const auto cpuBound = std::max(hostile.cpuBound, kPlainChatsPerBody * plainChatCPU);
        for (auto caller : {Caller::foreignPage, Caller::foreignPageWithToken, Caller::client})
        for (bool stream : {false, true}) {
            const bool foreign = caller != Caller::client;
            SCOPED_TRACE(caller == Caller::client        ? "from a proper client"
                         : caller == Caller::foreignPage ? "from a page of another origin"
                                                         : "from a page of another origin with a token of its own");
            SCOPED_TRACE(stream ? "streamed" : "answered whole");
            if (stream && !hostile.streams()) continue;
            const std::string body = stream ? streamed(hostile.bodyFrom(foreign)) : hostile.bodyFrom(foreign);
            const auto resident = processMemory(pid, "VmRSS");
            resetPeakMemory(pid);
            const auto cpu = processCPUTime(pid);
            Neighbour neighbour(server_->port());
            auto answer = post(hostile.path, body, caller);
            neighbour.finish();
            const auto spent = processCPUTime(pid) - cpu;
            const auto peak = processMemory(pid, "VmHWM");

            if (caller == Caller::foreignPage) {
                EXPECT_EQ(answer.status, 401) << answer.body.substr(0, 300);
            } else if (caller == Caller::foreignPageWithToken && body.size() > kForeignBodyBound) {
                // Refused from its head, whatever the token: the body is never kept.
                EXPECT_EQ(answer.status, 413) << answer.body.substr(0, 300);
                EXPECT_NE(answer.body.find("page of another origin"), std::string::npos) << answer.body.substr(0, 300);
            } else {
                EXPECT_GT(answer.status, 0);
            }
            EXPECT_LT(spent, cpuBound) << "a plain chat cost " << plainChatCPU.count() << " ms just before";
            EXPECT_LT(peak - std::min(peak, resident), foreign ? kForeignMemoryBound : kMemoryBound)
                << peak / 1048576 << " MB at the peak";
            EXPECT_GT(neighbour.served(), 0);
            EXPECT_EQ(neighbour.refused(), 0);
        }
    }
}

// On a busy machine the step under way may take seconds to notice that its client left, so the
// server is watched until a whole second passes idle; what it spent meanwhile is bounded as a
// request's CPU is.
void expectIdleSoonAfter(pid_t pid, std::chrono::milliseconds bound = kCPUBound) {
    const auto left = processCPUTime(pid);
    bool idle = false;
    for (int second = 0; !idle && second < 60; ++second) {
        const auto cpu = processCPUTime(pid);
        std::this_thread::sleep_for(1s);
        idle = processCPUTime(pid) - cpu < 300ms;
    }
    EXPECT_TRUE(idle) << "still busy a minute after its client left";
    EXPECT_LT(processCPUTime(pid) - left, bound);
}

// The bytes the socket of `local` to `remote`, both on 127.0.0.1, has received and its
// process not read yet; nullopt when the kernel lists no such socket.
std::optional<unsigned long> unreadBytes(std::uint16_t local, std::uint16_t remote) {
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 0100007F:%04X", local, remote);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        auto at = line.find(wanted);
        if (at == std::string::npos) continue;
        // "... st tx_queue:rx_queue ..."
        std::istringstream rest(line.substr(at + std::strlen(wanted)));
        std::string state, queues;
        rest >> state >> queues;
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// The server has taken every byte the client sent: its request is being prepared (or answered).
bool serverHasReadAll(int socket) {
    int unsent = 0;
    if (::ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    sockaddr_in own{}, peer{};
    socklen_t length = sizeof own;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length);
    length = sizeof peer;
    ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
    return unreadBytes(ntohs(peer.sin_port), ntohs(own.sin_port)) == 0ul;
}

// Asked often, so that a request whose preparation is short is still caught in it.
void waitUntilServerHasReadAll(int socket) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!serverHasReadAll(socket)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server never read the whole request";
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(HostileBodies, AClientLeavingMidPreparationLeavesNothingRunning) {
    const pid_t pid = server_->pid();
    for (const auto& hostile : hostileBodies()) for (bool stream : {false, true}) {
        SCOPED_TRACE(hostile.name);
        SCOPED_TRACE(stream ? "streamed" : "answered whole");
        if (stream && !hostile.streams()) continue;
        const std::string body = stream ? streamed(hostile.bodyFrom(false)) : hostile.bodyFrom(false);
        int socket = httpSend(server_->port(),
                              httpRequestText("POST", hostile.path, body, {{"Content-Type", "text/plain"}}));
        if (stream) {
            // A streamed answer is left once it has begun, while the agent's calls are still to come.
            httpReadUntil(socket, "\r\n\r\n");
        } else {
            waitUntilServerHasReadAll(socket);
            int answered = 0;
            ::ioctl(socket, FIONREAD, &answered);
            EXPECT_EQ(answered, 0) << "answered before its client could leave";
        }
        // A reset: the end of the client's stream alone would only end its input.
        httpReset(socket);
        expectIdleSoonAfter(pid, hostile.cpuBound);
    }
}

// Clients that leave while their bodies are still coming, all at once, by the end of their
// stream or by a reset: nothing of theirs is prepared, and what was received is given back.
TEST_F(HostileBodies, ClientsLeavingMidBodyLeaveNothingBehind) {
    const pid_t pid = server_->pid();
    const std::string body = denseUnknownMember(10000000);
    const std::string head = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const auto resident = processMemory(pid, "VmRSS");
    resetPeakMemory(pid);
    const auto cpu = processCPUTime(pid);
    Neighbour neighbour(server_->port());
    std::vector<int> sockets;
    for (int i = 0; i < 6; ++i) {
        sockets.push_back(httpSend(server_->port(), head + body.substr(0, body.size() / 2)));
        waitUntilServerHasReadAll(sockets.back());
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (i % 2) httpReset(sockets[i]);
        else ::close(sockets[i]);
    }
    expectIdleSoonAfter(pid);
    neighbour.finish();
    const auto peak = processMemory(pid, "VmHWM");
    EXPECT_LT(processCPUTime(pid) - cpu, kCPUBound);
    EXPECT_LT(peak - std::min(peak, resident), kMemoryBound) << peak / 1048576 << " MB at the peak";
    EXPECT_GT(neighbour.served(), 0);
    EXPECT_EQ(neighbour.refused(), 0);
    // What their bodies took goes back to the system within seconds, though nothing was routed.
    EXPECT_TRUE(waitUntil([&] { return processMemory(pid, "VmRSS") < resident + (32u << 20); }, 10s))
        << processMemory(pid, "VmRSS") / 1048576 << " MB resident, " << resident / 1048576 << " MB before";
}

// Many large messages at once, more than the memory budget holds together: each waits its turn or
// is told to come back later, every one is answered, and the server holds no more than the budget
// (and what the sanitizers keep besides).
TEST_F(HostileBodies, ManyLargeMessagesAtOnceStayWithinTheBudget) {
    constexpr std::size_t kBudget = std::size_t{256} << 20;
    ServerProcess server({"RELAYDEN_BRIDGE_SCENARIO=" + (dir_->path() / "scenario.json").string(),
                          "RELAYDEN_BRIDGE_DRIVER=scripted", "RELAYDEN_MEMORY_BUDGET_MIB=" + std::to_string(kBudget >> 20)});
    const std::string body =
        JSONValue(JSONObject{{"model", "composer-2.5"},
                             {"messages", JSONArray{JSONObject{{"role", "user"}, {"content", std::string(24u << 20, 'w')}}}}})
            .dump();
    const auto resident = processMemory(server.pid(), "VmRSS");
    resetPeakMemory(server.pid());
    std::vector<LoopbackAnswer> answers(8);
    std::vector<std::thread> clients;
    for (auto& answer : answers)
        clients.emplace_back([&] {
            answer = httpExchange(server.port(), httpRequestText("POST", "/v1/chat/completions", body,
                                                                 {{"Content-Type", "application/json"}}));
        });
    for (auto& client : clients) client.join();
    const auto peak = processMemory(server.pid(), "VmHWM");
    EXPECT_GT(servedOrToldToComeBack(answers), 0);
    EXPECT_LT(peak - std::min(peak, resident), kBudget + kMemoryBound) << peak / 1048576 << " MB at the peak";
}

}  // namespace
