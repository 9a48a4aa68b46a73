#include "server/LocalAPIServer.h"

#include "http/CORS.h"
#include "server/RouteTable.h"
#include "server/ServerPaths.h"
#include "support/Text.h"

namespace relayden {

LocalAPIServer::LocalAPIServer(SettingsProvider settingsProvider, std::shared_ptr<CursorSDKHarness> harness,
                               std::int64_t responseStateLimit, LocalAPIRequestObserver requestObserver,
                               HTTPListenerConfig listenerConfig)
    : settingsProvider_(std::move(settingsProvider)),
      harness_(std::move(harness)),
      responseSessions_(std::make_shared<LocalResponseSessionStore>(responseStateLimit)),
      requestObserver_(std::move(requestObserver)) {
    listener_ = std::make_unique<HTTPListener>([this](const HTTPRequest& request) { return route(request); },
                                               requestObserver_, listenerConfig);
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
    auto routed = routedResponse(request, method, path);
    if (auto* whole = std::get_if<HTTPResponse>(&routed)) {
        if (requestObserver_) {
            LocalAPIRequestEvent event;
            event.method = method;
            event.path = path;
            event.status = whole->status;
            event.durationMilliseconds = LocalAPI::elapsedMilliseconds(started);
            event.streaming = false;
            event.usage = LocalAPI::usage(*whole);
            event.finishedAt = std::chrono::system_clock::now();
            requestObserver_(event);
        }
    } else {
        std::get<HTTPStreamResponse>(routed).observation = StreamObservation{method, path, started};
    }
    return routed;
}

RoutedHTTPResponse LocalAPIServer::routedResponse(const HTTPRequest& request, const std::string& method,
                                                  const std::string& path) {
    try {
        RouteContext context{*this, request, method, path, std::nullopt};
        return dispatchRoute(matchRoute(method, path), context);
    } catch (...) {
        return readResponse(errorResponse(std::current_exception()), method);
    }
}

RoutedHTTPResponse readResponse(HTTPResponse response, const std::string& method) {
    if (method != "HEAD") return response;
    response.headers["Content-Length"] = std::to_string(response.body.size());
    response.body.clear();
    return response;
}

}  // namespace relayden
