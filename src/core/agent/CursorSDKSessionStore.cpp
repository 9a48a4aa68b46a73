/*
 * Maps client session keys to stable agent ids under one mutex. A list keeps keys from least to
 * most recently used, and each map entry holds the iterator of its own list node. A lookup moves
 * its key to the back, and an insert beyond maxEntries_ drops keys from the front. Every key is
 * first passed through boundedKey, so storage and lookups use the same form.
 */
#include "agent/CursorSDKSessionStore.h"

#include "support/Digest.h"
#include "support/Ids.h"

namespace relayden {

std::string CursorSDKSessionStore::newAgentID() { return "agent-" + ids::uuidLower(); }

std::string CursorSDKSessionStore::boundedKey(std::string_view sessionKey) {
    if (sessionKey.size() <= maxKeyBytes) return std::string(sessionKey);
    return "sha256:" + digest::sha256Hex(sessionKey);
}

std::string CursorSDKSessionStore::agentID(const std::optional<std::string>& sessionKey) {
    // An absent or empty key gets a fresh id on every call and leaves the store untouched, so such
    // requests never share an agent.
    if (!sessionKey || sessionKey->empty()) return newAgentID();
    std::string key = boundedKey(*sessionKey);
    std::lock_guard lock(mutex_);
    if (auto found = agents_.find(key); found != agents_.end()) {
        touch(key);
        return found->second.agentID;
    }
    std::string id = newAgentID();
    // The key is pushed first so the entry can hold its own node's iterator; std::list iterators
    // stay valid across splices and the erasure of other nodes.
    sessionOrder_.push_back(key);
    agents_.emplace(std::move(key), Entry{id, std::prev(sessionOrder_.end())});
    evictIfNeeded();
    return id;
}

// Callers must already hold mutex_. The splice moves the node to the back without invalidating
// entry.position.
void CursorSDKSessionStore::touch(const std::string& sessionKey) {
    auto& entry = agents_.at(sessionKey);
    sessionOrder_.splice(sessionOrder_.end(), sessionOrder_, entry.position);
}

void CursorSDKSessionStore::evictIfNeeded() {
    // With the default 512, inserting the 513th key erases the front key, which is the least
    // recently used one.
    while (sessionOrder_.size() > maxEntries_) {
        agents_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
}

std::size_t CursorSDKSessionStore::size() const {
    std::lock_guard lock(mutex_);
    return agents_.size();
}

bool CursorSDKSessionStore::contains(const std::string& sessionKey) const {
    std::lock_guard lock(mutex_);
    return agents_.count(boundedKey(sessionKey)) > 0;
}

void CursorSDKSessionStore::clear() {
    std::lock_guard lock(mutex_);
    agents_.clear();
    sessionOrder_.clear();
}

}  // namespace relayden
