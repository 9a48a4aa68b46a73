#include "openai/ChatRequestPreparation.h"

#include <algorithm>

#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "openai/ConversationTranscript.h"
#include "openai/IncrementalChatPrompt.h"
#include "openai/PromptTexts.h"
#include "openai/RequiredLocalToolHints.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/ToolInventory.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "tools/ClientTools.h"
#include "tools/SchemaEvaluator.h"

namespace relayden::OpenAICompatibility {

PreparedChatRequest prepareChatRequest(std::string_view body, std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    return prepareChatRequest(jsonObject(body), body.size(), std::move(toolCallMemory));
}

namespace {

std::size_t joinedBytes(const std::vector<std::string>& lines) {
    std::size_t bytes = lines.empty() ? 0 : lines.size() - 1;
    for (const auto& line : lines) bytes += line.size();
    return bytes;
}

// releasable: the body itself, whose messages may be let go once the full prompt is written.
PreparedChatRequest prepare(const JSONValue& object, std::size_t bodyBytes,
                            std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory, JSONValue* releasable) {
    // Client schemas are checked while the prompt is built, on the request's budget; outside a
    // request (a check of the service, a test) together on one of their own.
    std::optional<SchemaEvaluationBudget> ownBudget;
    if (!SchemaEvaluationBudget::current()) ownBudget.emplace();
    const JSONArray* messages = object.getArray("messages");
    if (!messages || !LooseJSON::allObjects(*messages)) throw RelaydenError::badRequest("messages must be an array.");

    const JSONValue* toolChoice = object.get("tool_choice");
    const bool toolsDisabled = toolChoice && toolChoice->stringValue() && *toolChoice->stringValue() == "none";
    std::vector<OpenAIToolSpec> tools = parseTools(object.get("tools"), toolsDisabled);
    std::optional<ToolCallContext> context = toolCallContext(*messages);
    const std::string modelID = ComposerModels::resolvedModelID(object.getString("model"));

    std::string latestStorage;
    const std::string_view latest = latestUserText(*messages, latestStorage);
    const bool sawToolResult = std::any_of(messages->begin(), messages->end(),
                                           [](const JSONValue& message) { return messageRole(message) == "tool"; });
    ToolInventorySection inventory(tools, toolChoice, context);
    LocalToolRequirement requirement(tools);

    const bool includeInventory = shouldIncludeToolInventory(tools, toolChoice, latest, sawToolResult, requirement);
    std::vector<std::string> lines(std::begin(PromptTexts::chatPreamble), std::end(PromptTexts::chatPreamble));
    if (includeInventory) inventory.appendTo(lines);
    lines.emplace_back();
    lines.emplace_back(PromptTexts::conversationHeading);
    const std::size_t headBytes = joinedBytes(lines);
    // The conversation is written into the prompt message by message rather than held as lines and
    // then joined: a large one is not held twice. Room for its tool results written twice (as they
    // are and quoted) and some more is set aside at once; pages never written cost nothing.
    std::string written;
    written.reserve(bodyBytes / 4 * 9 + 64 * 1024);
    appendConversationTranscript(lines, *messages, tools, context, toolCallMemory.get(), requirement, &written);
    appendOptions(lines, object);

    PreparedChatRequest prepared = preparedRequest(modelID, std::move(written), lines, object);
    if (releasable && incrementalMessageStartIndex(*messages) == 0) {
        // The current turn is the whole conversation: the incremental prompt differs from the full
        // one only in its head (the same inventory decision, on the same messages).
        if (JSONValue* held = releasable->objectValue()->find("messages")) *held = JSONValue(JSONArray());
        std::vector<std::string> head(std::begin(PromptTexts::incrementalPreamble),
                                      std::end(PromptTexts::incrementalPreamble));
        if (includeInventory) inventory.appendTo(head);
        head.emplace_back();
        head.emplace_back(PromptTexts::currentClientTurnHeading);
        std::string incremental = text::join(head, "\n");
        std::string_view tail = std::string_view(prepared.prompt).substr(std::min(headBytes, prepared.prompt.size()));
        incremental.reserve(incremental.size() + tail.size());
        incremental.append(tail);
        prepared.incrementalPrompt = std::move(incremental);
    } else {
        prepared.incrementalPrompt = incrementalChatPrompt(*messages, tools, toolChoice, context, object,
                                                           toolCallMemory.get(), inventory, requirement);
    }
    prepared.tools = std::move(tools);
    prepared.toolContext = std::move(context);
    prepared.toolCallMemory = std::move(toolCallMemory);
    return prepared;
}

}  // namespace

PreparedChatRequest prepareChatRequest(const JSONValue& object, std::size_t bodyBytes,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    return prepare(object, bodyBytes, std::move(toolCallMemory), nullptr);
}

PreparedChatRequest prepareChatRequest(JSONValue&& object, std::size_t bodyBytes,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    JSONValue body = std::move(object);
    return prepare(body, bodyBytes, std::move(toolCallMemory), &body);
}

}  // namespace relayden::OpenAICompatibility
