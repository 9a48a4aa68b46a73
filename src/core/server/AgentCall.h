#pragma once
// What every route that runs the agent settles before it starts: the settings, the
// caller's authorization once the key is validated, the answer's id and time. The
// cross-origin key rule was applied from the request's head before the route ran.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "model/RelaydenSettings.h"
#include "server/RouteTable.h"

namespace relayden::AgentRoutes {

struct AgentCall {
    RelaydenSettings settings;
    std::optional<std::string> authorization;
    std::string id;
    std::int64_t created = 0;
};

// Settings, key validation, then the id (the prefix and 32 hex digits) and the
// creation time. Throws the key validation's errors.
AgentCall admit(RouteContext& context, std::string_view idPrefix);

// The agent's whole answer to the prepared request, with what the answer builds from it
// charged to the request first (reserveWork). The prepared request is shared with the run
// rather than copied: the prompts may be tens of MB.
CursorSDKOutput runAgent(RouteContext& context, const AgentCall& call,
                         std::shared_ptr<const PreparedChatRequest> prepared);

}  // namespace relayden::AgentRoutes
