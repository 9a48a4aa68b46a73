/*
 * Builds each event-stream frame of a streamed chat completion or legacy completion as a finished
 * string. The caller sends the frames in this order: start, then text or tool calls, then finish,
 * then optional usage, then done. Every chat frame shares one envelope with a single choice at
 * index 0. An empty delta or an unmappable tool call yields an empty string, which the caller
 * skips.
 */
#include "openai/ChatCompletionChunks.h"

#include "tools/ToolCallEmission.h"

namespace relayden::OpenAICompatibility {

namespace {

JSONObject chatEnvelope(std::string_view id, std::int64_t created, std::string_view model, JSONArray choices) {
    JSONObject o;
    // Reserves room for the six keys appended here plus the "usage" key that
    // chatCompletionStreamUsage appends afterwards.
    o.reserve(7);
    o.append("id", id);
    o.append("object", "chat.completion.chunk");
    o.append("created", created);
    o.append("model", model);
    o.append("system_fingerprint", nullptr);
    o.append("choices", std::move(choices));
    return o;
}

JSONArray deltaChoice(JSONObject delta, JSONValue finishReason) {
    JSONObject choice;
    choice.append("index", 0);
    choice.append("delta", std::move(delta));
    choice.append("logprobs", nullptr);
    choice.append("finish_reason", std::move(finishReason));
    return JSONArray{std::move(choice)};
}

// Legacy completion frames put the text straight on the choice, with no delta or role. They have
// no start frame, and the finish frame carries empty text.
std::string completionFrame(std::string_view id, std::int64_t created, std::string_view model, std::string_view text,
                            JSONValue finishReason) {
    JSONObject choice;
    choice.append("text", text);
    choice.append("index", 0);
    choice.append("logprobs", nullptr);
    choice.append("finish_reason", std::move(finishReason));
    JSONObject o;
    o.append("id", id);
    o.append("object", "text_completion");
    o.append("created", created);
    o.append("model", model);
    o.append("choices", JSONArray{std::move(choice)});
    return sse(o);
}

}  // namespace

std::string chatCompletionStreamStart(std::string_view id, std::int64_t created, std::string_view model) {
    // The first frame's delta holds only the role, with no content, and its finish_reason stays
    // null until the finish frame.
    return sse(chatEnvelope(id, created, model, deltaChoice(JSONObject{{"role", "assistant"}}, nullptr)));
}

std::string chatCompletionStreamText(std::string_view id, std::int64_t created, std::string_view model,
                                     std::string_view delta) {
    if (delta.empty()) return {};
    return sse(chatEnvelope(id, created, model, deltaChoice(JSONObject{{"content", delta}}, nullptr)));
}

std::string chatCompletionStreamToolCall(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                         const CursorToolCall& toolCall, std::int64_t index) {
    // Each streamed call is emitted as the first of an answer of its own: the answer's bound is its index.
    if (index < 0 || static_cast<std::size_t>(index) >= toolCallsPerAnswerLimit) return {};
    std::string responseID(id);
    responseID += '_';
    responseID += std::to_string(index);
    auto mapped =
        toOpenAIToolCall(0, toolCall, prepared.tools, responseID, prepared.toolContext, prepared.toolCallMemory.get());
    // A call that the mapping cannot express, or that maps to a non-object, gives no frame. Such a
    // call must then not be counted in emittedToolCallCount.
    if (!mapped || !mapped->isObject()) return {};
    // The stream position goes into the "index" key beside the mapped call's keys, even though the
    // mapping itself saw position 0.
    JSONObject entry = merged(JSONObject{{"index", index}}, *mapped->objectValue());
    return sse(chatEnvelope(id, created, prepared.model,
                            deltaChoice(JSONObject{{"tool_calls", JSONArray{std::move(entry)}}}, nullptr)));
}

std::string chatCompletionStreamFinish(std::string_view id, std::int64_t created, std::string_view model,
                                       std::int64_t emittedToolCallCount) {
    // Any nonzero count of sent tool-call frames makes the reason "tool_calls"; zero gives "stop".
    return sse(chatEnvelope(id, created, model,
                            deltaChoice(JSONObject{}, emittedToolCallCount != 0 ? "tool_calls" : "stop")));
}

std::string chatCompletionStreamUsage(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                      const CursorSDKOutput& output) {
    // The calls are mapped again here with the plain id, only to count their output characters.
    // This frame's choices array is empty, and only usage carries data.
    auto calls =
        toOpenAIToolCalls(output.toolCalls, prepared.tools, id, prepared.toolContext, prepared.toolCallMemory.get());
    auto o = chatEnvelope(id, created, prepared.model, JSONArray{});
    o.append("usage", usage(prepared.promptCharacters, outputCharacterCount(output.text, calls)));
    return sse(o);
}

std::string chatCompletionStreamDone() { return std::string(streamDoneFrame); }

std::string completionStreamText(std::string_view id, std::int64_t created, std::string_view model,
                                 std::string_view text) {
    // As with chat text, an empty piece produces no frame.
    if (text.empty()) return {};
    return completionFrame(id, created, model, text, nullptr);
}

std::string completionStreamFinish(std::string_view id, std::int64_t created, std::string_view model) {
    return completionFrame(id, created, model, "", "stop");
}

std::string completionStreamDone() { return std::string(streamDoneFrame); }

}  // namespace relayden::OpenAICompatibility
