// Warm-up ahead of the first request, and shut-down at quit.

#include <gtest/gtest.h>

#include <thread>

#include "agent/CursorSDKBridgeLifecycle.h"
#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// Polls launchCount every 5 ms with no deadline, because the warm-up's launch may still be under
// way when warmUp returns.
void waitForLaunches(CursorSDKBridgeServer& server, int count) {
    while (server.launchCount() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(CursorSDKBridgeLifecycle, WarmUpStartsTheBridgeAhead) {
    ScriptedBridge bridge;
    CursorSDKBridgeLifecycle lifecycle;
    EXPECT_FALSE(lifecycle.hasWarmUp());
    lifecycle.warmUp(bridge.server);
    lifecycle.warmUp(bridge.server);  // the first is cancelled, or shares the start
    EXPECT_TRUE(lifecycle.hasWarmUp());
    // Once the warm-up's launch is counted, endpoint() must reuse that bridge: the count stays at
    // 1 and a second call returns the same endpoint.
    waitForLaunches(*bridge.server, 1);
    auto endpoint = bridge.server->endpoint();
    EXPECT_EQ(bridge.server->launchCount(), 1);
    EXPECT_EQ(bridge.server->endpoint(), endpoint);
    // Cancelling after the bridge is already running only clears the pending warm-up, so hasWarmUp
    // reads false again.
    lifecycle.cancelWarmUp();
    EXPECT_FALSE(lifecycle.hasWarmUp());
}

TEST(CursorSDKBridgeLifecycle, AWarmUpThatCannotStartIsSilent) {
    TempDir dir;
    auto locations = bridgeLocations(dir.path());
    // The resources folder does not exist, so no bridge script can be found and the warm-up has
    // nothing to launch.
    locations.resourcesDir = dir.path() / "nothing";
    auto server = std::make_shared<CursorSDKBridgeServer>(shortBridgeConfig(), locations);
    CursorSDKBridgeLifecycle lifecycle;
    // warmUp must swallow the start failure: nothing is thrown here.
    lifecycle.warmUp(server);
    // The first request meets the same condition and reports it.
    EXPECT_THROW(server->endpoint(), RelaydenError);
    // Neither the failed warm-up nor the failed endpoint call counts as a launch.
    EXPECT_EQ(server->launchCount(), 0);
}

TEST(CursorSDKBridgeLifecycle, ShutdownWithoutWarmUpDoesNotFail) {
    // The shared server has never been started here, so shutting it down must neither throw nor
    // leave a child process recorded.
    EXPECT_NO_THROW(LocalCursorSDKHarness::shutdownBridge());
    EXPECT_FALSE(CursorSDKBridgeServer::shared()->childProcessID().has_value());
}

}  // namespace
