#include "tools/MCPRouting.h"

namespace relayden::OpenAICompatibility {

std::optional<OpenAIToolSpec> resolveSpecificMCPTool(const JSONObject&, const std::vector<OpenAIToolSpec>&,
                                                     const std::optional<ToolCallContext>&) {
    return std::nullopt;
}
std::vector<std::string> specificMCPToolNameCandidates(const JSONObject&) { return {}; }
std::vector<std::string> mcpProviderNameVariants(const std::optional<std::string>&) { return {}; }
std::optional<int> mcpToolNameMatchScore(std::string_view, const std::vector<std::string>&) { return std::nullopt; }
std::vector<std::string> mcpRoutingArgumentKeys(const JSONObject&) { return {}; }
JSONObject mcpPayloadArguments(const JSONObject& arguments) { return arguments; }
std::vector<std::string> mcpDirectPayloadArgumentKeys(const JSONObject&) { return {}; }
JSONObject normalizedSpecificMCPPayloadArguments(const JSONObject& payload, const OpenAIToolSpec&,
                                                 const std::optional<ToolCallContext>&) {
    return payload;
}
std::optional<MCPTarget> explicitMCPTarget(std::string_view) { return std::nullopt; }
std::string mcpNestedSDKToolName(const JSONObject&, std::string_view fallback) { return std::string(fallback); }

}  // namespace relayden::OpenAICompatibility
