#include "app/model/SystemServices.h"

#include <algorithm>

#include "agent/LocalCursorSDKHarness.h"

namespace relayden {

CursorSDKOutput HarnessConnectivityCheck::run(const RelaydenSettings& settings, std::chrono::nanoseconds timeout) {
    return check_.run(settings, static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count())));
}

void SharedBridgeLifecycle::warmUp(const RelaydenSettings& settings) { LocalCursorSDKHarness::warmUpBridge(settings); }

void SharedBridgeLifecycle::shutdown() { LocalCursorSDKHarness::shutdownBridge(); }

}  // namespace relayden
