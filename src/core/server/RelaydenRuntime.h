#pragma once
// The process-wide objects of a running Relayden and their one start and stop:
// the local API server with its response store, the agent bridge with its
// warm-up, the agent session store and the memory of the tool calls handed out. The server program and the desktop
// application each own one:
//
//   RelaydenRuntime runtime({.settings = provider, .observer = observer});
//   std::uint16_t port = runtime.start(8787, 20);  // throws RelaydenError when no port works
//   ...
//   runtime.shutdown();  // returns within about options.shutdownDeadline
//
// shutdown(), callable from any thread but the server's own; the first call stops, later ones return at once:
//  1. stop accepting connections;
//  2. stop the bridge, which cuts the agent runs in flight (their streams end with an error
//     event), and forget the agent sessions;
//  3. give open connections until half the deadline to finish, then close them, which also
//     stops the preparation of requests still being prepared;
//  4. wait for the detached threads (producers, runs) until the deadline.
// It returns false when work was still going on at the deadline: then destroying the runtime
// waits for that work, and a process that must end now ends without destroying it.
// The destructor calls shutdown().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/CursorSDKHarness.h"
#include "agent/CursorSDKSessionStore.h"
#include "http/HTTPListener.h"
#include "model/SDKToolCallMemory.h"
#include "server/LocalAPIServer.h"
#include "server/LocalAPIUsage.h"

namespace relayden {

class CursorSDKBridgeServer;

class RelaydenRuntime {
public:
    struct Options {
        LocalAPIServer::SettingsProvider settings{};
        LocalAPIRequestObserver observer{};
        // The agent backend; nullptr runs the agent through the bridge.
        std::shared_ptr<CursorSDKHarness> harness{};
        // The bridge; nullptr: the process's own.
        std::shared_ptr<CursorSDKBridgeServer> bridge{};
        // How shutdown stops the bridge and cuts its runs; empty: the bridge's own shutdown.
        // Returns when the bridge is gone.
        std::function<void()> stopBridge{};
        std::int64_t responseStateLimit = LocalResponseSessionStore::defaultMaxEntries;
        HTTPListenerConfig listener{};
        // Start the bridge in the background as soon as the server listens.
        bool warmUpBridge = true;
        std::chrono::milliseconds shutdownDeadline{2000};
    };

    explicit RelaydenRuntime(Options options);
    ~RelaydenRuntime();
    RelaydenRuntime(const RelaydenRuntime&) = delete;
    RelaydenRuntime& operator=(const RelaydenRuntime&) = delete;

    // Listens on the first free port from the preferred one on (see HTTPListener). Already
    // listening on the preferred port (a restart for new settings), it stays as it is: the
    // answers in flight, streams included, finish with the settings they started with, and
    // requests from now on read the new ones.
    std::uint16_t start(std::uint16_t preferredPort, int fallbackLimit);
    bool shutdown();

    LocalAPIServer& server() { return *server_; }
    CursorSDKSessionStore& agentSessions() { return *sessions_; }
    SDKToolCallMemoryStore& toolCallMemory() { return *toolCallMemory_; }
    std::optional<std::uint16_t> port() const { return server_->port(); }

private:
    Options options_;
    std::shared_ptr<CursorSDKBridgeServer> bridge_;
    std::shared_ptr<CursorSDKSessionStore> sessions_ = std::make_shared<CursorSDKSessionStore>();
    std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory_ = std::make_shared<SDKToolCallMemoryStore>();
    std::unique_ptr<LocalAPIServer> server_;
    std::mutex shutdownLock_;
    bool stopped_ = false;
    bool stoppedInTime_ = false;
};

}  // namespace relayden
