#include "server/LocalAPIServer.h"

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
    listener_ = std::make_unique<HTTPListener>([this](const HTTPRequest& request) { return route(request); },
                                               openAIErrorAnswers(), listenerConfig);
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

RoutedHTTPResponse LocalAPIServer::route(const HTTPRequest& request) {
    auto started = std::chrono::steady_clock::now();
    std::string method = text::upper(request.method);
    std::string path = LocalAPI::normalizedAPIPath(request.path);
    auto match = matchRoute(method, path);
    // Only the work on a body can grow the heap by much, whatever the body's size (a small
    // one can ask for large copies of its schemas): the other rows do not pay for the look.
    std::optional<MemoryRelease::GrowthWatch> growth;
    if (match.preparesBody) growth.emplace();
    RoutedHTTPResponse routed;
    try {
        // The request's bounds, entered here and carried by a stream to the threads that deliver it.
        auto bounds = std::make_shared<OpenAICompatibility::RequestBounds>(request.clientGone);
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
    bool large = request.body.size() >= MemoryRelease::threshold;
    if (auto* stream = std::get_if<HTTPStreamResponse>(&routed)) {
        if (large || growth)
            stream->finished = [reported = std::move(stream->finished), growth, large] {
                if (reported) reported();
                if (large || growth->grown()) MemoryRelease::releaseWhenQuiet();
            };
    } else if (large || std::get<HTTPResponse>(routed).body.size() >= MemoryRelease::threshold ||
               (growth && growth->grown())) {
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
