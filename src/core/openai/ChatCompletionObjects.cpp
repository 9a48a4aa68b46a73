/*
 * Assembles whole responses from a finished agent output: a chat.completion object, a
 * text_completion object, and a complete chat event stream. The stream is built from the chunk
 * functions in the same order a live stream sends them. Both objects add the agent and run ids
 * under cursor_agent_id and cursor_run_id beside the standard fields.
 */
#include "openai/ChatCompletionObjects.h"

#include "openai/ChatCompletionChunks.h"
#include "openai/ServerSentEvents.h"
#include "support/Text.h"
#include "tools/ToolCallEmission.h"

namespace relayden::OpenAICompatibility {

JSONValue chatCompletionResponse(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 const CursorSDKOutput& output) {
    auto calls =
        toOpenAIToolCalls(output.toolCalls, prepared.tools, id, prepared.toolContext, prepared.toolCallMemory.get());
    // Only calls that survived mapping count here. If every raw tool call fails to map, the text
    // stays as content and finish_reason is "stop".
    const bool mapped = !calls.empty();
    // Usage must be computed here, before calls is moved into the message below, because the move
    // leaves calls unusable.
    auto usageObject = usage(prepared.promptCharacters, outputCharacterCount(output.text, calls));

    JSONObject message;
    message.append("role", "assistant");
    message.append("content", mapped ? JSONValue(nullptr) : JSONValue(output.text));
    message.append("tool_calls", std::move(calls));
    message.append("refusal", nullptr);
    message.append("annotations", JSONArray{});

    JSONObject choice;
    choice.append("index", 0);
    choice.append("message", std::move(message));
    choice.append("logprobs", nullptr);
    choice.append("finish_reason", mapped ? "tool_calls" : "stop");

    JSONObject o;
    o.append("id", id);
    o.append("object", "chat.completion");
    o.append("created", created);
    o.append("model", prepared.model);
    o.append("choices", JSONArray{std::move(choice)});
    o.append("usage", std::move(usageObject));
    o.append("service_tier", "default");
    o.append("system_fingerprint", nullptr);
    o.append("cursor_agent_id", output.agentID);
    o.append("cursor_run_id", output.runID);
    return o;
}

std::string chatCompletionStream(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 const CursorSDKOutput& output) {
    std::string body = chatCompletionStreamStart(id, created, prepared.model);
    // sent doubles as the next tool call's index, so the indexes stay contiguous (0, 1, 2) even
    // when a call in between yields no frame.
    std::int64_t sent = 0;
    for (const auto& call : output.toolCalls) {
        auto frame = chatCompletionStreamToolCall(id, created, prepared, call, sent);
        if (frame.empty()) continue;
        body += frame;
        ++sent;
    }
    // Text is streamed only when no tool-call frame went out, which matches the rule of the
    // non-streamed response.
    if (sent == 0) body += chatCompletionStreamText(id, created, prepared.model, output.text);
    body += chatCompletionStreamFinish(id, created, prepared.model, sent);
    // The usage frame is sent only when the client asked for it, after the finish frame and before
    // the done marker.
    if (prepared.streamIncludeUsage) body += chatCompletionStreamUsage(id, created, prepared, output);
    body += streamDoneFrame;
    return body;
}

JSONValue completionResponse(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                             const CursorSDKOutput& output) {
    JSONObject choice;
    choice.append("text", output.text);
    choice.append("index", 0);
    choice.append("logprobs", nullptr);
    choice.append("finish_reason", "stop");

    JSONObject o;
    o.append("id", id);
    o.append("object", "text_completion");
    o.append("created", created);
    o.append("model", prepared.model);
    o.append("choices", JSONArray{std::move(choice)});
    // Output length here is the grapheme count of the text alone, because legacy completions carry
    // no tool calls.
    o.append("usage", usage(prepared.promptCharacters, static_cast<std::int64_t>(text::graphemeCount(output.text))));
    o.append("cursor_agent_id", output.agentID);
    o.append("cursor_run_id", output.runID);
    return o;
}

}  // namespace relayden::OpenAICompatibility
