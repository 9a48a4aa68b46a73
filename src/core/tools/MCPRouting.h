#pragma once
// Finding the client tool that an agent MCP call (provider, tool, payload) means.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

struct MCPTarget {
    std::string provider;
    std::string tool;
    bool operator==(const MCPTarget&) const = default;
};

// The tool in the list, nullptr when there is none.
const OpenAIToolSpec* resolveSpecificMCPTool(const JSONObject& arguments, const std::vector<OpenAIToolSpec>& tools,
                                             const std::optional<ToolCallContext>& context);
std::vector<std::string> specificMCPToolNameCandidates(const JSONObject& arguments);
std::vector<std::string> mcpProviderNameVariants(const std::optional<std::string>& provider);
std::optional<int> mcpToolNameMatchScore(std::string_view name, const std::vector<std::string>& candidates);
// The keys that carried the provider and the tool name, in that order.
std::vector<std::string> mcpRoutingArgumentKeys(const JSONObject& arguments);
JSONObject mcpPayloadArguments(const JSONObject& arguments);
std::vector<std::string> mcpDirectPayloadArgumentKeys(const JSONObject& arguments);
JSONObject normalizedSpecificMCPPayloadArguments(const JSONObject& payload, const OpenAIToolSpec& tool,
                                                 const std::optional<ToolCallContext>& context);
// (provider "client", the whole trimmed name) for an "mcp__" name outside the vocabulary.
std::optional<MCPTarget> explicitMCPTarget(std::string_view clientToolName);
std::string mcpNestedSDKToolName(const JSONObject& arguments, std::string_view fallback);

}  // namespace relayden::OpenAICompatibility
