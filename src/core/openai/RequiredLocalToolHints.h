#pragma once
// Whether the latest user request needs a client tool, and the hint block that
// tells the agent so.

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

bool shouldRequireLocalTool(std::string_view latestUserText, const std::vector<OpenAIToolSpec>& tools);

// shouldRequireLocalTool for one request's tools, keeping its last answer: a
// chat request asks up to four times about the same, possibly huge, text.
class LocalToolRequirement {
public:
    explicit LocalToolRequirement(const std::vector<OpenAIToolSpec>& tools) : tools_(tools) {}
    bool operator()(std::string_view latestUserText);

private:
    const std::vector<OpenAIToolSpec>& tools_;
    std::optional<std::pair<std::string, bool>> last_;
};

// "", the "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:" marker, the reason and one instruction line.
void appendRequiredLocalToolHint(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                 std::string_view latestUserText);

// "Use SDK mcp now with providerIdentifier "client", toolName ..." for one client tool.
std::string requestedToolHint(std::string_view name);

}  // namespace relayden::OpenAICompatibility
