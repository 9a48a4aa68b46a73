#pragma once
// What every route that runs the agent settles before it starts: the settings, the
// caller's authorization once the key rules let it through, the answer's id and time.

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

// Settings, the cross-origin key rule, key validation, then the id (the prefix and 32
// hex digits) and the creation time. Throws the key rules' errors.
AgentCall admit(RouteContext& context, std::string_view idPrefix);

}  // namespace relayden::AgentRoutes
