#pragma once
// The short chat prompt for an agent session that already holds the earlier
// turns: only the current client turn, under a preamble to continue.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

class LocalToolRequirement;
class ToolInventorySection;

// raw: the whole request body. toolCallMemory: the agent side of the calls handed out (nullptr: none).
std::string incrementalChatPrompt(const JSONArray& messages, const std::vector<OpenAIToolSpec>& tools,
                                  const JSONValue* toolChoice, const std::optional<ToolCallContext>& context,
                                  const JSONValue& raw, const SDKToolCallMemoryStore* toolCallMemory);
// The same, with the request's inventory section shared with its full prompt.
std::string incrementalChatPrompt(const JSONArray& messages, const std::vector<OpenAIToolSpec>& tools,
                                  const JSONValue* toolChoice, const std::optional<ToolCallContext>& context,
                                  const JSONValue& raw, const SDKToolCallMemoryStore* toolCallMemory,
                                  ToolInventorySection& inventory, LocalToolRequirement& requirement);

// From the latest user message on, and at least the last 12 messages; without
// any user message, the last 8.
std::size_t incrementalMessageStartIndex(const JSONArray& messages);

}  // namespace relayden::OpenAICompatibility
