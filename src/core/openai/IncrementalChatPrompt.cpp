/*
 * Builds the shorter prompt for an agent session that already holds earlier turns. A window of the
 * latest messages goes under the incremental preamble, followed by its transcript and the request
 * options, all joined by line feeds. The tool inventory is included only when
 * shouldIncludeToolInventory decides so for that window alone.
 */
#include "openai/IncrementalChatPrompt.h"

#include <algorithm>

#include "openai/ConversationTranscript.h"
#include "openai/PromptTexts.h"
#include "openai/RequiredLocalToolHints.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/ToolInventory.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

std::size_t incrementalMessageStartIndex(const JSONArray& messages) {
    const std::size_t n = messages.size();
    if (n == 0) return 0;
    // Scans backward for the last user message. For example, with 20 messages and the last user
    // message at 15, min(15, 8) gives 8, which keeps 12 messages; a last user message at 5 gives
    // 5. With fewer than 12 messages, all are kept.
    for (std::size_t i = n; i-- > 0;) {
        if (messageRole(messages[i]) != "user") continue;
        return n >= 12 ? std::min(i, n - 12) : 0;
    }
    // With no user message, the window is the last 8 messages, or all of them when there are
    // fewer.
    return n >= 8 ? n - 8 : 0;
}

std::string incrementalChatPrompt(const JSONArray& messages, const std::vector<OpenAIToolSpec>& tools,
                                  const JSONValue* toolChoice, const std::optional<ToolCallContext>& context,
                                  const JSONValue& raw, const SDKToolCallMemoryStore* toolCallMemory,
                                  ToolInventorySection& inventory, LocalToolRequirement& requirement) {
    const std::span<const JSONValue> window = std::span(messages).subspan(incrementalMessageStartIndex(messages));
    std::string latestStorage;
    // The latest user text and the tool-result check are read from the window only, so the
    // inventory decision matches what the prompt contains.
    const std::string_view latest = latestUserText(window, latestStorage);
    const bool sawToolResult = std::any_of(window.begin(), window.end(),
                                           [](const JSONValue& message) { return messageRole(message) == "tool"; });

    std::vector<std::string> lines(std::begin(PromptTexts::incrementalPreamble),
                                   std::end(PromptTexts::incrementalPreamble));
    if (shouldIncludeToolInventory(tools, toolChoice, latest, sawToolResult, requirement)) inventory.appendTo(lines);
    lines.emplace_back();
    lines.emplace_back(PromptTexts::currentClientTurnHeading);
    // No written text is passed, so every line is kept and then joined.
    appendConversationTranscript(lines, window, tools, context, toolCallMemory, requirement);
    appendOptions(lines, raw);
    return text::join(lines, "\n");
}

std::string incrementalChatPrompt(const JSONArray& messages, const std::vector<OpenAIToolSpec>& tools,
                                  const JSONValue* toolChoice, const std::optional<ToolCallContext>& context,
                                  const JSONValue& raw, const SDKToolCallMemoryStore* toolCallMemory) {
    // The inventory and requirement here are built for this call alone, not shared with a full
    // prompt.
    ToolInventorySection inventory(tools, toolChoice, context);
    LocalToolRequirement requirement(tools);
    return incrementalChatPrompt(messages, tools, toolChoice, context, raw, toolCallMemory, inventory, requirement);
}

}  // namespace relayden::OpenAICompatibility
