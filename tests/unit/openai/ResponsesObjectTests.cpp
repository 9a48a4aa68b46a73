/*
 * Tests the builders of finished Responses objects: responseObject for a turn, responsesUsage for
 * token counts and responseCompactionObject for a compaction. Each builder takes a prepared
 * request from preparedWith and a model output. Item ids come from the response id: message and
 * compaction items swap the "resp_" prefix for "msg_" or "cmp_", and function-call ids use the
 * last 18 characters. Tokens are characters divided by four, rounded up. completed_at is the one
 * field read from the clock, so TextAnswer checks it against two clock reads and then compares the
 * rest exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "openai/ResponseCompaction.h"
#include "openai/ResponsesObject.h"
#include "support/Clock.h"
#include "support/JSONWriter.h"
#include "testlib/ResponsesTestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;
using namespace relayden::testing::responses;

namespace {

// Fixed so that every id derived from it can be written out literally in the expected objects.
const std::string kID = "resp_0123456789ABCDEF0123456789ABCDEF";
const std::string kSuffix = "EF0123456789ABCDEF";  // the last 18 characters

TEST(ResponsesObject, TextAnswer) {
    auto prepared = preparedWith({});
    auto before = clock::nowSeconds();
    // created_at is copied verbatim from the second argument, and the agent and run ids from the
    // output become the last two fields.
    auto object = responseObject(kID, 1700000000, prepared, CursorSDKOutput{"Hello", {}, "agent-1", "run-1"});
    // 21 keys counts completed_at; the expected object lists the other 20, because completed_at is
    // erased before the comparison.
    ASSERT_EQ(object.objectValue()->size(), 21u);
    auto expected = JSONReader::parse(R"({
        "id": "resp_0123456789ABCDEF0123456789ABCDEF", "object": "response", "created_at": 1700000000,
        "status": "completed", "error": null, "incomplete_details": null, "model": "composer-2.5",
        "output": [{"id": "msg_0123456789ABCDEF0123456789ABCDEF", "type": "message", "status": "completed",
                    "role": "assistant", "content": [{"type": "output_text", "text": "Hello", "annotations": []}]}],
        "parallel_tool_calls": true, "previous_response_id": null, "reasoning": {"effort": null, "summary": null},
        "store": true, "tool_choice": "auto", "tools": [], "truncation": "disabled",
        "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 2,
                  "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 12, "prompt_tokens": 10,
                  "completion_tokens": 2},
        "user": null, "metadata": {}, "cursor_agent_id": "agent-1", "cursor_run_id": "run-1"})");
    // completed_at must lie between the clock read before the call and the one after it.
    auto completedAt = *object.getDouble("completed_at");
    EXPECT_GE(completedAt, before);
    EXPECT_LE(completedAt, clock::nowSeconds());
    object.objectValue()->erase("completed_at");
    EXPECT_EQ(object, expected);  // "Hello" + "[]": 7 characters, 2 tokens
}

// A default output with empty text still yields one message item. The previous response id and the
// store flag are copied from the prepared request.
TEST(ResponsesObject, EmptyTextStillGivesTheMessage) {
    auto prepared = preparedWith({});
    prepared.previousResponseID = "resp_prev";
    prepared.storeResponse = false;
    auto object = responseObject(kID, 1, prepared, CursorSDKOutput{});
    const auto& output = *object.getArray("output");
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(*(*output[0].getArray("content"))[0].getString("text"), "");
    EXPECT_EQ(*object.getString("previous_response_id"), "resp_prev");
    EXPECT_EQ(object.getBool("store"), false);
}

// The unmappable call is dropped and the shell call is mapped to the client's bash tool. Once any
// call maps, the message item is left out of output.
TEST(ResponsesObject, MappedCallsReplaceTheMessage) {
    auto prepared = preparedWith({bashTool()});
    CursorSDKOutput output{"I will list the files", {unmappableCall(), shellCall("ls")}, "a", "r"};
    auto object = responseObject(kID, 1, prepared, output);
    const auto& items = *object.getArray("output");
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(*item.getString("type"), "function_call");
    EXPECT_EQ(*item.getString("id"), "fc_" + kSuffix + "_1");
    EXPECT_EQ(*item.getString("call_id"), "call_" + kSuffix + "_shell_1");
    EXPECT_EQ(*item.getString("name"), "bash");
    EXPECT_EQ(*item.getString("status"), "completed");
    EXPECT_EQ(*JSONReader::parse(*item.getString("arguments")).getString("command"), "ls");
    // The text still counts: 21 characters plus the bytes of the mapped list.
    auto listBytes = JSONWriter::write(JSONValue(JSONArray{item}), JSONStyle::compactEscapedSlash())->size();
    // Output tokens count the text and the compact, slash-escaped JSON of the mapped item list
    // together, for example ceil((21 + listBytes) / 4).
    EXPECT_EQ(*object.get("usage")->getDouble("output_tokens"), std::ceil((21.0 + double(listBytes)) / 4));
}

// With no call that maps, output falls back to the text message.
TEST(ResponsesObject, CallsThatMapNowhereLeaveTheText) {
    auto prepared = preparedWith({bashTool()});
    auto object = responseObject(kID, 1, prepared, CursorSDKOutput{"plain", {unmappableCall()}, "", ""});
    const auto& items = *object.getArray("output");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(*items[0].getString("type"), "message");
}

TEST(ResponsesObject, Usage) {
    struct Case {
        std::int64_t prompt, output, input, outputTokens;
    };
    // Input tokens floor at 1 and output tokens at 0: prompt 0 gives 1, 5 gives ceil(5/4) = 2, 400
    // gives 100, 4 gives 1. Output 4 gives 1 and 401 gives 101. Total is their sum.
    for (auto c : {Case{0, 0, 1, 0}, Case{5, 4, 2, 1}, Case{400, 401, 100, 101}, Case{4, 1, 1, 1}}) {
        auto usage = responsesUsage(c.prompt, c.output);
        EXPECT_EQ(*usage.getDouble("input_tokens"), c.input);
        EXPECT_EQ(*usage.getDouble("prompt_tokens"), c.input);
        EXPECT_EQ(*usage.getDouble("output_tokens"), c.outputTokens);
        EXPECT_EQ(*usage.getDouble("completion_tokens"), c.outputTokens);
        EXPECT_EQ(*usage.getDouble("total_tokens"), c.input + c.outputTokens);
    }
}

// Whitespace-only text becomes the "[empty conversation summary]" placeholder. Usage carries only
// prompt, completion and total, and prompt_tokens 3 equals ceil(9 / 4).
TEST(ResponseCompaction, Object) {
    auto prepared = preparedWith({}, 9);
    auto object = responseCompactionObject(kID, 7, prepared, CursorSDKOutput{" \n\t ", {}, "ag", "ru"});
    auto expected = JSONReader::parse(R"({"id": "resp_0123456789ABCDEF0123456789ABCDEF", "object": "response.compaction",
        "created_at": 7,
        "output": [{"id": "cmp_0123456789ABCDEF0123456789ABCDEF", "type": "compaction",
                    "encrypted_content": "[empty conversation summary]"}],
        "usage": {"prompt_tokens": 3, "completion_tokens": 1, "total_tokens": 4},
        "cursor_agent_id": "ag", "cursor_run_id": "ru"})");
    EXPECT_EQ(object, expected);
    // The summary text is trimmed of surrounding whitespace before it is stored as
    // encrypted_content.
    auto summary = responseCompactionObject(kID, 7, prepared, CursorSDKOutput{"  the summary\n", {}, "", ""});
    EXPECT_EQ(*(*summary.getArray("output"))[0].getString("encrypted_content"), "the summary");
}

}  // namespace
