#pragma once
// The Responses routes that run or measure a request. Each takes the request's context and
// returns the answer, or throws (the router turns any error into an error answer).

#include "http/HTTPStream.h"
#include "server/RouteTable.h"

#include <cstddef>

namespace relayden::AgentRoutes {

// What the conversation a continuation carries (the earlier context and this request's body)
// may hold: several times what any model's context window takes.
inline constexpr std::size_t continuedContextLimit = std::size_t{8} << 20;

RoutedHTTPResponse inputTokens(RouteContext& context);     // POST /v1/responses/input_tokens
RoutedHTTPResponse compact(RouteContext& context);         // POST /v1/responses/compact
RoutedHTTPResponse createResponse(RouteContext& context);  // POST /v1/responses

}  // namespace relayden::AgentRoutes
