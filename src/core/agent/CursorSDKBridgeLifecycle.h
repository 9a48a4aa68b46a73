#pragma once
// The warm-up of the bridge ahead of the first request.

#include <atomic>
#include <memory>
#include <mutex>

namespace relayden {

class CursorSDKBridgeServer;

// Starts the bridge ahead of the first request and stops it at quit.
class CursorSDKBridgeLifecycle {
public:
    static CursorSDKBridgeLifecycle& shared();

    // Cancels an earlier warm-up that has not reached the bridge yet, then asks
    // the bridge for its endpoint on a thread of its own; errors are dropped.
    void warmUp(std::shared_ptr<CursorSDKBridgeServer> bridge);
    // Cancels the recorded warm-up and forgets it.
    void cancelWarmUp();
    bool hasWarmUp() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<std::atomic<bool>> warmUpCancelled_;
};

}  // namespace relayden
