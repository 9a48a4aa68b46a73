#pragma once
// Stable agent ids per client conversation (session key), the 512 most
// recently used kept; and the warm-up and shut-down of the bridge.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/RelaydenSettings.h"

namespace relayden {

class CursorSDKBridgeServer;

class CursorSDKSessionStore {
public:
    explicit CursorSDKSessionStore(std::size_t maxEntries = 512) : maxEntries_(maxEntries) {}

    // The agent id of a session key; a new one for an absent or empty key (not stored).
    std::string agentID(const std::optional<std::string>& sessionKey);
    std::size_t size() const;
    bool contains(const std::string& sessionKey) const;

    // "agent-" and a fresh lower-case UUID.
    static std::string newAgentID();

private:
    void touch(const std::string& sessionKey);
    void evictIfNeeded();

    const std::size_t maxEntries_;
    mutable std::mutex mutex_;
    std::list<std::string> sessionOrder_;  // least recently used first
    struct Entry {
        std::string agentID;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Entry> agents_;
};

// Starts the bridge ahead of the first request and stops it at quit.
class CursorSDKBridgeLifecycle {
public:
    static CursorSDKBridgeLifecycle& shared();

    // Cancels an earlier warm-up that has not reached the bridge yet, then asks
    // the bridge for its endpoint on a thread of its own; errors are dropped.
    void warmUp(std::shared_ptr<CursorSDKBridgeServer> bridge, const RelaydenSettings& settings);
    // Cancels the recorded warm-up and forgets it.
    void cancelWarmUp();
    bool hasWarmUp() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<std::atomic<bool>> warmUpCancelled_;
};

}  // namespace relayden
