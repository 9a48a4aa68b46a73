/*
 * Tests the OpenAI-style chat and legacy completion objects built from a CursorSDKOutput, both as
 * whole answers and as streamed event frames. Expected JSON is written out by hand and compared
 * after parsing, using the id, time and model of the shared test constants. Tool calls the request
 * can map go out as function calls and others are dropped. Token counts come from character counts
 * rounded up to quarters.
 */
#include <gtest/gtest.h>

#include "openai/ChatCompletionChunks.h"
#include "openai/ChatCompletionObjects.h"
#include "support/JSONWriter.h"
#include "testlib/ChatTestSupport.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;
using namespace relayden::testing::chat;

namespace {

using relayden::testing::parse;

// The chunk envelope of the chat stream with the given choices (and usage).
JSONValue chunk(const std::string& choicesJSON, const std::string& extra = "") {
    // The fields every chunk built from the shared constants should carry; extra goes after
    // choices, as the usage chunk needs.
    return parse(std::string(R"({"id":"chatcmpl_0123456789ABCDEF0123456789ABCDEF","object":"chat.completion.chunk",)") +
                 R"("created":1700000000,"model":"composer-2.5","system_fingerprint":null,"choices":)" + choicesJSON +
                 extra + "}");
}

// The first chunk of a chat stream only names the assistant role.
const char* kStartChoices = R"([{"index":0,"delta":{"role":"assistant"},"logprobs":null,"finish_reason":null}])";

TEST(ChatCompletionChunks, StartTextFinishAndDone) {
    EXPECT_EQ(frameJSON(chatCompletionStreamStart(kID, kCreated, kModel)), chunk(kStartChoices));
    EXPECT_EQ(frameJSON(chatCompletionStreamText(kID, kCreated, kModel, " ")),
              chunk(R"([{"index":0,"delta":{"content":" "},"logprobs":null,"finish_reason":null}])"));
    // Empty text gives no frame at all, while a single space is still sent.
    EXPECT_EQ(chatCompletionStreamText(kID, kCreated, kModel, ""), "");
    // A URL keeps its plain slashes on the wire.
    EXPECT_NE(chatCompletionStreamText(kID, kCreated, kModel, "see https://a.test/x").find("https://a.test/x"),
              std::string::npos);
    // A call count of 0 finishes with "stop"; counts 1 and 3 both finish with "tool_calls".
    EXPECT_EQ(frameJSON(chatCompletionStreamFinish(kID, kCreated, kModel, 0)),
              chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}])"));
    EXPECT_EQ(frameJSON(chatCompletionStreamFinish(kID, kCreated, kModel, 1)),
              chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"}])"));
    EXPECT_EQ(frameJSON(chatCompletionStreamFinish(kID, kCreated, kModel, 3)),
              chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"}])"));
    EXPECT_EQ(chatCompletionStreamDone(), "data: [DONE]\n\n");
    // Both stream kinds end with the same done line.
    EXPECT_EQ(completionStreamDone(), "data: [DONE]\n\n");
}

TEST(ChatCompletionChunks, ToolCallFoldsTheIndexIntoTheResponseID) {
    auto p = prepared(true);
    // Response id "<id>_2": its last 18 letters and digits are "F0123456789ABCDEF2"; position 0.
    EXPECT_EQ(frameJSON(chatCompletionStreamToolCall(kID, kCreated, p, readCall("src/App.tsx"), 2)),
              chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":2,"id":"call_F0123456789ABCDEF2_read_0",)"
                    R"("type":"function","function":{"name":"read","arguments":"{\"path\":\"src/App.tsx\"}"}}]},)"
                    R"("logprobs":null,"finish_reason":null}])"));
    // A call the request cannot map gives no frame.
    EXPECT_EQ(chatCompletionStreamToolCall(kID, kCreated, p, unmappableCall(), 0), "");
}

TEST(ChatCompletionChunks, UsageChunkHasEmptyChoices) {
    // Tokens are characters over 4 rounded up, computed as (n + 3) / 4, so the 8 completion
    // characters give (8 + 3) / 4 = 2.
    auto p = prepared(false, 9);
    // 6 characters + "[]" = 8 completion characters.
    EXPECT_EQ(frameJSON(chatCompletionStreamUsage(kID, kCreated, p, CursorSDKOutput{"abcdef", {}, "", ""})),
              chunk("[]", R"(,"usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5})"));
}

TEST(ChatCompletionChunks, LegacyCompletionFrames) {
    const std::string id = "cmpl_0123456789ABCDEF0123456789ABCDEF";
    // Legacy frames carry the text in choices instead of a delta, and have no system_fingerprint.
    EXPECT_EQ(frameJSON(completionStreamText(id, kCreated, kModel, "abc")),
              parse(R"({"id":"cmpl_0123456789ABCDEF0123456789ABCDEF","object":"text_completion","created":1700000000,)"
                    R"("model":"composer-2.5","choices":[{"text":"abc","index":0,"logprobs":null,"finish_reason":null}]})"));
    EXPECT_EQ(completionStreamText(id, kCreated, kModel, ""), "");
    EXPECT_EQ(frameJSON(completionStreamFinish(id, kCreated, kModel)),
              parse(R"({"id":"cmpl_0123456789ABCDEF0123456789ABCDEF","object":"text_completion","created":1700000000,)"
                    R"("model":"composer-2.5","choices":[{"text":"","index":0,"logprobs":null,"finish_reason":"stop"}]})"));
}

// The whole chat answer expected for the shared constants, with agent-1 and run-1 as the Cursor
// ids; the message, finish reason and usage vary by test.
JSONValue chatAnswer(const std::string& messageJSON, const std::string& finish, const std::string& usageJSON) {
    return parse(std::string(R"({"id":"chatcmpl_0123456789ABCDEF0123456789ABCDEF","object":"chat.completion",)") +
                 R"("created":1700000000,"model":"composer-2.5","choices":[{"index":0,"message":)" + messageJSON +
                 R"(,"logprobs":null,"finish_reason":")" + finish + R"("}],"usage":)" + usageJSON +
                 R"(,"service_tier":"default","system_fingerprint":null,"cursor_agent_id":"agent-1","cursor_run_id":"run-1"})");
}

TEST(ChatCompletionObjects, TextAnswer) {
    // "Hello" plus "[]" is 7 characters, so (7 + 3) / 4 = 2 completion tokens.
    auto answer = chatCompletionResponse(kID, kCreated, prepared(false, 10), {"Hello", {}, "agent-1", "run-1"});
    EXPECT_EQ(answer, chatAnswer(R"({"role":"assistant","content":"Hello","tool_calls":[],"refusal":null,"annotations":[]})",
                                 "stop", R"({"prompt_tokens":3,"completion_tokens":2,"total_tokens":5})"));
}

TEST(ChatCompletionObjects, MappedCallsReplaceTheTextButItStillCounts) {
    auto p = prepared(true, 4);
    CursorSDKOutput out{"Hello", {readCall("a/b.txt"), readCall("c.txt")}, "agent-1", "run-1"};
    // Outside a stream the call ids have no index suffix and end in each call's position, 0 and 1.
    const std::string calls =
        R"([{"id":"call_EF0123456789ABCDEF_read_0","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\/b.txt\"}"}},)"
        R"({"id":"call_EF0123456789ABCDEF_read_1","type":"function","function":{"name":"read","arguments":"{\"path\":\"c.txt\"}"}}])";
    // Usage counts the text (5) and the list's bytes with "/" escaped.
    const auto completion = (5 + static_cast<std::int64_t>(calls.size()) + 3) / 4;
    // Once a call is mapped, content is null and the finish reason is tool_calls; calls.size() is
    // the list as sent, with "/" written as "\/".
    auto answer = chatCompletionResponse(kID, kCreated, p, out);
    EXPECT_EQ(answer, chatAnswer(R"({"role":"assistant","content":null,"tool_calls":)" + calls +
                                     R"(,"refusal":null,"annotations":[]})",
                                 "tool_calls",
                                 R"({"prompt_tokens":1,"completion_tokens":)" + std::to_string(completion) +
                                     R"(,"total_tokens":)" + std::to_string(completion + 1) + "}"));
}

TEST(ChatCompletionObjects, UnmappedCallLeavesATextAnswer) {
    // The one call cannot be mapped, so it is dropped and the answer is plain text ending with
    // "stop". "Hi" plus "[]" is 4 characters, which is 1 token.
    auto answer = chatCompletionResponse(kID, kCreated, prepared(true, 0), {"Hi", {unmappableCall()}, "agent-1", "run-1"});
    EXPECT_EQ(answer, chatAnswer(R"({"role":"assistant","content":"Hi","tool_calls":[],"refusal":null,"annotations":[]})",
                                 "stop", R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":2})"));
}

TEST(ChatCompletionObjects, EmptyOutput) {
    auto answer = chatCompletionResponse(kID, kCreated, prepared(false), {"", {}, "agent-1", "run-1"});
    // Empty text stays "" in content; in the stream it adds no text frame, which leaves start,
    // finish and done.
    EXPECT_EQ(answer, chatAnswer(R"({"role":"assistant","content":"","tool_calls":[],"refusal":null,"annotations":[]})",
                                 "stop", R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":2})"));
    auto frames = splitFrames(chatCompletionStream(kID, kCreated, prepared(false), {"", {}, "", ""}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frameJSON(frames[0]), chunk(kStartChoices));
    EXPECT_EQ(frameJSON(frames[1]), chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}])"));
    EXPECT_EQ(frames[2], "data: [DONE]\n\n");
}

TEST(ChatCompletionObjects, StreamBodyCountsOnlySentCalls) {
    // A (unmapped), B, C: B goes out with index 0, C with index 1; the text is dropped.
    auto p = prepared(true, 0, true);
    CursorSDKOutput out{"ignored", {unmappableCall(), readCall("b"), readCall("c")}, "", ""};
    // After the finish chunk comes the usage chunk with empty choices, then the done line.
    auto frames = splitFrames(chatCompletionStream(kID, kCreated, p, out));
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frameJSON(frames[0]), chunk(kStartChoices));
    EXPECT_EQ(frameJSON(frames[1]),
              chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_F0123456789ABCDEF0_read_0",)"
                    R"("type":"function","function":{"name":"read","arguments":"{\"path\":\"b\"}"}}]},)"
                    R"("logprobs":null,"finish_reason":null}])"));
    EXPECT_EQ(frameJSON(frames[2]),
              chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_F0123456789ABCDEF1_read_0",)"
                    R"("type":"function","function":{"name":"read","arguments":"{\"path\":\"c\"}"}}]},)"
                    R"("logprobs":null,"finish_reason":null}])"));
    EXPECT_EQ(frameJSON(frames[3]), chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"}])"));
    EXPECT_EQ(frameJSON(frames[4]).get("choices")->arrayValue()->size(), 0u);
    EXPECT_EQ(frames[5], "data: [DONE]\n\n");
}

TEST(ChatCompletionObjects, StreamBodyOfATextAnswerWithoutUsage) {
    // With no mapped call, the text goes out as one delta and no usage frame comes before done.
    auto frames = splitFrames(chatCompletionStream(kID, kCreated, prepared(true), {"Hi there", {unmappableCall()}, "", ""}));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frameJSON(frames[1]),
              chunk(R"([{"index":0,"delta":{"content":"Hi there"},"logprobs":null,"finish_reason":null}])"));
    EXPECT_EQ(frameJSON(frames[2]), chunk(R"([{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}])"));
}

TEST(ChatCompletionObjects, CompletionObjectIgnoresToolCalls) {
    PreparedChatRequest p = prepared(true, 0);
    // The legacy object keeps only the text: "abcde" is 5 characters, or 2 tokens, and an empty
    // text gives 0 completion tokens while the prompt here still counts 1.
    auto answer = completionResponse("cmpl_X", kCreated, p, {"abcde", {readCall("x")}, "agent-1", "run-1"});
    EXPECT_EQ(answer, parse(R"({"id":"cmpl_X","object":"text_completion","created":1700000000,"model":"composer-2.5",)"
                            R"("choices":[{"text":"abcde","index":0,"logprobs":null,"finish_reason":"stop"}],)"
                            R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},)"
                            R"("cursor_agent_id":"agent-1","cursor_run_id":"run-1"})"));
    auto empty = completionResponse("cmpl_X", kCreated, p, {"", {}, "", ""});
    EXPECT_EQ(*empty.get("usage"), parse(R"({"prompt_tokens":1,"completion_tokens":0,"total_tokens":1})"));
}

}  // namespace
