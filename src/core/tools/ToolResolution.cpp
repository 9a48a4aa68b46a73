#include "tools/ToolResolution.h"

namespace relayden::OpenAICompatibility {

std::optional<OpenAIToolSpec> resolveToolSpec(std::string_view, const JSONObject&, const std::vector<OpenAIToolSpec>&,
                                              const std::optional<ToolCallContext>&) {
    return std::nullopt;
}
int schemaCompatibilityScore(std::string_view, const OpenAIToolSpec&) { return 0; }
bool canEmulateWithShell(std::string_view) { return false; }
std::optional<std::string> explicitlyRequestedToolName(std::string_view, const std::vector<OpenAIToolSpec>&) {
    return std::nullopt;
}
bool toolCallMatchesClientTool(std::string_view, const JSONObject&, std::string_view, const std::vector<OpenAIToolSpec>&) {
    return false;
}

}  // namespace relayden::OpenAICompatibility
