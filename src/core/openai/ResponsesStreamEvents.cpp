/*
 * Builds the server-sent event frames of a streamed Responses answer. Each frame is written by sse
 * with the event name and a JSON object that starts with "type" set to that same name. A stream
 * opens with the start frames. Then it carries either function-call items of four frames each, or
 * a message opened by the text-start frames and fed by text deltas. The finish frames close the
 * message when one was opened and end with "response.completed". responseStream runs this whole
 * order over a finished output, while the other builders let a caller send the same frames piece
 * by piece, passing the same ids and output indices each time.
 */
#include "openai/ResponsesStreamEvents.h"

#include "openai/ResponsesObject.h"
#include "openai/ServerSentEvents.h"
#include "tools/ToolCallEmission.h"

namespace relayden::OpenAICompatibility {

namespace {

// "type" is appended first so it leads every event object; the caller's members are moved in after
// it with set, in their given order.
std::string event(std::string_view name, JSONObject members) {
    JSONObject object;
    // One extra slot is reserved for the "type" member.
    object.reserve(members.size() + 1);
    object.append("type", name);
    for (auto& m : members) object.set(m.key, std::move(m.value));
    return sse(object, name);
}

}  // namespace

// The start object is responseObjectMembers with no output members added.
JSONValue responseInProgressObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared) {
    return responseObjectMembers(id, created, prepared, {});
}

SSEFrames responseStreamStart(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared) {
    // Built once and copied into both start frames, so "response.created" and
    // "response.in_progress" carry the same object.
    JSONValue response = responseInProgressObject(id, created, prepared);
    return {event("response.created", {{"response", response}}),
            event("response.in_progress", {{"response", response}})};
}

SSEFrames responseStreamTextStart(std::string_view id, std::int64_t outputIndex) {
    std::string itemID = responseMessageItemID(id);
    // The item id comes from responseMessageItemID(id), as it does in responseStreamText and
    // responseStreamFinish, so every message frame of one response names the same item.
    JSONObject item{{"id", itemID},
                    {"type", "message"},
                    {"status", "in_progress"},
                    {"role", "assistant"},
                    {"content", JSONArray{}}};
    // The part is added at content_index 0 with empty text; every later delta and done frame uses
    // that same index.
    return {event("response.output_item.added", {{"output_index", outputIndex}, {"item", std::move(item)}}),
            event("response.content_part.added", {{"item_id", itemID},
                                                  {"output_index", outputIndex},
                                                  {"content_index", 0},
                                                  {"part", responseOutputTextPart("")}})};
}

std::string responseStreamText(std::string_view id, std::string_view delta, std::int64_t outputIndex) {
    // An empty delta yields an empty string rather than a frame, so a caller can append the result
    // unconditionally.
    if (delta.empty()) return {};
    return event("response.output_text.delta", {{"item_id", responseMessageItemID(id)},
                                                {"output_index", outputIndex},
                                                {"content_index", 0},
                                                {"delta", delta}});
}

SSEFrames responseStreamToolCall(std::string_view id, const PreparedChatRequest& prepared,
                                 const CursorToolCall& toolCall, std::int64_t index, std::int64_t outputIndex) {
    // No item means the call maps onto no client tool, and nothing is streamed for it.
    auto item = responseToolCallItem(toolCall, prepared, id, index);
    if (!item) return {};
    return responseStreamToolCallItem(*item, outputIndex);
}

SSEFrames responseStreamToolCallItem(const JSONValue& item, std::int64_t outputIndex) {
    auto idString = item.getString("id");
    // Without a string "id" the item id falls back to "fc_" plus the output index, e.g. output
    // index 2 gives "fc_2". Missing arguments fall back to "{}".
    std::string itemID = idString ? *idString : "fc_" + std::to_string(outputIndex);
    auto argumentsString = item.getString("arguments");
    std::string arguments = argumentsString ? *argumentsString : std::string("{}");

    // The "added" frame shows a copy with empty arguments and status in_progress. The whole
    // argument string then goes out as one delta, is repeated in the done frame, and the untouched
    // item closes the sequence.
    JSONValue added = item;
    if (auto object = added.objectValue()) {
        object->set("arguments", "");
        object->set("status", "in_progress");
    }
    return {event("response.output_item.added", {{"output_index", outputIndex}, {"item", std::move(added)}}),
            event("response.function_call_arguments.delta",
                  {{"item_id", itemID}, {"output_index", outputIndex}, {"delta", arguments}}),
            event("response.function_call_arguments.done",
                  {{"item_id", itemID}, {"output_index", outputIndex}, {"arguments", arguments}}),
            event("response.output_item.done", {{"output_index", outputIndex}, {"item", item}})};
}

SSEFrames responseStreamFinish(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                               const CursorSDKOutput& output, bool includeMessage, std::int64_t textOutputIndex,
                               const std::optional<JSONValue>& completedResponse) {
    SSEFrames frames;
    // Only pass includeMessage when the text-start frames were sent. The done frames carry the
    // whole output.text, independent of the deltas sent before.
    if (includeMessage) {
        std::string itemID = responseMessageItemID(id);
        frames.push_back(event("response.output_text.done", {{"item_id", itemID},
                                                             {"output_index", textOutputIndex},
                                                             {"content_index", 0},
                                                             {"text", output.text}}));
        frames.push_back(event("response.content_part.done", {{"item_id", itemID},
                                                              {"output_index", textOutputIndex},
                                                              {"content_index", 0},
                                                              {"part", responseOutputTextPart(output.text)}}));
        frames.push_back(event("response.output_item.done",
                               {{"output_index", textOutputIndex}, {"item", responseMessageItem(id, output.text)}}));
    }
    // A completed response supplied by the caller replaces the one built from the output.
    JSONValue completed = completedResponse ? *completedResponse : responseObject(id, created, prepared, output);
    frames.push_back(event("response.completed", {{"response", std::move(completed)}}));
    return frames;
}

std::string responseStream(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                           const CursorSDKOutput& output) {
    std::string body;
    for (const auto& frame : responseStreamStart(id, created, prepared)) body += frame;
    // Function-call items take output indices 0 to n-1, in list order.
    JSONArray items = responseFunctionCallItems(id, prepared, output);
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& frame : responseStreamToolCallItem(items[i], static_cast<std::int64_t>(i))) body += frame;
    // The message is streamed only when there are no function-call items, so text accompanying
    // tool calls is not sent as a message; it then sits at output index 0.
    bool includeMessage = items.empty();
    if (includeMessage) {
        for (const auto& frame : responseStreamTextStart(id, 0)) body += frame;
        body += responseStreamText(id, output.text, 0);
    }
    for (const auto& frame : responseStreamFinish(id, created, prepared, output, includeMessage, 0, std::nullopt))
        body += frame;
    return body;
}

}  // namespace relayden::OpenAICompatibility
