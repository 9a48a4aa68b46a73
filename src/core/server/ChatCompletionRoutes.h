#pragma once
// The chat and legacy completion routes. Each takes the request's context and
// returns the answer, or throws (the router turns any error into an error answer).

#include "http/HTTPStream.h"
#include "server/RouteTable.h"

namespace relayden::AgentRoutes {

RoutedHTTPResponse completions(RouteContext& context);      // POST /v1/completions
RoutedHTTPResponse chatCompletions(RouteContext& context);  // POST /v1/chat/completions

}  // namespace relayden::AgentRoutes
