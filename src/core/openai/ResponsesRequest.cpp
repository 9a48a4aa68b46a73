/*
 * Turns a Responses API request body into a PreparedChatRequest: the prompt the agent runs on,
 * plus the tools, session key, previous response id and stored items that go with it.
 * preparedResponses builds the prompt in order: the fixed preamble, an optional tool inventory,
 * the instructions and the input records. A closing block follows when tool outputs were read.
 * Then comes a required-local-tool hint, added when the latest user text asks for a tool and no
 * mutation or matching call has followed it, and finally the options. prepareResponsesRequest runs
 * this for a real run; responseInputTokenCountObject runs it only to count characters and estimate
 * tokens.
 */
#include "openai/ResponsesRequest.h"

#include <cmath>

#include "model/ComposerModels.h"
#include "model/RememberedToolCalls.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/RequiredLocalToolHints.h"
#include "openai/ResponsesInputItems.h"
#include "openai/ResponsesInputRecords.h"
#include "openai/ToolCallTranscript.h"
#include "openai/ToolInventory.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "tools/ClientTools.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolResolution.h"
#include "tools/WorkspaceMutation.h"

namespace relayden::OpenAICompatibility {

namespace {

// Every Responses prompt starts with these lines, before the tool inventory and the instructions.
constexpr const char* responsesPreamble[] = {
    "You are running through a local Cursor SDK-compatible harness.",
    "The client owns local tool execution. When local inspection, shell commands, or file changes are needed, "
    "request a function_call and wait for the function_call_output.",
    "When the input includes function_call_output records, treat them as completed local tool results for your "
    "previous function_call requests and continue from those results.",
    "If the user explicitly names an allowed client tool, use that tool. Non-builtin client tools and OpenCode "
    "MCP/server tools are called through SDK mcp with providerIdentifier, toolName, and args.",
    "For local file inspection, edits, commands, and project work, use SDK mcp with providerIdentifier \"client\" "
    "so the outer client executes the operation.",
    "Do not claim that you created, edited, inspected, or ran anything locally unless you emitted a function_call "
    "and received a function_call_output confirming it.",
    "When starting a dev server or other long-running watcher, start it in the background with output redirected "
    "and return immediately.",
    "Do not say that agent mode or tools are unavailable.",
};

// Appended after the input only when a function_call_output record was read; the leading ""
// separates it from the records.
constexpr const char* toolOutputClosing[] = {
    "",
    "The above tool calls have been executed. Continue your response based on these results.",
    "Continue the assistant response for the latest user request now. Do not summarize the local tool output as "
    "the final answer unless the user asked for that. If the latest user request specified exact text to reply "
    "after the tool result, output exactly that text.",
};

bool isBlankText(const std::string& s) { return text::isBlank(s); }

}  // namespace

// Keys are tried in order, and only strings, numbers and booleans count. A value that trims to
// empty is skipped, so {"session_id": " ", "thread_id": 7} gives "7".
std::optional<std::string> firstStringValue(const JSONValue& object, const std::vector<std::string_view>& keys) {
    for (auto key : keys) {
        const JSONValue* value = object.get(key);
        if (!value || !(value->isString() || value->isNumber() || value->isBool())) continue;
        auto t = text::trimmed(*LooseJSON::scalarText(value));
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

std::optional<std::string> responseSessionHint(const JSONValue& object) {
    static const std::vector<std::string_view> sessionKeys{"session_id", "conversation_id", "thread_id"};
    static const std::vector<std::string_view> projectKeys{"project_path", "workspace_path", "working_directory",
                                                           "cwd",          "project_id",     "project",
                                                           "workspace"};
    // The first match wins: top-level session keys, then metadata session keys, then metadata
    // project keys, then "user". The prefix records the source, so metadata {"cwd": "/p"} gives
    // "metadata-project:/p".
    if (auto v = firstStringValue(object, sessionKeys)) return "request:" + *v;
    if (auto metadata = object.get("metadata"); metadata && metadata->isObject()) {
        if (auto v = firstStringValue(*metadata, sessionKeys)) return "metadata-session:" + *v;
        if (auto v = firstStringValue(*metadata, projectKeys)) return "metadata-project:" + *v;
    }
    if (auto user = LooseJSON::trimmedScalarText(object.get("user"))) return "user:" + *user;
    return std::nullopt;
}

std::optional<ToolCallContext> toolCallContext(const JSONValue* responseInput,
                                               const std::optional<std::string>& instructions) {
    // The instructions are searched for a working directory first, and the whole input text only
    // when they give none.
    if (instructions && !instructions->empty())
        if (auto directory = workingDirectory(*instructions)) return ToolCallContext{*directory};
    if (auto directory = workingDirectory(responseInputText(responseInput))) return ToolCallContext{*directory};
    return std::nullopt;
}

// Walks the input backwards and returns the first non-blank user text. An object counts when its
// role is "user" (explicit, or implied by type "message" without a role) or its type is
// "input_text". Its content is read first, then its "text" member. In a mixed list, each element
// is read recursively from the end.
std::string latestUserText(const JSONValue* input) {
    if (!input) return "";
    if (auto s = input->stringValue()) return *s;
    auto list = input->arrayValue();
    if (!list) return "";
    if (LooseJSON::allObjects(*list)) {
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
            const JSONValue& item = *it;
            auto typeString = item.getString("type");
            std::string type = typeString ? *typeString : std::string();
            std::string role;
            if (auto r = item.getString("role"))
                role = *r;
            else if (type == "message")
                role = "user";
            if (role != "user" && type != "input_text") continue;
            if (auto content = item.get("content")) {
                // An "input_text" item without a role is read as the user's.
                auto t = contentText(content, role.empty() ? std::string("user") : role);
                if (!isBlankText(t)) return t;
            }
            if (auto t = item.getString("text"); t && !isBlankText(*t)) return *t;
        }
        return "";
    }
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        auto t = latestUserText(&*it);
        if (!isBlankText(t)) return t;
    }
    return "";
}

// Broader than the sawToolOutput flag of appendResponsesInput: a role of "tool", any non-null
// "output", or a match nested in "content" also counts. Strings and scalars never do.
bool responseInputHasToolOutput(const JSONValue* value) {
    if (!value) return false;
    if (value->isObject()) {
        if (auto type = value->getString("type"); type && *type == "function_call_output") return true;
        if (auto role = value->getString("role"); role && *role == "tool") return true;
        if (auto output = value->get("output"); output && !output->isNull()) return true;
        if (auto content = value->get("content")) return responseInputHasToolOutput(content);
        return false;
    }
    if (auto list = value->arrayValue()) {
        for (const auto& element : *list)
            if (responseInputHasToolOutput(&element)) return true;
    }
    return false;
}

bool hasResponseWorkspaceMutationToolCallAfterLatestUser(const JSONValue* input,
                                                          const std::vector<OpenAIToolSpec>& tools) {
    // Builds its own requirement, so nothing is shared with a caller's earlier questions.
    LocalToolRequirement requirement(tools);
    return hasResponseWorkspaceMutationToolCallAfterLatestUser(input, tools, requirement);
}

bool hasResponseWorkspaceMutationToolCallAfterLatestUser(const JSONValue* input,
                                                          const std::vector<OpenAIToolSpec>& tools,
                                                          LocalToolRequirement& requirement) {
    // Only an array input can place calls after a user message.
    if (!input || !input->isArray()) return false;
    const JSONArray& items = *input->arrayValue();
    // Only calls after the latest user message count: find it first, then look at those alone.
    std::string latestUser;
    std::optional<std::size_t> latestUserIndex;
    // A forward scan where the last user message wins. Non-blank strings count as user messages.
    // Objects count when they are typed "message" or have a role, with the role defaulting to
    // "user".
    for (std::size_t index = 0; index < items.size(); ++index) {
        const JSONValue& element = items[index];
        if (auto s = element.stringValue()) {
            if (!isBlankText(*s)) {
                latestUser = *s;
                latestUserIndex = index;
            }
            continue;
        }
        if (!element.isObject()) continue;
        auto type = element.getString("type");
        // Items with neither type "message" nor a role, such as function calls, are never taken as
        // the user message.
        if (!(type && *type == "message") && !element.get("role")) continue;
        auto r = element.getString("role");
        std::string role = r ? *r : std::string("user");
        if (role != "user") continue;
        auto t = contentText(element.get("content"), role);
        if (!isBlankText(t)) {
            latestUser = std::move(t);
            latestUserIndex = index;
        }
    }
    if (!latestUserIndex) return false;

    std::optional<std::optional<std::string>> requestedTool;
    for (std::size_t index = *latestUserIndex + 1; index < items.size(); ++index) {
        const JSONValue& element = items[index];
        if (!element.isObject()) continue;
        auto type = element.getString("type");
        // Only function_call items without a role are looked at; a call without a usable name is
        // skipped.
        if (!(type && *type == "function_call") || element.get("role")) continue;
        auto name = LooseJSON::trimmedScalarText(element.get("name"));
        if (!name) continue;
        JSONObject arguments = jsonArguments(element.get("arguments"));
        // Any workspace-mutating call after the latest user message settles the answer at once.
        if (isWorkspaceMutationToolCall(*name, arguments, tools)) return true;
        // The tool the latest user message names, looked up once rather than once per call.
        if (!requestedTool) requestedTool = requirement.requestedTool(latestUser);
        // When the user names no tool, the inner optional is empty and no call matches.
        if (*requestedTool && toolCallMatchesClientTool(*name, arguments, **requestedTool, tools)) return true;
    }
    return false;
}

namespace {

// What only a run needs (the stored input items) is left out when only the prompt counts.
enum class ResponsesPurpose { run, promptOnly };

PreparedChatRequest preparedResponses(const JSONValue& object, const RememberedToolCalls& rememberedToolCalls,
                                      std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory,
                                      ResponsesPurpose purpose) {
    // Client schemas are checked while the prompt is built, on the request's budget; outside a
    // request (a test) together on one of their own.
    std::optional<SchemaEvaluationBudget> ownBudget;
    // The budget is created only when no current one exists, and lasts until this function
    // returns.
    if (!SchemaEvaluationBudget::current()) ownBudget.emplace();
    std::string modelID = ComposerModels::resolvedModelID(object.getString("model"));

    std::optional<std::string> instructions;
    if (auto s = object.getString("instructions")) instructions = text::trimmed(*s);

    const JSONValue* toolChoice = object.get("tool_choice");
    // Only the string "none" disables tools; any other tool_choice leaves them to parseTools.
    bool toolsDisabled = toolChoice && toolChoice->stringValue() && *toolChoice->stringValue() == "none";
    std::vector<OpenAIToolSpec> tools = parseTools(object.get("tools"), toolsDisabled);

    const JSONValue* input = object.get("input");
    std::optional<ToolCallContext> context = toolCallContext(input, instructions);

    std::optional<std::string> previousID;
    if (auto s = object.getString("previous_response_id")) {
        auto trimmed = text::trimmed(*s);
        // A blank previous_response_id is treated as absent.
        if (!trimmed.empty()) previousID = std::move(trimmed);
    }

    std::string latest = latestUserText(input);
    bool sawToolResult = responseInputHasToolOutput(input);
    // The inventory decision sees any tool output found by responseInputHasToolOutput, not just
    // function_call_output records.
    bool include = shouldIncludeToolInventory(tools, toolChoice, latest, sawToolResult);

    std::vector<std::string> lines(std::begin(responsesPreamble), std::end(responsesPreamble));
    if (include) appendToolInventory(lines, tools, toolChoice, context);
    if (instructions && !instructions->empty()) {
        lines.push_back("");
        lines.push_back("INSTRUCTIONS:");
        lines.push_back(*instructions);
    }
    lines.push_back("");
    lines.push_back("INPUT:");
    // A copy, so calls read from this input are added without changing the caller's map.
    RememberedToolCalls remembered = rememberedToolCalls;
    // Only counted, a large body's records are let go as they are made instead of held all at once.
    std::size_t droppedCharacters = 0;
    // A line-dropping count is passed only when the prompt is just counted; a run keeps every
    // line.
    auto appended = appendResponsesInput(input, lines, remembered, tools, toolCallMemory.get(),
                                         purpose == ResponsesPurpose::promptOnly ? &droppedCharacters : nullptr);
    // "[empty]" marks an input that wrote no records.
    if (!appended.appended) lines.push_back("[empty]");
    if (appended.sawToolOutput) lines.insert(lines.end(), std::begin(toolOutputClosing), std::end(toolOutputClosing));
    // One requirement serves its own call, the mutation check and the hint, so the latest text is
    // analysed once for all of them.
    LocalToolRequirement requirement(tools);
    // The && stops the mutation scan when no tool is required.
    if (requirement(latest) && !hasResponseWorkspaceMutationToolCallAfterLatestUser(input, tools, requirement))
        appendRequiredLocalToolHintForTool(lines, tools, requirement.requestedTool(latest));
    appendOptions(lines, object);
    // These may be as large as the input: while the prompt is joined and the items copied, one
    // copy of it at a time is held beside the request's tree.
    std::string().swap(latest);

    // Count-only prompts are built with PromptUse::countOnly.
    PreparedChatRequest prepared = preparedRequest(
        modelID, lines, object, purpose == ResponsesPurpose::run ? PromptUse::run : PromptUse::countOnly);
    // Releases the lines once the prompt has been built from them.
    std::vector<std::string>().swap(lines);
    // Adds the characters of lines let go during appending, so the count covers the whole prompt.
    prepared.promptCharacters += static_cast<std::int64_t>(droppedCharacters);
    prepared.tools = std::move(tools);
    prepared.requestedSessionKey = responseSessionHint(object);
    prepared.previousResponseID = std::move(previousID);
    // When boolOrZeroOne gives nothing, the response is stored.
    prepared.storeResponse = LooseJSON::boolOrZeroOne(object.get("store")).value_or(true);
    // Stored input items are built only for a run.
    if (purpose == ResponsesPurpose::run) prepared.responseInputItems = normalizedResponseInputItems(input);
    prepared.toolContext = std::move(context);
    prepared.toolCallMemory = std::move(toolCallMemory);
    return prepared;
}

}  // namespace

PreparedChatRequest prepareResponsesRequest(std::string_view body, const RememberedToolCalls& rememberedToolCalls,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    // jsonObject's errors propagate to the caller.
    return preparedResponses(jsonObject(body), rememberedToolCalls, std::move(toolCallMemory), ResponsesPurpose::run);
}

PreparedChatRequest prepareResponsesRequest(const JSONValue& object, const RememberedToolCalls& rememberedToolCalls,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    return preparedResponses(object, rememberedToolCalls, std::move(toolCallMemory), ResponsesPurpose::run);
}

PreparedChatRequest prepareResponsesRequest(std::string_view body,
                                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    // Starts with no remembered calls.
    return prepareResponsesRequest(body, {}, std::move(toolCallMemory));
}

JSONValue responseInputTokenCountObject(std::string_view body, std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    auto prepared = preparedResponses(jsonObject(body), {}, std::move(toolCallMemory), ResponsesPurpose::promptOnly);
    // Tokens are the character count divided by four, rounded up and at least 1: 9 characters give
    // 3, and 0 give 1.
    auto tokens = static_cast<std::int64_t>(std::ceil(static_cast<double>(prepared.promptCharacters) / 4.0));
    if (tokens < 1) tokens = 1;
    return JSONObject{{"object", "response.input_tokens"}, {"input_tokens", tokens}};
}

}  // namespace relayden::OpenAICompatibility
