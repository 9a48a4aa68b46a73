#include "server/LocalAPIServer.h"

#include "server/CrossOriginAccess.h"
#include "server/ErrorAnswers.h"
#include "server/RouteTable.h"
#include "server/ServerPaths.h"
#include "support/MemoryRelease.h"
#include "support/Text.h"
#include "tools/RequestBounds.h"

namespace relayden {

LocalAPIServer::LocalAPIServer(SettingsProvider settingsProvider, std::shared_ptr<CursorSDKHarness> harness,
                               std::int64_t responseStateLimit, LocalAPIRequestObserver requestObserver,
                               HTTPListenerConfig listenerConfig,
                               std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory)
    : settingsProvider_(std::move(settingsProvider)),
      harness_(std::move(harness)),
      responseSessions_(std::make_shared<LocalResponseSessionStore>(responseStateLimit)),
      toolCallMemory_(toolCallMemory ? std::move(toolCallMemory) : std::make_shared<SDKToolCallMemoryStore>()),
      requestObserver_(std::move(requestObserver)) {
    // The store's records have a share of the budget that requests never take, so that stored
    // responses cannot keep requests out.
    listenerConfig.memory.kept = LocalResponseSessionStore::defaultMaxBytes;
    listener_ = std::make_unique<HTTPListener>([this](HTTPRequest& request) { return route(request); },
                                               openAIErrorAnswers(), listenerConfig,
                                               [this](const HTTPRequest& head) { return admitHead(head); });
    const auto& memory = listener_->memory();
    responseSessions_->chargeTo(memory->open(MemoryShare::kept));
    // What the store keeps beyond its share gives way to requests that need the memory.
    memory->setReclaim([store = std::weak_ptr(responseSessions_)] {
        if (auto held = store.lock()) held->giveBackBeyondBound();
    });
}

LocalAPIServer::~LocalAPIServer() {
    // The connection threads route through this object: let them end first.
    listener_->stop();
    listener_->waitUntilIdle();
}

void LocalAPIServer::start(std::uint16_t port) { listener_->start(port); }

std::uint16_t LocalAPIServer::start(std::uint16_t preferredPort, int fallbackLimit) {
    return listener_->start(preferredPort, fallbackLimit);
}

void LocalAPIServer::stop() { listener_->stop(); }

HeadAnswer LocalAPIServer::admitHead(const HTTPRequest& head) const {
    auto started = std::chrono::steady_clock::now();
    std::string method = text::upper(head.method);
    std::string path = LocalAPI::normalizedAPIPath(head.path);
    auto match = matchRoute(method, path);
    HeadAnswer answer;
    // Whatever token it sends, a page of another origin gets the small bounds.
    answer.share = LocalAPI::fromForeignPage(head) ? MemoryShare::foreign : MemoryShare::owner;
    // Only the work on a body can take long; every other row answers at once.
    answer.waits = match.preparesBody;
    if (!match.preparesBody) return answer;
    answer.workPerBodyByte = preparationPerBodyByte;
    if (match.route == Route::createResponse) answer.workPerBodyByte += responseRecordsPerBodyByte;
    try {
        LocalAPI::requireOwnKeyForCrossOrigin(head);
    } catch (...) {
        answer.refusal = std::get<HTTPResponse>(readResponse(errorResponse(std::current_exception()), method));
        if (requestObserver_)
            requestObserver_(LocalAPI::requestEvent(method, path, answer.refusal->status, started, false, std::nullopt));
    }
    return answer;
}

RoutedHTTPResponse LocalAPIServer::route(HTTPRequest& request) {
    auto started = std::chrono::steady_clock::now();
    std::string method = text::upper(request.method);
    std::string path = LocalAPI::normalizedAPIPath(request.path);
    auto match = matchRoute(method, path);
    // Large for this server's budget: freed heap is worth giving back after it.
    const std::size_t largeBytes = listener_->memory()->largeBytes();
    // Read now: a route may let the body go once it has read it.
    const bool large = request.body.size() >= largeBytes;
    // Only the work on a body can grow the heap by much, whatever the body's size (a small
    // one can ask for large copies of its schemas): the other rows do not pay for the look.
    std::optional<MemoryRelease::GrowthWatch> growth;
    if (match.preparesBody) growth.emplace(largeBytes);
    RoutedHTTPResponse routed;
    try {
        // The request's bounds, entered here and carried by a stream to the threads that deliver it.
        auto bounds = std::make_shared<OpenAICompatibility::RequestBounds>(request.clientGone, request.memory);
        OpenAICompatibility::RequestBounds::Scope bounded(bounds.get());
        RouteContext context{*this, request, method, path, std::nullopt, started};
        routed = dispatchRoute(match, context);
    } catch (...) {
        routed = readResponse(errorResponse(std::current_exception()), method);
    }
    // Streams report themselves when they end.
    if (auto* whole = std::get_if<HTTPResponse>(&routed); whole && requestObserver_)
        requestObserver_(LocalAPI::requestEvent(method, path, whole->status, started, false, LocalAPI::usage(*whole)));
    // What a request's work freed goes back to the system once the server is quiet, when a large
    // body or answer came through or the process grew by much while the answer was made.
    if (auto* stream = std::get_if<HTTPStreamResponse>(&routed)) {
        if (large || growth)
            stream->finished = [reported = std::move(stream->finished), growth, large] {
                if (reported) reported();
                if (large || growth->grown()) MemoryRelease::releaseWhenQuiet();
            };
    } else if (large || std::get<HTTPResponse>(routed).body.size() >= largeBytes || (growth && growth->grown())) {
        MemoryRelease::releaseWhenQuiet();
    }
    return routed;
}

HTTPStreamResponse streamAnswer(const RouteContext& context, std::shared_ptr<FrameQueue> chunks,
                                std::shared_ptr<LocalAPIUsageBox> usage) {
    auto response = HTTPStreamResponse::eventStream(std::move(chunks));
    if (const auto& observer = context.server.requestObserver()) {
        response.finished = [observer, method = context.method, path = context.path, started = context.started,
                             status = response.status, usage = std::move(usage)] {
            observer(LocalAPI::requestEvent(method, path, status, started, true,
                                            usage ? usage->value() : std::nullopt));
        };
    }
    return response;
}

RoutedHTTPResponse readResponse(HTTPResponse response, const std::string& method) {
    if (method != "HEAD") return response;
    response.headers["Content-Length"] = std::to_string(response.body.size());
    response.body.clear();
    return response;
}

}  // namespace relayden
