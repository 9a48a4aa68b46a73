#pragma once
// The prompt section that lists the client's tools for the agent, with the map
// from the agent's own tools to the client tools that carry them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// toolChoice: the body's "tool_choice" (nullptr: absent).
bool shouldIncludeToolInventory(const std::vector<OpenAIToolSpec>& tools, const JSONValue* toolChoice,
                                std::string_view latestUserText, bool sawToolResult);

class LocalToolRequirement;
// The same, asking a request's shared requirement.
bool shouldIncludeToolInventory(const std::vector<OpenAIToolSpec>& tools, const JSONValue* toolChoice,
                                std::string_view latestUserText, bool sawToolResult,
                                LocalToolRequirement& requirement);

void appendToolInventory(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                         const JSONValue* toolChoice, const std::optional<ToolCallContext>& context);

JSONObject toolInventoryRecord(const OpenAIToolSpec& tool);

void appendSDKRoutingMap(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                         const std::optional<ToolCallContext>& context);

// Preferred routes in tool order, then compatibility routes in sample order.
std::vector<JSONObject> sdkRoutingRecords(const std::vector<OpenAIToolSpec>& tools,
                                          const std::optional<ToolCallContext>& context);

// The inventory section of one request, built on first use, for the prompts
// that share it (a chat request's full and incremental prompts).
class ToolInventorySection {
public:
    ToolInventorySection(const std::vector<OpenAIToolSpec>& tools, const JSONValue* toolChoice,
                         const std::optional<ToolCallContext>& context)
        : tools_(tools), toolChoice_(toolChoice), context_(context) {}
    void appendTo(std::vector<std::string>& lines);

private:
    const std::vector<OpenAIToolSpec>& tools_;
    const JSONValue* toolChoice_;
    const std::optional<ToolCallContext>& context_;
    std::optional<std::vector<std::string>> lines_;
};

}  // namespace relayden::OpenAICompatibility
