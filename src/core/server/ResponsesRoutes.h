#pragma once
// The Responses routes that run or measure a request. Each takes the request's context and
// returns the answer, or throws (the router turns any error into an error answer).

#include "http/HTTPStream.h"
#include "server/RouteTable.h"

namespace relayden::AgentRoutes {

RoutedHTTPResponse inputTokens(RouteContext& context);     // POST /v1/responses/input_tokens
RoutedHTTPResponse compact(RouteContext& context);         // POST /v1/responses/compact
RoutedHTTPResponse createResponse(RouteContext& context);  // POST /v1/responses

}  // namespace relayden::AgentRoutes
