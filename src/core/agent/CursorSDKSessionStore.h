#pragma once
// Stable agent ids per client conversation (session key), the 512 most
// recently used kept.

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace relayden {

class CursorSDKSessionStore {
public:
    explicit CursorSDKSessionStore(std::size_t maxEntries = 512) : maxEntries_(maxEntries) {}

    // The agent id of a session key; a new one for an absent or empty key (not stored).
    // Keys are kept as boundedKey gives them.
    std::string agentID(const std::optional<std::string>& sessionKey);
    std::size_t size() const;
    bool contains(const std::string& sessionKey) const;
    // Forgets every session (their agents went with the bridge).
    void clear();

    // "agent-" and a fresh lower-case UUID.
    static std::string newAgentID();

    // A session key as it is kept and sent to the bridge: a client's key of any length costs
    // the same. Keys up to maxKeyBytes are themselves; a longer one is "sha256:" and its
    // digest in hexadecimal.
    static constexpr std::size_t maxKeyBytes = 256;
    static std::string boundedKey(std::string_view sessionKey);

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

}  // namespace relayden
