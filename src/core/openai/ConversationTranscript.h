#pragma once
// A chat conversation as prompt records, one per message, closed by the
// tool-results sentence and the required-local-tool hint.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// messages: chat message objects. toolCallMemory: the agent side of the calls handed out (nullptr: none).
void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context,
                                  const SDKToolCallMemoryStore* toolCallMemory);

class LocalToolRequirement;
// The same, asking a request's shared requirement. written (nullptr: every line is kept): the
// lines made so far are moved there message by message (moveLeadingLinesInto), so that a large
// conversation is not held as lines and then joined.
void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context,
                                  const SDKToolCallMemoryStore* toolCallMemory, LocalToolRequirement& requirement,
                                  std::string* written = nullptr);

}  // namespace relayden::OpenAICompatibility
