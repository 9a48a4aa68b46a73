/*
 * Serves the stored-response routes. Each route looks up the id from the route context in the
 * server's response session store, then either answers from the stored record or throws the
 * not-stored 404. The two read routes, input-item listing and retrieval, take the store's reading
 * handle, fetch the record and charge its size to the work budget before building the answer.
 * Delete removes the entry and echoes a deletion object. Cancel checks only that the id is known,
 * then refuses.
 */
#include "server/StoredResponseRoutes.h"

// The rows that read, page, cancel and delete stored responses.

#include "http/CORS.h"
#include "http/MemoryBudget.h"
#include "model/RelaydenError.h"
#include "model/RelaydenSettings.h"
#include "server/LocalAPIServer.h"
#include "server/ResponsePaths.h"

namespace relayden::AgentRoutes {

namespace {

// A small record's answer is not worth a turn of the budget's lock, nor a wait; a larger one is
// charged before its answer is built from it.
void reserveForRecord(const std::string& record) {
    // workBytes turns the record's size into the cost that is compared with the per-request floor.
    // Only above that floor does reserveWork charge the record's size, and that charge can throw
    // as a route does.
    if (workBytes(record.size()) > MemoryBudget::requestFloorBytes) reserveWork(record.size());
}

}  // namespace

RelaydenError responseNotStored(const std::string& id) {
    return RelaydenError::notFound("Response " + id + " is not stored here: it was deleted, or " +
                                   RelaydenBrand::displayName +
                                   " no longer holds it (responses live in memory only, and the least recently used "
                                   "give way to newer ones), or it never existed.");
}

RoutedHTTPResponse listInputItems(RouteContext& c) {
    auto& store = *c.server.responseSessions();
    // Kept in a named local, so it lasts until the answer is built rather than only to the end of
    // this statement.
    const auto reading = store.reading(*c.id);
    auto stored = store.responseInputItemsData(*c.id);
    if (!stored) throw responseNotStored(*c.id);
    reserveForRecord(*stored);
    // The request's query picks which page of the stored input items is returned.
    auto page = LocalAPI::paginatedInputItemsData(*stored, c.request.query);
    // The method goes to readResponse because the route answers both GET and HEAD.
    return readResponse(withCORS(HTTPResponse::data(std::move(page), 200, kJSONContentType)), c.method);
}

RoutedHTTPResponse cancelResponse(RouteContext& c) {
    // An unknown id gets the same 404 as the reads, and a known one gets the 400 below, so the two
    // cases stay distinct.
    if (!c.server.responseSessions()->knowsResponse(*c.id)) throw responseNotStored(*c.id);
    throw RelaydenError::badRequest(std::string("Only background responses can be cancelled. ") +
                                    RelaydenBrand::displayName + " runs local responses synchronously.");
}

RoutedHTTPResponse deleteResponse(RouteContext& c) {
    // deleteResponse returns false for an id the store does not hold, which becomes the same 404
    // the reads give.
    if (!c.server.responseSessions()->deleteResponse(*c.id)) throw responseNotStored(*c.id);
    JSONObject deleted;
    deleted.append("id", *c.id);
    deleted.append("object", "response");
    deleted.append("deleted", true);
    return jsonAnswer(deleted, c.method);
}

RoutedHTTPResponse retrieveResponse(RouteContext& c) {
    auto& store = *c.server.responseSessions();
    const auto reading = store.reading(*c.id);
    auto stored = store.responseData(*c.id);
    if (!stored) throw responseNotStored(*c.id);
    reserveForRecord(*stored);
    return readResponse(withCORS(HTTPResponse::data(*stored, 200, kJSONContentType)), c.method);
}

}  // namespace relayden::AgentRoutes
