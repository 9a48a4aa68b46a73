#pragma once
// The one ordered route table. Rows are tried in order; the first whose method
// and path match takes the request. The rows that run the agent call the
// handlers of ChatCompletionRoutes.h, ResponsesRoutes.h and StoredResponseRoutes.h.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/HTTPStream.h"
#include "http/HTTPTypes.h"
#include "support/JSONValue.h"

namespace relayden {

class LocalAPIServer;
struct PreparedChatRequest;

enum class Route {
    preflight,
    service,
    health,
    models,
    model,
    inputTokens,
    compact,
    completions,
    chatCompletions,
    createResponse,
    listInputItems,
    cancelResponse,
    deleteResponse,
    retrieveResponse,
    notFound,
};

struct RouteContext {
    LocalAPIServer& server;
    HTTPRequest& request;  // a route lets its body go once the body is read
    const std::string& method;  // upper-cased
    const std::string& path;    // normalised
    std::optional<std::string> id;  // the model or response id of the rows that carry one
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct RouteMatch {
    Route route;
    std::optional<std::string> id;
    bool preparesBody = false;  // the row reads the request's body as JSON and works on it
};

// Method upper-cased and path normalised already.
RouteMatch matchRoute(std::string_view method, std::string_view path);
const char* routeName(Route route);
RoutedHTTPResponse dispatchRoute(const RouteMatch& match, RouteContext& context);

// Lets the request's body go once a route has read it: what the route built from it is all it needs.
void releaseBody(RouteContext& context);
// What a request builds from data other than its body (the conversation it continues, the
// agent's answer, the records a response leaves, a stored record read back) is charged to its
// memory account before it is built: as much per byte as a body and its preparation hold. It
// waits, or is refused, as a request is admitted (MemoryAccount::require). Nothing outside a
// request.
void reserveWork(std::size_t dataBytes);
// What reserveWork charges for `dataBytes`.
std::size_t workBytes(std::size_t dataBytes);
// Once the request is prepared, its share of the memory budget is what it still holds (the
// prepared request, and the body unless it was let go) and what its answer will build from
// `answerDataBytes` of its own input (reserveWork): the preparation's work is over.
void keepOnlyPrepared(RouteContext& context, const PreparedChatRequest& prepared, std::size_t answerDataBytes = 0);

// A whole JSON answer with status 200: encoded, CORS merged, the HEAD rule applied.
RoutedHTTPResponse jsonAnswer(const JSONValue& document, const std::string& method);

}  // namespace relayden
