// The chat and completion rows end to end through the real agent backend: the
// server, the local harness, and the bridge program under node replaying a
// scenario.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
#include "server/LocalAPIServer.h"
#include "support/JSONReader.h"
#include "testlib/ChatTestSupport.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// Rules are keyed by text the prompt must include. The second request of ToolCallRoundTrip holds
// both the tool output and the original question, and it expects the reply of the FILES rule,
// which is listed first. The "take your time" rule stalls for 60 s after its first text, which
// keeps its runs open while clients leave.
const char* kScenario = R"({"rules": [
  {"when": {"promptIncludes": ["FILES: a.txt b.txt"]},
   "reply": {"events": [{"text": "Two files: "}, {"text": "a.txt and b.txt."}]}},
  {"when": {"promptIncludes": ["list the files in the current folder"]},
   "reply": {"events": [{"toolCall": {"name": "shell", "arguments": {"command": "ls"}}}]}},
  {"when": {"promptIncludes": ["fail midway"]},
   "reply": {"events": [{"text": "partial"}, {"error": {"status": 500, "message": "The agent stopped."}}]}},
  {"when": {"promptIncludes": ["take your time"]},
   "reply": {"events": [{"text": "started"}, {"stallMs": 60000}, {"done": {"text": "late"}}]}},
  {"when": {"promptIncludes": ["say hello"]},
   "reply": {"events": [{"text": "Hel"}, {"text": "lo there"}, {"done": {"text": "Hello there!"}}]}}
]})";

// Every request carries the client's own bearer key, since the server's settings hold no saved
// key.
const std::vector<std::pair<std::string, std::string>> kHeaders = {{"Authorization", "Bearer sk-client-key"},
                                                                   {"Content-Type", "application/json"}};

// The client's tool is named bash. The scenario's agent calls "shell" with command "ls", and the
// answer must present that call as a call of bash.
const char* kBashTool =
    R"({"type":"function","function":{"name":"bash","description":"Run a shell command",)"
    R"("parameters":{"type":"object","properties":{"command":{"type":"string"}},"required":["command"]}}})";

class ChatThroughBridge : public ::testing::Test {
protected:
    // The bridge is built first because the harness is given bridge_->server. Default settings
    // mean no saved key, and no request observer is passed.
    void SetUp() override {
        bridge_ = std::make_unique<ScriptedBridge>(kScenario);
        server_ = std::make_unique<LocalAPIServer>([] { return RelaydenSettings{}; },
                                                   std::make_shared<LocalCursorSDKHarness>(bridge_->server), 512,
                                                   nullptr);
        server_->start(0);
    }
    // Tears down in reverse order of SetUp: the server before the bridge it was built on.
    void TearDown() override {
        server_.reset();
        bridge_.reset();
    }
    LoopbackAnswer post(const std::string& path, const std::string& body) {
        return httpExchange(*server_->port(), httpRequestText("POST", path, body, kHeaders));
    }

    std::unique_ptr<ScriptedBridge> bridge_;
    std::unique_ptr<LocalAPIServer> server_;
};

// The same prompt is sent whole and then streamed, and the streamed deltas must join to the whole
// answer's content.
TEST_F(ChatThroughBridge, WholeAndStreamedAnswersAgree) {
    const std::string messages = R"("messages":[{"role":"user","content":"say hello"}])";
    auto whole = post("/v1/chat/completions", R"({"model":"composer-2.5",)" + messages + "}");
    ASSERT_EQ(whole.status, 200) << whole.raw;
    auto json = JSONReader::parse(whole.body);
    EXPECT_EQ(*(*json.getArray("choices"))[0].get("message")->getString("content"), "Hello there!");

    auto streamed = post("/v1/chat/completions", R"({"model":"composer-2.5","stream":true,)" + messages + "}");
    ASSERT_EQ(streamed.status, 200) << streamed.raw;
    std::string content;
    std::string finish;
    // Every frame except [DONE] is JSON with one choice, whose delta may or may not carry content.
    for (const auto& frame : chat::splitFrames(streamed.body)) {
        if (frame == "data: [DONE]\n\n") continue;
        auto f = chat::frameJSON(frame);
        const auto& choice = (*f.getArray("choices"))[0];
        if (auto t = choice.get("delta")->getString("content")) content += *t;
        if (auto r = choice.getString("finish_reason")) finish = *r;
    }
    EXPECT_EQ(content, "Hello there!");
    EXPECT_EQ(finish, "stop");
    // The stream ends with the [DONE] frame.
    EXPECT_EQ(chat::splitFrames(streamed.body).back(), "data: [DONE]\n\n");
}

TEST_F(ChatThroughBridge, ToolCallRoundTrip) {
    auto first = post("/v1/chat/completions",
                      std::string(R"({"model":"composer-2.5","tools":[)") + kBashTool +
                          R"(],"messages":[{"role":"user","content":"list the files in the current folder"}]})");
    ASSERT_EQ(first.status, 200) << first.raw;
    auto json = JSONReader::parse(first.body);
    const auto& message = *(*json.getArray("choices"))[0].get("message");
    ASSERT_EQ(message.getArray("tool_calls")->size(), 1u) << first.body;
    const auto& call = (*message.getArray("tool_calls"))[0];
    EXPECT_EQ(*call.get("function")->getString("name"), "bash");
    // The arguments arrive as a JSON string, so they are parsed before being compared.
    EXPECT_EQ(JSONReader::parse(*call.get("function")->getString("arguments")), parse(R"({"command":"ls"})"));

    // The second request returns the call under the id the server issued, with the tool's output
    // "FILES: a.txt b.txt".
    const std::string callID = *call.getString("id");
    auto second = post("/v1/chat/completions",
                       std::string(R"({"model":"composer-2.5","stream":true,"tools":[)") + kBashTool +
                           R"(],"messages":[{"role":"user","content":"list the files in the current folder"},)"
                           R"({"role":"assistant","content":null,"tool_calls":[{"id":")" + callID +
                           R"(","type":"function","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}}]},)"
                           R"({"role":"tool","tool_call_id":")" + callID + R"(","content":"FILES: a.txt b.txt"}]})");
    ASSERT_EQ(second.status, 200) << second.raw;
    std::string content;
    for (const auto& frame : chat::splitFrames(second.body)) {
        if (frame == "data: [DONE]\n\n") continue;
        auto f = chat::frameJSON(frame);
        if (auto t = (*f.getArray("choices"))[0].get("delta")->getString("content")) content += *t;
    }
    // The text of the reply to the tool output arrives as streamed deltas.
    EXPECT_EQ(content, "Two files: a.txt and b.txt.");
}

TEST_F(ChatThroughBridge, AgentErrorMidStream) {
    // Uses the legacy completions route; the scenario replies with "partial" and then a 500 error.
    auto streamed = post("/v1/completions", R"({"model":"composer-2.5","stream":true,"prompt":"fail midway"})");
    ASSERT_EQ(streamed.status, 200) << streamed.raw;
    auto frames = chat::splitFrames(streamed.body);
    ASSERT_GE(frames.size(), 2u) << streamed.body;
    EXPECT_EQ(frames.front().rfind("data: {", 0), 0u);
    // The stream opens with a data frame and ends with an error event frame.
    EXPECT_EQ(frames.back().rfind("event: error\ndata: {\"error\":", 0), 0u) << frames.back();
}

// A full bound of clients leave while their runs stall, half whole, half streamed
// (after the first text): their slots are freed, and the server answers again.
TEST_F(ChatThroughBridge, ClientsLeavingMidRunFreeTheirSlots) {
    auto port = *server_->port();
    std::vector<int> clients;
    // 64 clients. Even i streams, so i = 0 sends "stream":true and i = 1 sends "stream":false.
    for (int i = 0; i < 64; ++i) {
        std::string stream = i % 2 ? "false" : "true";
        clients.push_back(
            httpSend(port, httpRequestText("POST", "/v1/chat/completions",
                                           R"({"model":"composer-2.5","stream":)" + stream +
                                               R"(,"messages":[{"role":"user","content":"take your time"}]})",
                                           kHeaders)));
    }
    // Only the streamed clients get "started" before the stall; the whole answers send nothing
    // until the run ends.
    for (std::size_t i = 0; i < clients.size(); i += 2) httpReadUntil(clients[i], "started");
    auto& listener = server_->listener();
    // Bounded, so that runs failing early fail the test instead of hanging it.
    auto allRunning = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls for up to 15 s until all 64 connections are counted as open.
    while (listener.openConnections() < 64 && std::chrono::steady_clock::now() < allRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(listener.openConnections(), 64u);
    // With all 64 open, the health check is answered 503.
    EXPECT_EQ(httpExchange(port, httpRequestText("GET", "/health", "", {})).status, 503);
    // A reset: the end of a client's stream alone only ends its input.
    for (int fd : clients) httpReset(fd);
    // Freed as soon as the server hears of each client's leaving, long before the runs
    // end (the harness gives up on a stalled run after 20 s).
    auto runsStillStalled = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls for up to 15 s, less than the harness's 20 s limit on a stalled run, so success means
    // the slots were freed by the resets.
    while (listener.openConnections() > 0 && std::chrono::steady_clock::now() < runsStillStalled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(listener.openConnections(), 0u);
    // The health check answers 200 again once no connections remain.
    EXPECT_EQ(httpExchange(port, httpRequestText("GET", "/health", "", {})).status, 200);
}

}  // namespace
