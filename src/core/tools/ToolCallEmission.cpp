/*
 * Turns agent tool calls into client tool calls, both as Chat Completions tool_calls entries and
 * as Responses function_call items. Both paths go through emit. emit drops calls past the
 * per-answer limit and calls that resolveToolCall rejects. It builds a call ID from the response
 * ID, canonical tool name and call index, and records each emitted call when a memory store is
 * given. resolveToolCall makes sure a schema evaluation budget is alive on the thread before the
 * call is fitted to the client's tools.
 */
#include "tools/ToolCallEmission.h"

#include "model/SDKToolCallMemory.h"
#include "support/JSONWriter.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolResolution.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

bool isASCIIAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The client-side call together with the ID it is sent under.
struct EmittedCall {
    ResolvedToolCall resolved;
    std::string callID;
};

// The limit is checked before resolution, so calls over it cost no schema work. The memory store
// keeps the agent's normalised name and arguments under the ID, not the client's resolved ones.
std::optional<EmittedCall> emit(std::size_t index, const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                std::string_view responseID, const std::optional<ToolCallContext>& context,
                                SDKToolCallMemoryStore* toolCallMemory) {
    if (index >= toolCallsPerAnswerLimit) return std::nullopt;
    auto resolved = resolveToolCall(call, tools, context);
    if (!resolved) return std::nullopt;
    auto normalized = normalizeSDKToolCall(call);
    auto canonical = canonicalToolName(normalized.name);
    auto id = toolCallID(responseID, canonical, index);
    if (toolCallMemory) toolCallMemory->remember(id, canonical, normalized.arguments);
    return EmittedCall{std::move(*resolved), std::move(id)};
}

}  // namespace

std::optional<ResolvedToolCall> resolveToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                                const std::optional<ToolCallContext>& context) {
    // Outside a request, each agent call bounds its own schema work and copies.
    std::optional<SchemaEvaluationBudget> own;
    // The local budget becomes the thread's current one while it lives and ends when this call
    // returns.
    if (!SchemaEvaluationBudget::current()) own.emplace();
    // Each call costs a step, so a flood of calls spends the budget; a spent budget makes
    // the checks pass rather than drop a valid call because other calls were slow.
    SchemaEvaluationBudget::current()->spend();
    return clientToolCall(normalizeSDKToolCall(call), tools, context);
}

// A fitted tool that does not fit drops the call; one that fits renames it to the client's tool
// with the fitted arguments. A call that matches no tool passes through unchanged only when the
// client declared no tools at all.
std::optional<ResolvedToolCall> clientToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                               const std::optional<ToolCallContext>& context) {
    if (auto fitted = fittedToolCall(call, tools, context)) {
        if (!fitted->fits) return std::nullopt;
        return ResolvedToolCall{fitted->tool->name, std::move(fitted->arguments)};
    }
    if (tools.empty()) return ResolvedToolCall{call.name, call.arguments};
    return std::nullopt;
}

std::string toolCallResponseSuffix(std::string_view responseID) {
    std::string cleaned;
    for (char c : responseID)
        if (isASCIIAlphanumeric(c)) cleaned.push_back(c);
    // Only ASCII letters and digits are kept, then at most the last 18: "resp-abc_123" gives
    // "respabc123".
    return cleaned.size() > 18 ? cleaned.substr(cleaned.size() - 18) : cleaned;
}

// Response "chatcmpl-XYZ", tool "read" and index 2 give "call_chatcmplXYZ_read_2".
std::string toolCallID(std::string_view responseID, std::string_view canonical, std::size_t index) {
    return "call_" + toolCallResponseSuffix(responseID) + "_" + std::string(canonical) + "_" + std::to_string(index);
}

// The same response and index give "fc_chatcmplXYZ_2", an item ID separate from the call ID.
std::string responseToolCallItemID(std::string_view responseID, std::size_t index) {
    return "fc_" + toolCallResponseSuffix(responseID) + "_" + std::to_string(index);
}

std::string toolCallArgumentsText(const JSONObject& arguments) {
    // Sorted compact keys make equal arguments produce the same text; a failed write sends "{}".
    return JSONWriter::write(JSONValue(arguments), JSONStyle::compactSorted()).value_or("{}");
}

std::optional<JSONValue> toOpenAIToolCall(std::size_t index, const CursorToolCall& call,
                                          const std::vector<OpenAIToolSpec>& tools, std::string_view responseID,
                                          const std::optional<ToolCallContext>& context,
                                          SDKToolCallMemoryStore* toolCallMemory) {
    auto emitted = emit(index, call, tools, responseID, context, toolCallMemory);
    if (!emitted) return std::nullopt;
    JSONObject function;
    function.set("name", JSONValue(emitted->resolved.name));
    function.set("arguments", JSONValue(toolCallArgumentsText(emitted->resolved.arguments)));
    JSONObject object;
    object.set("id", JSONValue(emitted->callID));
    object.set("type", JSONValue("function"));
    object.set("function", JSONValue(std::move(function)));
    return JSONValue(std::move(object));
}

JSONArray toOpenAIToolCalls(const std::vector<CursorToolCall>& calls, const std::vector<OpenAIToolSpec>& tools,
                            std::string_view responseID, const std::optional<ToolCallContext>& context,
                            SDKToolCallMemoryStore* toolCallMemory) {
    JSONArray out;
    // The index is the call's position among all agent calls, even after earlier calls are
    // dropped, so IDs keep the agent's positions and the limit counts every call.
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (auto object = toOpenAIToolCall(i, calls[i], tools, responseID, context, toolCallMemory))
            out.push_back(std::move(*object));
    return out;
}

std::optional<JSONValue> responseToolCallItem(const CursorToolCall& call, const PreparedChatRequest& prepared,
                                              std::string_view responseID, std::size_t index) {
    // Takes the tools, tool context and memory store from the prepared request.
    auto emitted = emit(index, call, prepared.tools, responseID, prepared.toolContext, prepared.toolCallMemory.get());
    if (!emitted) return std::nullopt;
    JSONObject item;
    item.set("id", JSONValue(responseToolCallItemID(responseID, index)));
    item.set("type", JSONValue("function_call"));
    item.set("call_id", JSONValue(emitted->callID));
    item.set("name", JSONValue(emitted->resolved.name));
    item.set("arguments", JSONValue(toolCallArgumentsText(emitted->resolved.arguments)));
    item.set("status", JSONValue("completed"));
    return JSONValue(std::move(item));
}

}  // namespace relayden::OpenAICompatibility
