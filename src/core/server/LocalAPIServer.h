#pragma once
// The local OpenAI-compatible HTTP server: the listener, the router and the
// state the routes share.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPListener.h"
#include "http/HTTPStream.h"
#include "model/RelaydenSettings.h"
#include "model/SDKToolCallMemory.h"
#include "server/LocalAPIUsage.h"
#include "server/LocalResponseSessionStore.h"

namespace relayden {

class LocalAPIServer {
public:
    // Callable from any thread; may block until the owner has produced the settings.
    using SettingsProvider = std::function<RelaydenSettings()>;

    // toolCallMemory: the owner's memory of the tool calls handed out; nullptr: the server keeps its own.
    LocalAPIServer(SettingsProvider settingsProvider, std::shared_ptr<CursorSDKHarness> harness,
                   std::int64_t responseStateLimit, LocalAPIRequestObserver requestObserver,
                   HTTPListenerConfig listenerConfig = {},
                   std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);
    ~LocalAPIServer();
    LocalAPIServer(const LocalAPIServer&) = delete;
    LocalAPIServer& operator=(const LocalAPIServer&) = delete;

    void start(std::uint16_t port);
    std::uint16_t start(std::uint16_t preferredPort, int fallbackLimit);
    void stop();
    std::optional<std::uint16_t> port() const { return listener_->port(); }
    HTTPListener& listener() { return *listener_; }

    // Never throws: every failure has become an answer. Reports whole answers to the observer.
    // The request's body may be let go once it has been read.
    RoutedHTTPResponse route(HTTPRequest& request);
    RoutedHTTPResponse route(HTTPRequest&& request) { return route(request); }
    // What the listener does with a request from its head: the rows that prepare a body refuse a
    // page of another origin without a key of its own before the body costs anything, and every
    // row sets what the request may take of the memory budget.
    HeadAnswer admitHead(const HTTPRequest& head) const;

    // Bytes the preparation of a body may hold at once besides the body itself, per byte of
    // the body (its JSON tree, the prompt and the incremental prompt, never all whole at once).
    static constexpr double preparationPerBodyByte = 2.0;
    // What a response holds beyond that, per byte of its body, once it has run: its prepared
    // request (the prompt and the input items) while the records it leaves (its context and its
    // input items) are written from its input (keepOnlyPrepared), five times the body in all.
    static constexpr double responseRecordsPerBodyByte = 2.0;

    RelaydenSettings settings() const { return settingsProvider_(); }
    const CursorSDKHarness& harness() const { return *harness_; }
    // Shared so that a stream producer may outlive the request that started it.
    const std::shared_ptr<LocalResponseSessionStore>& responseSessions() const { return responseSessions_; }
    // Shared for the same reason: a producer remembers the calls it emits.
    const std::shared_ptr<SDKToolCallMemoryStore>& toolCallMemory() const { return toolCallMemory_; }
    const LocalAPIRequestObserver& requestObserver() const { return requestObserver_; }

private:
    SettingsProvider settingsProvider_;
    std::shared_ptr<CursorSDKHarness> harness_;
    std::shared_ptr<LocalResponseSessionStore> responseSessions_;
    std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory_;
    LocalAPIRequestObserver requestObserver_;
    std::unique_ptr<HTTPListener> listener_;
};

struct RouteContext;

// A streamed answer of the event-stream kind whose end is reported with the usage
// its producer leaves in the box.
HTTPStreamResponse streamAnswer(const RouteContext& context, std::shared_ptr<FrameQueue> chunks,
                                std::shared_ptr<LocalAPIUsageBox> usage);

// The HEAD rule: a HEAD answer announces the length of the body a GET would carry and has none.
RoutedHTTPResponse readResponse(HTTPResponse response, const std::string& method);

}  // namespace relayden
