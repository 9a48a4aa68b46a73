#pragma once
// A chat conversation as prompt records, one per message, closed by the
// tool-results sentence and the required-local-tool hint.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// messages: chat message objects.
void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context);

class LocalToolRequirement;
// The same, asking a request's shared requirement.
void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context, LocalToolRequirement& requirement);

}  // namespace relayden::OpenAICompatibility
