/*
 * Checks the server-sent frames of a streamed Responses reply: the start pair, a message item with
 * its text deltas, a function-call item, a whole stream built from an agent output, and a finish
 * that can carry a given response object. Builders return either one string or a list of frame
 * strings. joined concatenates a list so that readFrames can parse it back into event names and
 * JSON data. Each test pins event order, output indexes and item ids against literal values.
 */
#include <gtest/gtest.h>

#include "openai/ResponsesObject.h"
#include "openai/ResponsesStreamEvents.h"
#include "testlib/ResponsesTestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;
using namespace relayden::testing::responses;

namespace {

// The hex part of this id reappears in the expected ids below: whole in the message id, and only
// its last eighteen characters in the call id.
const std::string kID = "resp_0123456789ABCDEF0123456789ABCDEF";

// Concatenates the frame strings in order, so a list of frames goes through the same parser as a
// single stream string.
std::string joined(const SSEFrames& frames) {
    std::string s;
    for (const auto& f : frames) s += f;
    return s;
}

// Each frame's data carries a type member equal to its event line; the non-empty check keeps the
// loop from passing with no frames at all.
TEST(ResponsesStreamEvents, EveryFrameNamesItsEvent) {
    auto prepared = preparedWith({});
    auto frames = readFrames(responseStream(kID, 5, prepared, CursorSDKOutput{"a/b", {}, "", ""}));
    for (const auto& f : frames) EXPECT_EQ(*f.data.getString("type"), f.event);
    EXPECT_FALSE(frames.empty());
}

TEST(ResponsesStreamEvents, StartFrames) {
    auto prepared = preparedWith({});
    // Turning storing off shows up as "store": false in the expected snapshot.
    prepared.storeResponse = false;
    auto frames = readFrames(joined(responseStreamStart(kID, 5, prepared)));
    ASSERT_EQ(eventNames(frames), (std::vector<std::string>{"response.created", "response.in_progress"}));
    // Both start frames carry the same in-progress snapshot: empty output, null usage and error,
    // and the default settings filled in.
    auto expected = JSONReader::parse(R"({"id": "resp_0123456789ABCDEF0123456789ABCDEF", "object": "response",
        "created_at": 5, "status": "in_progress", "error": null, "incomplete_details": null, "model": "composer-2.5",
        "output": [], "parallel_tool_calls": true, "previous_response_id": null,
        "reasoning": {"effort": null, "summary": null}, "store": false, "tool_choice": "auto", "tools": [],
        "truncation": "disabled", "usage": null, "user": null, "metadata": {}})");
    EXPECT_EQ(*frames[0].data.get("response"), expected);
    EXPECT_EQ(*frames[1].data.get("response"), expected);
}

TEST(ResponsesStreamEvents, TextFrames) {
    // Opening a message at output index 2 emits item-added and content-part-added; each text chunk
    // then adds one delta frame, so there are three frames in all.
    auto frames = readFrames(joined(responseStreamTextStart(kID, 2)) + responseStreamText(kID, "Hel", 2));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data, JSONReader::parse(R"({"type": "response.output_item.added", "output_index": 2,
        "item": {"id": "msg_0123456789ABCDEF0123456789ABCDEF", "type": "message", "status": "in_progress",
                 "role": "assistant", "content": []}})"));
    EXPECT_EQ(frames[1].data, JSONReader::parse(R"({"type": "response.content_part.added",
        "item_id": "msg_0123456789ABCDEF0123456789ABCDEF", "output_index": 2, "content_index": 0,
        "part": {"type": "output_text", "text": "", "annotations": []}})"));
    EXPECT_EQ(frames[2].data, JSONReader::parse(R"({"type": "response.output_text.delta",
        "item_id": "msg_0123456789ABCDEF0123456789ABCDEF", "output_index": 2, "content_index": 0, "delta": "Hel"})"));
    // Empty text produces no frame at all, while a single space still counts as text.
    EXPECT_EQ(responseStreamText(kID, "", 0), "");
    EXPECT_NE(responseStreamText(kID, " ", 0), "");
}

TEST(ResponsesStreamEvents, FunctionCallItemFrames) {
    auto item = JSONReader::parse(R"({"type": "function_call", "call_id": "call_x", "name": "bash",
                                     "arguments": "{\"command\":\"ls\"}", "status": "completed"})");
    auto frames = readFrames(joined(responseStreamToolCallItem(item, 3)));
    ASSERT_EQ(eventNames(frames),
              (std::vector<std::string>{"response.output_item.added", "response.function_call_arguments.delta",
                                        "response.function_call_arguments.done", "response.output_item.done"}));
    // The added frame shows the item in progress with empty arguments; the full argument string
    // then arrives in one delta and again in the done frame.
    auto added = *frames[0].data.get("item");
    EXPECT_EQ(*added.getString("arguments"), "");
    EXPECT_EQ(*added.getString("status"), "in_progress");
    EXPECT_EQ(*frames[1].data.getString("item_id"), "fc_3");  // no string "id" in the item
    EXPECT_EQ(*frames[1].data.getString("delta"), R"({"command":"ls"})");
    EXPECT_EQ(*frames[2].data.getString("arguments"), R"({"command":"ls"})");
    // The done frame carries the input item unchanged, and every frame of the group uses output
    // index 3.
    EXPECT_EQ(*frames[3].data.get("item"), item);
    for (const auto& f : frames) EXPECT_EQ(*f.data.getDouble("output_index"), 3);
}

TEST(ResponsesStreamEvents, WholeStreamOfText) {
    auto prepared = preparedWith({});
    CursorSDKOutput output{"", {}, "", ""};
    auto frames = readFrames(responseStream(kID, 5, prepared, output));
    // With empty text the delta frame is left out, leaving eight frames: two start frames, five
    // for the message item, then completed.
    EXPECT_EQ(eventNames(frames),
              (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                        "response.content_part.added", "response.output_text.done",
                                        "response.content_part.done", "response.output_item.done",
                                        "response.completed"}));
    EXPECT_EQ(*frames[6].data.get("item"), responseMessageItem(kID, ""));
    auto completed = *frames[7].data.get("response");
    EXPECT_EQ(*completed.getString("status"), "completed");
    EXPECT_EQ(*completed.getArray("output"), JSONArray{responseMessageItem(kID, "")});

    // Non-empty text adds one delta at index 4, making nine frames; the text-done frame right
    // after it repeats the whole text.
    auto withText = readFrames(responseStream(kID, 5, prepared, CursorSDKOutput{"hi", {}, "", ""}));
    ASSERT_EQ(withText.size(), 9u);
    EXPECT_EQ(*withText[4].data.getString("delta"), "hi");
    EXPECT_EQ(*withText[5].data.getString("text"), "hi");
}

TEST(ResponsesStreamEvents, WholeStreamOfCalls) {
    auto prepared = preparedWith({bashTool()});
    // When tool calls are present the text is not streamed, and the middle call, which maps to no
    // tool, yields no frames.
    CursorSDKOutput output{"text is not sent", {shellCall("ls"), unmappableCall(), shellCall("pwd")}, "", ""};
    auto frames = readFrames(responseStream(kID, 5, prepared, output));
    ASSERT_EQ(frames.size(), 11u);
    // Frames 2 to 9 are two four-frame call groups, the first at output index 0 and the second at
    // 1.
    for (std::size_t i = 2; i < 10; ++i) {
        EXPECT_TRUE(text::startsWith(frames[i].event, "response.output_item") ||
                    text::startsWith(frames[i].event, "response.function_call_arguments"))
            << frames[i].event;
        EXPECT_EQ(*frames[i].data.getDouble("output_index"), i < 6 ? 0 : 1);
    }
    // The item keeps the call's position; the output index counts kept items only.
    EXPECT_EQ(*frames[9].data.get("item")->getString("id"), "fc_EF0123456789ABCDEF_2");
    auto completed = *frames[10].data.get("response");
    // The completed output lists only the two kept calls, and its second entry equals the item of
    // the last item-done frame.
    ASSERT_EQ(completed.getArray("output")->size(), 2u);
    EXPECT_EQ((*completed.getArray("output"))[1], *frames[9].data.get("item"));
}

TEST(ResponsesStreamEvents, FinishWithAGivenResponse) {
    auto prepared = preparedWith({});
    JSONValue given = JSONObject{{"id", "given"}};
    // With the flag true and index 4 the finish yields four frames: the first carries the full
    // text at output index 4, the last carries the given response as-is.
    auto frames = readFrames(joined(responseStreamFinish(kID, 5, prepared, CursorSDKOutput{"T", {}, "", ""}, true, 4, given)));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(*frames[0].data.getString("text"), "T");
    EXPECT_EQ(*frames[0].data.getDouble("output_index"), 4);
    EXPECT_EQ(*frames[3].data.get("response"), given);
    // With the flag false and an empty output only the completion frame remains.
    EXPECT_EQ(readFrames(joined(responseStreamFinish(kID, 5, prepared, {}, false, 0, given))).size(), 1u);
    // A call that maps to no client tool produces an empty frame list.
    EXPECT_TRUE(responseStreamToolCall(kID, preparedWith({bashTool()}), unmappableCall(), 0, 0).empty());
}

}  // namespace
