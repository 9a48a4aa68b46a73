#pragma once
// What every route that runs the agent settles before it starts: the settings, the
// caller's authorization once the key is validated, the answer's id and time. The
// cross-origin key rule was applied from the request's head before the route ran.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace relayden::AgentRoutes
