#pragma once
// One-line texts that tell the agent how to repair a tool call: why a call was
// not handed to the client, and what to do after the client rejected one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/OpenAIToolSpec.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// The call as the agent sent it; it is normalised here.
std::string toolCallRetryHint(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                              const std::optional<ToolCallContext>& context);
// "LOCAL TOOL ERROR REPAIR: ..." when the result text reports rejected arguments, else nullopt.
std::optional<std::string> toolResultRepairHint(std::string_view toolCallID, std::string_view toolName,
                                                std::string_view text, const RememberedToolCalls& remembered,
                                                const std::vector<OpenAIToolSpec>& tools,
                                                const std::optional<ToolCallContext>& context,
                                                const SDKToolCallMemoryStore* toolCallMemory);
bool isClientToolArgumentError(std::string_view text);

std::string toolRequiredArgumentSummary(const OpenAIToolSpec& tool);
std::string toolSchemaPropertySummary(const OpenAIToolSpec& tool);
// schema nullptr: absent. Never empty.
std::vector<std::string> requiredArgumentSummary(std::string_view prefix, const JSONValue* schema);
std::string schemaTypeLabel(const JSONValue* schema);

}  // namespace relayden::OpenAICompatibility
