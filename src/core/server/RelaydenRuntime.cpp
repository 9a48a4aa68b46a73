/*
 * Builds the server around a harness and bridge taken from the options, starts listening, and
 * stops everything once under a lock, timing every wait from one start so the stop fits in the
 * deadline.
 */
#include "server/RelaydenRuntime.h"

#include "agent/CursorSDKBridgeLifecycle.h"
#include "agent/CursorSDKBridgeServer.h"
#include "agent/LocalCursorSDKHarness.h"
#include "support/DetachedThreads.h"

namespace relayden {

RelaydenRuntime::RelaydenRuntime(Options options)
    : options_(std::move(options)),
      bridge_(options_.bridge ? options_.bridge : CursorSDKBridgeServer::shared()) {
    // The default harness runs agents through the chosen bridge and shares this runtime's session
    // store, which its default initializer has already built.
    auto harness = options_.harness ? options_.harness : std::make_shared<LocalCursorSDKHarness>(bridge_, sessions_);
    server_ = std::make_unique<LocalAPIServer>(options_.settings, std::move(harness), options_.responseStateLimit,
                                               options_.observer, options_.listener, toolCallMemory_);
}

RelaydenRuntime::~RelaydenRuntime() { shutdown(); }

std::uint16_t RelaydenRuntime::start(std::uint16_t preferredPort, int fallbackLimit) {
    // Binding again would close every open connection, and cut its answer short.
    if (auto listening = server_->port(); listening && *listening == preferredPort) return *listening;
    std::uint16_t port = server_->start(preferredPort, fallbackLimit);
    // Skipped when a harness was injected, since only the default harness runs through bridge_.
    if (options_.warmUpBridge && !options_.harness) CursorSDKBridgeLifecycle::shared().warmUp(bridge_);
    return port;
}

bool RelaydenRuntime::shutdown() {
    std::lock_guard guard(shutdownLock_);
    if (stopped_) return stoppedInTime_;
    stopped_ = true;
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + options_.shutdownDeadline;
    HTTPListener& listener = server_->listener();
    listener.stopAccepting();
    // Cutting the runs ends their streams with an error event; the writers send it and finish.
    if (options_.stopBridge) {
        options_.stopBridge();
    } else {
        CursorSDKBridgeLifecycle::shared().cancelWarmUp();
        bridge_->shutdown(deadline);
    }
    sessions_->clear();
    // The first wait also counts from the same start, so the remaining half of the deadline is
    // left for the close and the threads.
    if (!listener.waitUntilIdle(started + options_.shutdownDeadline / 2)) listener.closeConnections();
    bool idle = listener.waitUntilIdle(deadline);
    // True only when the threads and the listener both finished in time; later calls return this
    // stored value.
    stoppedInTime_ = DetachedThreads::shared().waitUntilNoneRun(deadline) && idle;
    return stoppedInTime_;
}

}  // namespace relayden
