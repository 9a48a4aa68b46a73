// The tool-call retry loop over the real bridge program with the scripted driver.

#include <gtest/gtest.h>

#include "agent/CursorSDKToolRetry.h"
#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "tools/ToolHints.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// The prompt marker that makes a local tool call required for the latest request.
const char* const marker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST";

// A single client tool, "shell", whose schema requires a string "command".
std::vector<OpenAIToolSpec> shellTools() {
    return {{"shell", "Runs a command",
             JSONReader::parse(R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})")}};
}

// One bridge for the suite; each test reads only its own journal lines.
ScriptedBridge* suiteBridge = nullptr;

// One ScriptedBridge, built from the tool-retry scenario file, serves the whole suite and is
// deleted after it. The scenario picks its behaviour from the "case:" line at the start of each
// prompt.
class ToolRetry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suiteBridge = new ScriptedBridge(readFile(fixturePath("agent/tool-retry-scenario.json")));
    }
    static void TearDownTestSuite() {
        delete suiteBridge;
        suiteBridge = nullptr;
    }
};

ScriptedBridge& retryBridge() { return *suiteBridge; }

struct Attempted {
    std::vector<CursorSDKStreamEvent> events;
    CursorSDKOutput output;
    std::vector<JSONValue> sent;  // the run requests that reached the bridge
    std::string error;
};

// The journal size is taken first, so only this request's lines are kept even though the bridge is
// shared. The default run ID is created anew on each call. On error, output stays
// default-constructed and error holds the description.
Attempted attempt(const std::string& prompt, std::vector<OpenAIToolSpec> tools = shellTools(),
                  const std::string& runID = LocalCursorSDKHarness::newRunID()) {
    ScriptedBridge& bridge = retryBridge();
    std::size_t before = bridge.journalLines().size();
    PreparedChatRequest prepared = preparedRequest(prompt);
    prepared.tools = std::move(tools);
    prepared.incrementalPrompt = "latest turn";
    Attempted a;
    try {
        a.output = CursorSDKToolRetry::runSDKRequestWithToolRetry(
            *bridge.server, "agent-retry", runID, prepared, "sk-live-secret-4711",
            [&](const CursorSDKStreamEvent& event) { a.events.push_back(event); });
    } catch (const RelaydenError& e) {
        a.error = e.errorDescription();
    }
    auto lines = bridge.journalLines();
    // The journal only grows, so the lines from index before onward belong to this request.
    a.sent.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    return a;
}

std::vector<std::string> prompts(const Attempted& a) {
    std::vector<std::string> out;
    for (const auto& line : a.sent) out.push_back(*line.getString("prompt"));
    return out;
}

CursorToolCall call(const std::string& name, const std::string& arguments) {
    return {name, *JSONReader::parse(arguments).objectValue()};
}

using E = CursorSDKStreamEvent;

// Retry for unsupported tools needs client tools and one of two case-sensitive phrases. "use sdk
// shell", a bare "Use SDK", and the marker alone do not qualify.
TEST_F(ToolRetry, RetryModeNeedsClientTools) {
    PreparedChatRequest p = preparedRequest(std::string(marker) + "\nYou must call at least one tool.\nUse SDK shell");
    EXPECT_FALSE(CursorSDKToolRetry::shouldRetryUnsupportedLocalTool(p));
    p.tools = shellTools();
    EXPECT_TRUE(CursorSDKToolRetry::shouldRetryUnsupportedLocalTool(p));
    const std::pair<const char*, bool> prompts[] = {
        {"You must call at least one tool.", true},
        {"Use SDK shell for this.", true},
        {"use sdk shell", false},
        {"Use SDK", false},
        {marker, false},  // the marker alone enters retry mode as a required tool, not here
    };
    for (const auto& [prompt, expected] : prompts) {
        p.prompt = prompt;
        EXPECT_EQ(CursorSDKToolRetry::shouldRetryUnsupportedLocalTool(p), expected) << prompt;
    }

    // No tools: one run whatever the prompt says, text passed on as it came.
    auto a = attempt(std::string("case:missing\n") + marker, {});
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.events, (std::vector<E>{E::text("first answer")}));
}

// The phrase enables retries for unmappable calls. Prose with no call is still accepted because
// the marker is absent. Events pass through as streamed, in two pieces.
TEST_F(ToolRetry, ProseAcceptedWhenNoToolIsRequired) {
    auto a = attempt("case:prose\nUse SDK shell when needed.");
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.events, (std::vector<E>{E::text("Just "), E::text("prose.")}));
    EXPECT_EQ(a.output.text, "Just prose.");
}

// With the marker, every attempt that answers in prose is retried, up to three attempts. The third
// answer is then delivered without an error, and only that attempt's events reach the consumer.
TEST_F(ToolRetry, ThreeProseAnswersDeliverTheThird) {
    std::string prompt = std::string("case:missing\n") + marker;
    std::string runID = LocalCursorSDKHarness::newRunID();
    auto a = attempt(prompt, shellTools(), runID);
    EXPECT_EQ(a.error, "");
    ASSERT_EQ(a.sent.size(), 3u);
    EXPECT_EQ(a.events, (std::vector<E>{E::text("third answer")}));
    EXPECT_EQ(a.output.text, "third answer");

    auto sent = prompts(a);
    EXPECT_EQ(sent[0], prompt);
    const std::string missingBlock =
        "Your previous SDK response did not emit a local tool call, but the latest user request requires local "
        "execution.\n"
        "The next response is invalid unless it contains a tool_call.\n"
        "Do not answer in prose. Emit exactly one SDK tool call now using the allowed client tool inventory above, "
        "then wait for the local tool result.\n"
        "Use SDK mcp for an exact client tool route, or SDK shell/write when the routing map says those built-ins map "
        "to the client schema.\n"
        "If a specific client tool was named in the request, use that exact tool mapping and do not substitute "
        "shell, glob, or prose.";
    // Each retry prompt is the original prompt plus one block numbered "attempt n of 3".
    EXPECT_EQ(sent[1], prompt + "\n\nTOOL CALL RETRY (attempt 2 of 3):\n" + missingBlock);
    // Built from the prompt as received: one retry block.
    EXPECT_EQ(sent[2], prompt + "\n\nTOOL CALL RETRY (attempt 3 of 3):\n" + missingBlock);

    // Attempt 1 keeps the stream's run id, the others get new ones; one agent throughout.
    EXPECT_EQ(*a.sent[0].getString("requestId"), runID);
    // A retry with the same ID as the stream's run would be indistinguishable from the first
    // attempt on the bridge.
    EXPECT_NE(*a.sent[1].getString("requestId"), runID);
    EXPECT_NE(*a.sent[2].getString("requestId"), *a.sent[1].getString("requestId"));
    for (const auto& line : a.sent) {
        EXPECT_TRUE(text::startsWith(*line.getString("requestId"), "run-"));
        EXPECT_EQ(*line.getString("sessionKey"), "agent-retry");
        EXPECT_EQ(*line.getString("incrementalPrompt"), "latest turn");
    }
}

// An unmappable call is retried with a block that names it. Only the mappable shell call from
// attempt 2 reaches the consumer and the output.
TEST_F(ToolRetry, UnmappableCallRetriedAndOnlyTheAcceptedAttemptDelivered) {
    std::string prompt = "case:unmappable\nYou must call at least one tool.";
    auto a = attempt(prompt);
    EXPECT_EQ(a.error, "");
    ASSERT_EQ(a.sent.size(), 2u);
    auto shell = call("shell", R"({"command":"ls -la"})");
    EXPECT_EQ(a.events, (std::vector<E>{E::toolCall(shell)}));
    EXPECT_EQ(a.output.toolCalls, std::vector<CursorToolCall>{shell});

    auto frob = call("frobnicate", R"({"level":3})");
    // The hint is computed the same way the retry loop computes it, so the expected text follows
    // any change in hint wording.
    std::string hint = OpenAICompatibility::toolCallRetryHint(frob, shellTools(), std::nullopt);
    EXPECT_FALSE(hint.empty());
    EXPECT_EQ(prompts(a)[1],
              prompt +
                  "\n\nTOOL CALL RETRY (attempt 2 of 3):\n"
                  "Your previous SDK response requested frobnicate, but that tool could not be mapped to the allowed "
                  "client tool inventory above.\n"
                  "Mapping failure detail: " + hint + "\n"
                  "The next response is invalid unless it contains a mappable tool_call.\n"
                  "Do not answer in prose. Emit exactly one SDK tool call that maps to an allowed client tool.\n"
                  "For filesystem mutations, prefer SDK write with path and fileText or SDK shell with command when "
                  "those capabilities are present.\n"
                  "For OpenCode MCP/server tools exposed as provider_tool names, use SDK mcp with providerIdentifier, "
                  "toolName, and args.");
}

// The retry block names frobnicate as the failing call. Attempt 2's pwd call is the one delivered.
TEST_F(ToolRetry, FirstFailingCallIsNamed) {
    auto a = attempt(std::string("case:second-fails\n") + marker);
    EXPECT_EQ(a.error, "");
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_NE(prompts(a)[1].find("Your previous SDK response requested frobnicate, but"), std::string::npos);
    EXPECT_EQ(a.events, (std::vector<E>{E::toolCall(call("shell", R"({"command":"pwd"})"))}));
}

// Calls that were streamed but are absent from the final output do not count, so attempt 1 is
// treated as having emitted no tool call.
TEST_F(ToolRetry, OnlyTheFinalOutputsCallsCount) {
    auto a = attempt(std::string("case:streamed-only\n") + marker);
    EXPECT_EQ(a.error, "");
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_NE(prompts(a)[1].find("did not emit a local tool call"), std::string::npos);
    EXPECT_EQ(a.events, (std::vector<E>{E::toolCall(call("shell", R"({"command":"date"})"))}));
}

// "turbo" is not in the enum, so the call fails the schema and is treated as unmappable. The
// retried "fast" call is accepted.
TEST_F(ToolRetry, ArgumentsFailingTheSchemaCountAsFailing) {
    std::vector<OpenAIToolSpec> tools{{"set_mode", std::nullopt, JSONReader::parse(R"({"type":"object",
        "properties":{"mode":{"type":"string","enum":["fast","slow"]}},"required":["mode"]})")}};
    auto a = attempt("case:schema\nYou must call at least one tool.", tools);
    EXPECT_EQ(a.error, "");
    ASSERT_EQ(a.sent.size(), 2u);
    auto turbo = call("set_mode", R"({"mode":"turbo"})");
    EXPECT_NE(prompts(a)[1].find("Your previous SDK response requested set_mode, but"), std::string::npos);
    EXPECT_NE(prompts(a)[1].find("\nMapping failure detail: " +
                                 OpenAICompatibility::toolCallRetryHint(turbo, tools, std::nullopt) + "\n"),
              std::string::npos);
    EXPECT_EQ(a.output.toolCalls, std::vector<CursorToolCall>{call("set_mode", R"({"mode":"fast"})")});
}

TEST_F(ToolRetry, BridgeFailuresInsideAnAttempt) {
    // A failure of a run the bridge took ends the request, a transport failure before any event included
    // (it is never sent again); nothing of attempt 1 reached the consumer.
    auto transport = attempt(std::string("case:transport\n") + marker);
    // The error is attempt 2's transport failure. It is not tried a third time.
    EXPECT_EQ(transport.error, "Cursor SDK bridge returned an invalid stream event.");
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_TRUE(transport.events.empty());

    auto upstream = attempt(std::string("case:upstream\n") + marker);
    // The upstream failure ends the request with its own description after two sent runs, and the
    // consumer receives no events.
    EXPECT_EQ(upstream.error, "service down");
    EXPECT_EQ(upstream.sent.size(), 2u);
    EXPECT_TRUE(upstream.events.empty());
}

}  // namespace
