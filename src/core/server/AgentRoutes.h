#pragma once
// Handlers of the route-table rows that need more than the local state. Each
// takes the request's context and returns the answer, or throws (the router
// turns any error into an error answer).
//
// Until a handler has its implementation in its own file, its placeholder in
// AgentRoutesPending.cpp answers; whoever implements one removes its placeholder.

#include "http/HTTPStream.h"
#include "server/RouteTable.h"

namespace relayden::AgentRoutes {

RoutedHTTPResponse inputTokens(RouteContext& context);      // POST /v1/responses/input_tokens
RoutedHTTPResponse compact(RouteContext& context);          // POST /v1/responses/compact
RoutedHTTPResponse completions(RouteContext& context);      // POST /v1/completions
RoutedHTTPResponse chatCompletions(RouteContext& context);  // POST /v1/chat/completions
RoutedHTTPResponse createResponse(RouteContext& context);   // POST /v1/responses

// Stored responses (context.id holds the response id); in StoredResponseRoutes.cpp.
RoutedHTTPResponse listInputItems(RouteContext& context);    // GET|HEAD /v1/responses/{id}/input_items
RoutedHTTPResponse cancelResponse(RouteContext& context);    // POST /v1/responses/{id}/cancel
RoutedHTTPResponse deleteResponse(RouteContext& context);    // DELETE /v1/responses/{id}
RoutedHTTPResponse retrieveResponse(RouteContext& context);  // GET|HEAD /v1/responses/{id}

}  // namespace relayden::AgentRoutes
