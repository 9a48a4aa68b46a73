/*
 * Builds the prompt for a Responses compaction request and wraps the agent's reply as a compaction
 * object. prepareResponseCompactionRequest reads the body's model, instructions and input, then
 * writes a fixed summarising preamble, any instructions, the input records (or "[empty]") and the
 * options, and returns a request marked not to be stored. responseCompactionObject takes the
 * agent's trimmed text as the summary and places it in a single "compaction" output item, with
 * usage estimated from the prompt and output lengths.
 */
#include "openai/ResponseCompaction.h"

#include "model/ComposerModels.h"
#include "model/RememberedToolCalls.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/ResponsesInputItems.h"
#include "openai/ResponsesInputRecords.h"
#include "openai/ResponsesRequest.h"
#include "openai/ServerSentEvents.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

PreparedChatRequest prepareResponseCompactionRequest(std::string_view body,
                                                     const SDKToolCallMemoryStore* toolCallMemory) {
    JSONValue object = jsonObject(body);
    std::string modelID = ComposerModels::resolvedModelID(object.getString("model"));
    std::string instructions;
    if (auto s = object.getString("instructions")) instructions = text::trimmed(*s);

    std::vector<std::string> lines{
        "You are compacting a long-running local Responses API conversation.",
        "Return a concise continuation summary that preserves user goals, decisions, constraints, important file "
        "paths, pending tasks, tool results, and any unresolved errors.",
        "Do not add new actions or answer the original request; only summarize the conversation state for a future "
        "model turn.",
    };
    if (!instructions.empty()) {
        lines.push_back("");
        lines.push_back("COMPACTION INSTRUCTIONS:");
        lines.push_back(instructions);
    }
    lines.push_back("");
    lines.push_back("CONVERSATION TO COMPACT:");
    RememberedToolCalls remembered;
    const JSONValue* input = object.get("input");
    // The tool list passed is empty, so feedback on tool outputs can draw only on calls the input
    // itself carries and on toolCallMemory. When no item wrote a line, "[empty]" keeps the section
    // from ending bare.
    if (!appendResponsesInput(input, lines, remembered, {}, toolCallMemory).appended) lines.push_back("[empty]");
    appendOptions(lines, object);

    PreparedChatRequest prepared;
    prepared.model = modelID;
    prepared.cursorModelID = modelID;
    prepared.prompt = text::join(lines, "\n");
    // The prompt is counted in graphemes; responseCompactionObject later turns this count into the
    // usage's input figure.
    prepared.promptCharacters = static_cast<std::int64_t>(text::graphemeCount(prepared.prompt));
    prepared.requestedSessionKey = responseSessionHint(object);
    prepared.storeResponse = false;
    // The compaction request still keeps its normalised input items, although the response is not
    // stored.
    prepared.responseInputItems = normalizedResponseInputItems(input);
    return prepared;
}

JSONValue responseCompactionObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                   const CursorSDKOutput& output) {
    std::string summary = text::trimmed(output.text);
    // An agent reply that is empty or only whitespace still yields a non-empty summary.
    if (summary.empty()) summary = "[empty conversation summary]";
    // The item id is "cmp_" plus the response id after its first five characters: "resp_abc" gives
    // "cmp_abc", and an id of five characters or fewer gives just "cmp_". The summary goes under
    // "encrypted_content" as plain text, the first member appendCompaction reads back.
    JSONObject item{{"id", "cmp_" + std::string(id.size() > 5 ? id.substr(5) : std::string_view())},
                    {"type", "compaction"},
                    {"encrypted_content", summary}};
    return JSONObject{{"id", id},
                      {"object", "response.compaction"},
                      {"created_at", created},
                      {"output", JSONArray{JSONValue(std::move(item))}},
                      {"usage", usage(prepared.promptCharacters,
                                      static_cast<std::int64_t>(text::graphemeCount(output.text)))},
                      {"cursor_agent_id", output.agentID},
                      {"cursor_run_id", output.runID}};
}

}  // namespace relayden::OpenAICompatibility
