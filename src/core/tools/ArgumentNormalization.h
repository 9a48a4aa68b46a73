#pragma once
// The agent's arguments rewritten into the argument object of the client tool
// chosen for the call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// Callers pass wrapperDepth 0.
JSONObject normalizeArguments(const JSONObject& arguments, std::string_view sdkToolName, const OpenAIToolSpec& tool,
                              int wrapperDepth, const std::optional<ToolCallContext>& context);
// The tool takes a provider, a tool name and a payload.
bool isMCPWrapperTool(const std::vector<std::string>& properties);

}  // namespace relayden::OpenAICompatibility
