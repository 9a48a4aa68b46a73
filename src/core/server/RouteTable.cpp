/*
 * Holds the ordered route table and the helpers that dispatch to it and charge request memory.
 * matchRoute walks kRows in order; the first row whose method and path both match gives the route,
 * an optional id and whether the row prepares a body. dispatchRoute looks that row up again by
 * route, stores the id in the context and checks the cross-origin key before calling the handler.
 * workBytes, reserveWork and keepOnlyPrepared size a request's memory account from data bytes, the
 * prepared request and the body's capacity. The small handlers here answer the preflight, service,
 * health and model-list routes directly.
 */
#include "server/RouteTable.h"

#include "http/CORS.h"
#include "http/MemoryBudget.h"
#include "model/ComposerModels.h"
#include "model/PreparedChatRequest.h"
#include "model/RelaydenError.h"
#include "openai/ModelList.h"
#include "server/ChatCompletionRoutes.h"
#include "server/CrossOriginAccess.h"
#include "server/LocalAPIServer.h"
#include "server/ResponsePaths.h"
#include "server/ResponsesRoutes.h"
#include "server/ServerPaths.h"
#include "server/StoredResponseRoutes.h"
#include "tools/RequestBounds.h"

namespace relayden {

namespace {

using PathRule = std::optional<std::string> (*)(std::string_view path);  // nullopt: no match; a value: the id or ""
using Handler = RoutedHTTPResponse (*)(RouteContext&);

// The method groups a row can accept; each maps to one or two upper-cased HTTP methods in
// methodMatches.
enum class Methods { options, getOrHead, post, del };

struct Row {
    Route route;
    Methods methods;
    PathRule path;  // nullptr: any path
    Handler handler;
    // Rows that prepare a body (to run the agent, or to count it) refuse a page of another
    // origin without a key of its own from the request's head, before its body costs anything.
    bool preparesBody = false;
};
constexpr bool kPreparesBody = true;

// The template parameter is the address of one of the constant path arrays below. An exact match
// returns the empty string, meaning the row carries no id.
template <const char* P>
std::optional<std::string> exactly(std::string_view path) {
    if (path == P) return std::string();
    return std::nullopt;
}

// Both "/" and "/v1" serve the service object. Paths are normalised before matching, so a trailing
// slash has already been stripped.
std::optional<std::string> rootOrV1(std::string_view path) {
    if (path == "/" || path == "/v1") return std::string();
    return std::nullopt;
}

constexpr char kHealth[] = "/health", kModels[] = "/v1/models", kInputTokens[] = "/v1/responses/input_tokens",
               kCompact[] = "/v1/responses/compact", kCompletions[] = "/v1/completions",
               kChat[] = "/v1/chat/completions", kResponses[] = "/v1/responses";

// Answers any OPTIONS request with 204, the CORS headers and an empty body.
RoutedHTTPResponse preflight(RouteContext&) { return HTTPResponse{204, corsHeaders(), ""}; }

// A page of another origin gets the reduced objects described in ServerPaths.h.
LocalAPI::Audience audience(const RouteContext& c) {
    return LocalAPI::fromForeignPage(c.request) ? LocalAPI::Audience::foreignPage : LocalAPI::Audience::owner;
}

RoutedHTTPResponse service(RouteContext& c) {
    auto settings = c.server.settings();
    return jsonAnswer(LocalAPI::serviceObject(settings, c.server.responseSessions()->stats(), audience(c)), c.method);
}

RoutedHTTPResponse health(RouteContext& c) {
    auto settings = c.server.settings();
    return jsonAnswer(LocalAPI::healthObject(settings, c.server.responseSessions()->stats(),
                                             c.server.harness().isAvailable(), audience(c)),
                      c.method);
}

RoutedHTTPResponse models(RouteContext& c) {
    // The catalogue is fixed: write its list once.
    static const HTTPResponse list = withCORS(HTTPResponse::json(OpenAICompatibility::modelList(), 200));
    return readResponse(list, c.method);
}

RoutedHTTPResponse model(RouteContext& c) {
    // An id that no catalogue model has becomes a not-found error.
    auto found = ComposerModels::model(*c.id);
    if (!found) throw RelaydenError::notFound();
    return jsonAnswer(OpenAICompatibility::modelObject(*found), c.method);
}

// The table, in the order the rows are tried.
const Row kRows[] = {
    {Route::preflight, Methods::options, nullptr, preflight},
    {Route::service, Methods::getOrHead, rootOrV1, service},
    {Route::health, Methods::getOrHead, exactly<kHealth>, health},
    {Route::models, Methods::getOrHead, exactly<kModels>, models},
    {Route::model, Methods::getOrHead, LocalAPI::modelID, model},
    {Route::inputTokens, Methods::post, exactly<kInputTokens>, AgentRoutes::inputTokens, kPreparesBody},
    {Route::compact, Methods::post, exactly<kCompact>, AgentRoutes::compact, kPreparesBody},
    {Route::completions, Methods::post, exactly<kCompletions>, AgentRoutes::completions, kPreparesBody},
    {Route::chatCompletions, Methods::post, exactly<kChat>, AgentRoutes::chatCompletions, kPreparesBody},
    {Route::createResponse, Methods::post, exactly<kResponses>, AgentRoutes::createResponse, kPreparesBody},
    {Route::listInputItems, Methods::getOrHead, LocalAPI::responseInputItemsID, AgentRoutes::listInputItems},
    {Route::cancelResponse, Methods::post, LocalAPI::responseCancelID, AgentRoutes::cancelResponse},
    {Route::deleteResponse, Methods::del, LocalAPI::responseID, AgentRoutes::deleteResponse},
    {Route::retrieveResponse, Methods::getOrHead, LocalAPI::responseID, AgentRoutes::retrieveResponse},
};

// The return after the switch covers a value outside the enum, which matches no method.
bool methodMatches(Methods methods, std::string_view method) {
    switch (methods) {
        case Methods::options: return method == "OPTIONS";
        case Methods::getOrHead: return method == "GET" || method == "HEAD";
        case Methods::post: return method == "POST";
        case Methods::del: return method == "DELETE";
    }
    return false;
}

// A linear search over the table. Route::notFound has no row, so it yields nullptr, which
// dispatchRoute turns into not-found.
const Row* rowFor(Route route) {
    for (const auto& row : kRows)
        if (row.route == route) return &row;
    return nullptr;
}

}  // namespace

RouteMatch matchRoute(std::string_view method, std::string_view path) {
    for (const auto& row : kRows) {
        if (!methodMatches(row.methods, method)) continue;
        // A row without a path rule matches any path for its method.
        if (!row.path) return {row.route, std::nullopt, row.preparesBody};
        auto id = row.path(path);
        if (!id) continue;
        // The empty string from a path rule means "matched, no id", so the match carries nullopt
        // rather than "".
        if (id->empty()) return {row.route, std::nullopt, row.preparesBody};
        return {row.route, std::move(id), row.preparesBody};
    }
    // No row matched, so preparesBody keeps its default of false.
    return {Route::notFound, std::nullopt};
}

// The trailing return covers values outside the enum.
const char* routeName(Route route) {
    switch (route) {
        case Route::preflight: return "preflight";
        case Route::service: return "service";
        case Route::health: return "health";
        case Route::models: return "models";
        case Route::model: return "model";
        case Route::inputTokens: return "inputTokens";
        case Route::compact: return "compact";
        case Route::completions: return "completions";
        case Route::chatCompletions: return "chatCompletions";
        case Route::createResponse: return "createResponse";
        case Route::listInputItems: return "listInputItems";
        case Route::cancelResponse: return "cancelResponse";
        case Route::deleteResponse: return "deleteResponse";
        case Route::retrieveResponse: return "retrieveResponse";
        case Route::notFound: return "notFound";
    }
    return "notFound";
}

// The cross-origin check runs before the handler, so a refused request never has its body parsed.
RoutedHTTPResponse dispatchRoute(const RouteMatch& match, RouteContext& context) {
    const Row* row = rowFor(match.route);
    if (!row) throw RelaydenError::notFound();
    context.id = match.id;
    if (row->preparesBody) LocalAPI::requireOwnKeyForCrossOrigin(context.request);
    return row->handler(context);
}

// Swapping with an empty string releases the buffer's capacity, which clear() would keep.
// keepOnlyPrepared counts capacity, not size.
void releaseBody(RouteContext& context) { std::string().swap(context.request.body); }

// Building from data holds at most the data read or copied once and the work on it.
std::size_t workBytes(std::size_t dataBytes) {
    // The factor charges the data once plus its preparation. With a factor of f, 1000 bytes charge
    // 1000 × (1 + f), truncated to a whole byte.
    return static_cast<std::size_t>(static_cast<double>(dataBytes) * (1 + LocalAPIServer::preparationPerBodyByte));
}

void reserveWork(std::size_t dataBytes) {
    // Outside a request no memory account is entered, and nothing is charged.
    if (auto* memory = OpenAICompatibility::RequestBounds::enteredMemory()) memory->reserve(workBytes(dataBytes));
}

void keepOnlyPrepared(RouteContext& context, const PreparedChatRequest& prepared, std::size_t answerDataBytes) {
    auto* bounds = OpenAICompatibility::RequestBounds::entered();
    // This does nothing without entered bounds or without a memory account.
    if (!bounds || !bounds->memory()) return;
    // Only the body's capacity is counted, so a body already released by releaseBody adds nothing.
    const std::size_t kept = MemoryBudget::requestFloorBytes + context.request.body.capacity() + heldBytes(prepared) +
                             workBytes(answerDataBytes);
    // Each a no-op on the side it does not apply to; the copies' grant goes either way.
    bounds->memory()->require(kept);
    bounds->shrinkMemoryTo(kept);
}

// The document is encoded, CORS headers are merged, and readResponse applies the HEAD rule for the
// method.
RoutedHTTPResponse jsonAnswer(const JSONValue& document, const std::string& method) {
    return readResponse(withCORS(HTTPResponse::json(document, 200)), method);
}

}  // namespace relayden
