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

// What one request asks about its latest user text, worked out once for the
// last text asked about: a chat request asks up to four times about the same,
// possibly huge, text, and the transcript once per assistant turn.
class LocalToolRequirement {
public:
    explicit LocalToolRequirement(const std::vector<OpenAIToolSpec>& tools) : tools_(tools) {}
    // shouldRequireLocalTool.
    bool operator()(std::string_view latestUserText);
    // explicitlyRequestedToolName.
    const std::optional<std::string>& requestedTool(std::string_view latestUserText);

private:
    struct Answers {
        std::string text;
        std::optional<std::optional<std::string>> requested;
        std::optional<bool> required;
    };
    Answers& answersFor(std::string_view latestUserText);

    const std::vector<OpenAIToolSpec>& tools_;
    std::optional<Answers> last_;
};

// "", the "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:" marker, the reason and one instruction line.
void appendRequiredLocalToolHint(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                 std::string_view latestUserText);
// The same, given the tool the text names (explicitlyRequestedToolName).
void appendRequiredLocalToolHintForTool(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                        const std::optional<std::string>& requestedTool);

// "Use SDK mcp now with providerIdentifier "client", toolName ..." for one client tool.
std::string requestedToolHint(std::string_view name);

}  // namespace relayden::OpenAICompatibility
