#pragma once
// The stored-response routes; context.id holds the response id. Each takes the request's context and
// returns the answer, or throws (the router turns any error into an error answer).

#include <string>

#include "http/HTTPStream.h"
#include "model/RelaydenError.h"
#include "server/RouteTable.h"

namespace relayden::AgentRoutes {

// The 404 for a response id the store does not hold: the store forgets, and says so.
RelaydenError responseNotStored(const std::string& id);

RoutedHTTPResponse listInputItems(RouteContext& context);    // GET|HEAD /v1/responses/{id}/input_items
RoutedHTTPResponse cancelResponse(RouteContext& context);    // POST /v1/responses/{id}/cancel
RoutedHTTPResponse deleteResponse(RouteContext& context);    // DELETE /v1/responses/{id}
RoutedHTTPResponse retrieveResponse(RouteContext& context);  // GET|HEAD /v1/responses/{id}

}  // namespace relayden::AgentRoutes
