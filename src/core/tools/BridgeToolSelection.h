#pragma once
// Which client tools a bridge run offers the agent, and in which order:
// none on an ordinary turn, all when the client insists on a tool call,
// otherwise those the prompt names or that suit the work it asks for.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/PreparedChatRequest.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// Canonical name -> position among the preferred names.
using BridgePreferenceOrder = std::unordered_map<std::string, int>;

std::vector<OpenAIToolSpec> bridgeToolSpecs(const PreparedChatRequest& prepared);

bool shouldAttachBridgeTools(const PreparedChatRequest& prepared);
bool shouldForwardAllBridgeTools(const PreparedChatRequest& prepared);
std::vector<std::string> preferredBridgeToolNames(const PreparedChatRequest& prepared);
// Never empty.
std::vector<std::string> preferredBridgeCanonicals(std::string_view prompt);
std::vector<OpenAIToolSpec> compatibleBridgeTools(const std::vector<OpenAIToolSpec>& tools);
// Stable: equal order values keep the given order.
std::vector<OpenAIToolSpec> orderedBridgeTools(const std::vector<OpenAIToolSpec>& tools,
                                               const std::vector<std::string>& preferred);
// 1000 for a tool related to none of the preferred names.
int bridgeToolOrder(const OpenAIToolSpec& tool, const BridgePreferenceOrder& preferredOrder);

}  // namespace relayden::OpenAICompatibility
