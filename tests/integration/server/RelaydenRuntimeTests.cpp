// The runtime's own objects through its server and the real bridge program.

#include <gtest/gtest.h>
#include <unistd.h>

#include "integration/agent/BridgeTestSupport.h"
#include "server/RelaydenRuntime.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ScriptedHarness.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

TEST(RelaydenRuntime, RunsUseItsAgentSessionsAndItsStopForgetsThem) {
    ScriptedBridge bridge(R"({"rules": [], "fallback": {"events": [{"text": "OK"}]}})");
    RelaydenRuntime runtime(
        {.settings = [] { return RelaydenSettings{}; }, .bridge = bridge.server, .warmUpBridge = false});
    std::uint16_t port = runtime.start(0, 1);
    std::string body = R"({"model":"composer-2.5","messages":[{"role":"user","content":"hello"}]})";
    auto answer = httpExchange(port, httpRequestText("POST", "/v1/chat/completions", body,
                                                     {{"Authorization", "Bearer sk-client-key"},
                                                      {"Content-Type", "application/json"},
                                                      {"X-Session-Affinity", "conversation-1"}}));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_TRUE(runtime.agentSessions().contains("conversation-1"));

    runtime.shutdown();
    EXPECT_EQ(runtime.agentSessions().size(), 0u);
    EXPECT_FALSE(runtime.port());
}

// A restart for new settings (a key replaced in the window) while an agent streams: the
// stream goes on to its end, [DONE] included, and the port keeps answering.
TEST(RelaydenRuntime, ARestartLetsTheStreamsInFlightFinish) {
    auto harness = std::make_shared<ScriptedHarness>(std::vector<ScriptedRun>{
        {{},
         {ScriptedStep::of(CursorSDKStreamEvent::text("Hel")), ScriptedStep::gate(),
          ScriptedStep::of(CursorSDKStreamEvent::done({"Hello", {}, "", ""}))}}});
    RelaydenRuntime runtime{{.settings = [] { return RelaydenSettings{}; },
                             .harness = harness,
                             .stopBridge = [] {},
                             .warmUpBridge = false}};
    std::uint16_t port = runtime.start(0, 1);
    int client = httpSend(port, httpRequestText("POST", "/v1/chat/completions",
                                                R"({"model":"composer-2.5","stream":true,)"
                                                R"("messages":[{"role":"user","content":"hi"}]})",
                                                {{"Authorization", "Bearer sk-client-key"},
                                                 {"Content-Type", "application/json"}}));
    std::string received = httpReadUntil(client, "Hel");
    ASSERT_NE(received.find("Hel"), std::string::npos) << received;

    EXPECT_EQ(runtime.start(port, 20), port);
    harness->openGate();
    received += httpReadUntil(client, "data: [DONE]");
    ::close(client);
    EXPECT_NE(received.find("data: [DONE]"), std::string::npos) << received;
    EXPECT_EQ(received.find("event: error"), std::string::npos) << received;
    EXPECT_EQ(httpExchange(port, httpRequestText("GET", "/health", "")).status, 200);
}

// The agent's read carries more than the client's read tool takes; only the memory of the
// runtime that handed the call out can give it back to the agent as it was.
const CursorToolCall kAgentRead{"read", JSONObject{{"path", "notes.md"}, {"offset", 3}, {"limit", 7}}};
const char* const kReadTool = R"([{"type":"function","function":{"name":"read","parameters":{"type":"object",)"
                              R"("properties":{"path":{"type":"string"}},"required":["path"]}}}])";

struct ToolCallRuntime {
    std::shared_ptr<ScriptedHarness> harness = std::make_shared<ScriptedHarness>(std::vector<ScriptedRun>{
        {{"line three"}, {ScriptedStep::of(CursorSDKStreamEvent::done({"Read it.", {}, "", ""}))}},
        {{},
         {ScriptedStep::of(CursorSDKStreamEvent::toolCall(kAgentRead)),
          ScriptedStep::of(CursorSDKStreamEvent::done({"", {}, "", ""}))}}});
    // No bridge behind a scripted agent: nothing to stop.
    RelaydenRuntime runtime{{.settings = [] { return RelaydenSettings{}; },
                             .harness = harness,
                             .stopBridge = [] {},
                             .warmUpBridge = false}};
    std::uint16_t port = runtime.start(0, 1);

    JSONValue chat(const JSONArray& messages) {
        std::string body =
            JSONValue(
                JSONObject{{"model", "composer-2.5"}, {"messages", messages}, {"tools", JSONReader::parse(kReadTool)}})
                .dump();
        auto answer = httpExchange(
            port, httpRequestText("POST", "/v1/chat/completions", body,
                                  {{"Authorization", "Bearer sk-client-key"}, {"Content-Type", "application/json"}}));
        EXPECT_EQ(answer.status, 200) << answer.raw;
        return JSONReader::parse(answer.body);
    }

    // The tool-result record the agent was given in the latest run.
    JSONValue lastToolResultRecord() {
        auto calls = harness->calls();
        if (calls.empty()) return JSONValue();
        for (const auto& line : text::split(calls.back().prepared.prompt, '\n'))
            if (text::startsWith(line, "LOCAL TOOL RESULT: "))
                return JSONReader::parse(line.substr(std::string_view("LOCAL TOOL RESULT: ").size()));
        return JSONValue();
    }
};

// Each runtime remembers the tool calls its own server handed out: the call's result,
// sent back to that server, reaches the agent under the agent's own arguments, while a
// second runtime in the same process knows nothing of the call.
TEST(RelaydenRuntime, RemembersTheToolCallsItsServerHandedOutAndNoOtherDoes) {
    ToolCallRuntime first;
    ToolCallRuntime second;
    JSONArray messages{JSONObject{{"role", "user"}, {"content", "read notes.md"}}};
    JSONValue answer = first.chat(messages);
    const JSONValue& message = *(*answer.getArray("choices"))[0].get("message");
    ASSERT_TRUE(message.getArray("tool_calls")) << answer.dump();
    const JSONValue& call = (*message.getArray("tool_calls"))[0];
    std::string id = *call.getString("id");
    ASSERT_TRUE(first.runtime.toolCallMemory().lookup(id));
    EXPECT_FALSE(second.runtime.toolCallMemory().lookup(id));

    RELAYDEN_GCC12_VARIANT_MOVE_BEGIN
    messages.push_back(JSONObject{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", JSONArray{call}}});
    messages.push_back(JSONObject{{"role", "tool"}, {"tool_call_id", id}, {"content", "line three"}});
    RELAYDEN_GCC12_VARIANT_MOVE_END
    for (ToolCallRuntime* runtime : {&first, &second}) {
        JSONValue next = runtime->chat(messages);
        EXPECT_EQ(*(*next.getArray("choices"))[0].get("message")->getString("content"), "Read it.");
    }
    JSONValue known = first.lastToolResultRecord();
    JSONValue unknown = second.lastToolResultRecord();
    ASSERT_TRUE(known.isObject()) << first.harness->calls().back().prepared.prompt;
    ASSERT_TRUE(unknown.isObject()) << second.harness->calls().back().prepared.prompt;
    EXPECT_EQ(*known.getString("toolName"), "read");
    EXPECT_EQ(*known.get("arguments"), JSONValue(kAgentRead.arguments)) << known.dump();
    EXPECT_NE(*unknown.get("arguments"), JSONValue(kAgentRead.arguments)) << unknown.dump();
}

}  // namespace
