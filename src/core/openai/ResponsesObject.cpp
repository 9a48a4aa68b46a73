/*
 * Builds the Responses API "response" object for a finished agent output. responseObject maps the
 * output's tool calls to function-call items and, only when there are none, uses a single
 * assistant message item holding the text. Usage is estimated as a quarter of the character
 * counts. responseObjectMembers fills the fixed members for both completed and in-progress
 * objects, since the completion time, output and usage come in through ResponseProgress.
 */
#include "openai/ResponsesObject.h"

#include <algorithm>
#include <cmath>

#include "openai/ServerSentEvents.h"
#include "support/Clock.h"
#include "tools/ToolCallEmission.h"

namespace relayden::OpenAICompatibility {

namespace {

// Rounds up: 10 characters give 3 tokens, and 0 give 0.
std::int64_t quarterRoundedUp(std::int64_t count) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(count) * 0.25));
}

}  // namespace

std::string responseMessageItemID(std::string_view responseID) {
    // substr(5) drops the first five characters whatever they are: "resp_abc" gives "msg_abc", and
    // an id of five characters or fewer gives "msg_".
    return "msg_" + std::string(responseID.size() > 5 ? responseID.substr(5) : std::string_view());
}

JSONValue responseOutputTextPart(std::string_view text) {
    return JSONObject{{"type", "output_text"}, {"text", text}, {"annotations", JSONArray{}}};
}

JSONValue responseMessageItem(std::string_view id, std::string_view text) {
    return JSONObject{{"id", responseMessageItemID(id)},
                      {"type", "message"},
                      {"status", "completed"},
                      {"role", "assistant"},
                      {"content", JSONArray{responseOutputTextPart(text)}}};
}

JSONArray responseFunctionCallItems(std::string_view id, const PreparedChatRequest& prepared,
                                    const CursorSDKOutput& output) {
    JSONArray items;
    // The agent's position is passed so item ids follow it; calls that responseToolCallItem cannot
    // map add nothing, leaving gaps in the positions used.
    for (std::size_t position = 0; position < output.toolCalls.size(); ++position)
        if (auto item = responseToolCallItem(output.toolCalls[position], prepared, id,
                                             static_cast<std::int64_t>(position)))
            items.push_back(std::move(*item));
    return items;
}

JSONValue responsesUsage(std::int64_t promptCharacters, std::int64_t outputCharacters) {
    // Input is at least 1 even for an empty prompt. A 10-character prompt with no output gives
    // input 3, output 0 and total 3. The same counts are repeated under the prompt_tokens and
    // completion_tokens names.
    std::int64_t input = std::max<std::int64_t>(quarterRoundedUp(promptCharacters), 1);
    std::int64_t output = std::max<std::int64_t>(quarterRoundedUp(outputCharacters), 0);
    return JSONObject{{"input_tokens", input},
                      {"input_tokens_details", JSONObject{{"cached_tokens", 0}}},
                      {"output_tokens", output},
                      {"output_tokens_details", JSONObject{{"reasoning_tokens", 0}}},
                      {"total_tokens", input + output},
                      {"prompt_tokens", input},
                      {"completion_tokens", output}};
}

JSONObject responseObjectMembers(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 ResponseProgress progress) {
    // Completion is decided only by whether completedAt is set; "completed_at" is left out
    // otherwise.
    bool completed = progress.completedAt.has_value();
    JSONObject object;
    object.set("id", id);
    object.set("object", "response");
    object.set("created_at", created);
    object.set("status", completed ? "completed" : "in_progress");
    if (completed) object.set("completed_at", *progress.completedAt);
    object.set("error", nullptr);
    object.set("incomplete_details", nullptr);
    object.set("model", prepared.model);
    // progress is taken by value, so its output and usage are moved in rather than copied.
    object.set("output", std::move(progress.output));
    object.set("parallel_tool_calls", true);
    object.set("previous_response_id",
               prepared.previousResponseID ? JSONValue(*prepared.previousResponseID) : JSONValue(nullptr));
    object.set("reasoning", JSONObject{{"effort", nullptr}, {"summary", nullptr}});
    object.set("store", prepared.storeResponse);
    object.set("tool_choice", "auto");
    // tool_choice, tools and truncation are fixed values and do not echo the request's.
    object.set("tools", JSONArray{});
    object.set("truncation", "disabled");
    object.set("usage", std::move(progress.usage));
    object.set("user", nullptr);
    object.set("metadata", JSONObject{});
    return object;
}

JSONValue responseObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                         const CursorSDKOutput& output) {
    JSONArray callItems = responseFunctionCallItems(id, prepared, output);
    // Counted from the call items before the choice below, so usage covers the calls even though
    // the text then has no item.
    std::int64_t outputCharacters = outputCharacterCount(output.text, callItems);
    // When any call maps, the text is not emitted as a message item.
    JSONArray items = callItems.empty() ? JSONArray{responseMessageItem(id, output.text)} : callItems;
    JSONObject object = responseObjectMembers(
        id, created, prepared,
        {clock::nowSeconds(), std::move(items), responsesUsage(prepared.promptCharacters, outputCharacters)});
    object.set("cursor_agent_id", output.agentID);
    object.set("cursor_run_id", output.runID);
    return object;
}

}  // namespace relayden::OpenAICompatibility
