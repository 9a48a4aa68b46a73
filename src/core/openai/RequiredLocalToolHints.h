#pragma once
// Whether the latest user request needs a client tool, and the hint block that
// tells the agent so.

#include <string>
#include <string_view>
#include <vector>

#include "tools/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

bool shouldRequireLocalTool(std::string_view latestUserText, const std::vector<OpenAIToolSpec>& tools);

// "", the "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:" marker, the reason and one instruction line.
void appendRequiredLocalToolHint(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                 std::string_view latestUserText);

// "Use SDK mcp now with providerIdentifier "client", toolName ..." for one client tool.
std::string requestedToolHint(std::string_view name);

}  // namespace relayden::OpenAICompatibility
