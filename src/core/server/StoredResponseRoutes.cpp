#include "server/StoredResponseRoutes.h"

// The rows that read, page, cancel and delete stored responses.

#include "http/CORS.h"
#include "model/RelaydenError.h"
#include "model/RelaydenSettings.h"
#include "server/LocalAPIServer.h"
#include "server/ResponsePaths.h"

namespace relayden::AgentRoutes {

RoutedHTTPResponse listInputItems(RouteContext& c) {
    auto stored = c.server.responseSessions()->responseInputItemsData(*c.id);
    if (!stored) throw RelaydenError::notFound();
    auto page = LocalAPI::paginatedInputItemsData(*stored, c.request.query);
    return readResponse(withCORS(HTTPResponse::data(std::move(page), 200, kJSONContentType)), c.method);
}

RoutedHTTPResponse cancelResponse(RouteContext& c) {
    if (!c.server.responseSessions()->knowsResponse(*c.id)) throw RelaydenError::notFound();
    throw RelaydenError::badRequest(std::string("Only background responses can be cancelled. ") +
                                    RelaydenBrand::displayName + " runs local responses synchronously.");
}

RoutedHTTPResponse deleteResponse(RouteContext& c) {
    if (!c.server.responseSessions()->deleteResponse(*c.id)) throw RelaydenError::notFound();
    JSONObject deleted;
    deleted.append("id", *c.id);
    deleted.append("object", "response");
    deleted.append("deleted", true);
    return jsonAnswer(deleted, c.method);
}

RoutedHTTPResponse retrieveResponse(RouteContext& c) {
    auto stored = c.server.responseSessions()->responseData(*c.id);
    if (!stored) throw RelaydenError::notFound();
    return readResponse(withCORS(HTTPResponse::data(std::move(*stored), 200, kJSONContentType)), c.method);
}

}  // namespace relayden::AgentRoutes
