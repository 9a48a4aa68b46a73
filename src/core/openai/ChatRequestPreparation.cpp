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

PreparedChatRequest prepareChatRequest(const JSONValue& object, std::size_t bodyBytes,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory) {
    // Client schemas are checked while the prompt is built; together they get one budget.
    SchemaEvaluationBudget schemaBudget;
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

    std::vector<std::string> lines(std::begin(PromptTexts::chatPreamble), std::end(PromptTexts::chatPreamble));
    if (shouldIncludeToolInventory(tools, toolChoice, latest, sawToolResult, requirement)) inventory.appendTo(lines);
    lines.emplace_back();
    lines.emplace_back(PromptTexts::conversationHeading);
    // The conversation is written into the prompt message by message rather than held as lines and
    // then joined: a large one is not held twice. Room for its tool results written twice (as they
    // are and quoted) and some more is set aside at once; pages never written cost nothing.
    std::string written;
    written.reserve(bodyBytes / 4 * 9 + 64 * 1024);
    appendConversationTranscript(lines, *messages, tools, context, toolCallMemory.get(), requirement, &written);
    appendOptions(lines, object);

    PreparedChatRequest prepared = preparedRequest(modelID, std::move(written), lines, object);
    prepared.incrementalPrompt = incrementalChatPrompt(*messages, tools, toolChoice, context, object,
                                                       toolCallMemory.get(), inventory, requirement);
    prepared.tools = std::move(tools);
    prepared.toolContext = std::move(context);
    prepared.toolCallMemory = std::move(toolCallMemory);
    return prepared;
}

}  // namespace relayden::OpenAICompatibility
