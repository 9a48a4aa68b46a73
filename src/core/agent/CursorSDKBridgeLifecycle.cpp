/*
 * Runs the bridge's warm-up on a detached thread ahead of the first request. Each warm-up gets its
 * own cancel flag, shared with its thread; a newer warm-up or cancelWarmUp sets the older flag, so
 * a thread that has not begun yet skips its endpoint call.
 */
#include "agent/CursorSDKBridgeLifecycle.h"

#include <thread>

#include "agent/CursorSDKBridgeServer.h"
#include "support/DetachedThreads.h"

namespace relayden {

CursorSDKBridgeLifecycle& CursorSDKBridgeLifecycle::shared() {
    // Allocated once and never deleted, so no destructor runs at program exit.
    static auto* instance = new CursorSDKBridgeLifecycle();
    return *instance;
}

void CursorSDKBridgeLifecycle::warmUp(std::shared_ptr<CursorSDKBridgeServer> bridge) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        if (warmUpCancelled_) warmUpCancelled_->store(true);
        warmUpCancelled_ = cancelled;
    }
    DetachedThreads::shared().start([bridge = std::move(bridge), cancelled] {
        // Checked only here: a cancel that comes later does not stop an endpoint call already
        // under way.
        if (cancelled->load()) return;
        try {
            bridge->endpoint();
        } catch (...) {
            // The first request meets the same condition and reports it.
        }
    });
}

void CursorSDKBridgeLifecycle::cancelWarmUp() {
    std::lock_guard lock(mutex_);
    if (warmUpCancelled_) warmUpCancelled_->store(true);
    // From here on hasWarmUp answers false until the next warmUp.
    warmUpCancelled_.reset();
}

bool CursorSDKBridgeLifecycle::hasWarmUp() const {
    std::lock_guard lock(mutex_);
    return warmUpCancelled_ != nullptr;
}

}  // namespace relayden
