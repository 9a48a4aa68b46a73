#include "agent/CursorSDKSessionStore.h"

#include "support/Ids.h"

namespace relayden {

std::string CursorSDKSessionStore::newAgentID() { return "agent-" + ids::uuidLower(); }

std::string CursorSDKSessionStore::agentID(const std::optional<std::string>& sessionKey) {
    if (!sessionKey || sessionKey->empty()) return newAgentID();
    std::lock_guard lock(mutex_);
    if (auto found = agents_.find(*sessionKey); found != agents_.end()) {
        touch(*sessionKey);
        return found->second.agentID;
    }
    std::string id = newAgentID();
    sessionOrder_.push_back(*sessionKey);
    agents_.emplace(*sessionKey, Entry{id, std::prev(sessionOrder_.end())});
    evictIfNeeded();
    return id;
}

void CursorSDKSessionStore::touch(const std::string& sessionKey) {
    auto& entry = agents_.at(sessionKey);
    sessionOrder_.splice(sessionOrder_.end(), sessionOrder_, entry.position);
}

void CursorSDKSessionStore::evictIfNeeded() {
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
    return agents_.count(sessionKey) > 0;
}

void CursorSDKSessionStore::clear() {
    std::lock_guard lock(mutex_);
    agents_.clear();
    sessionOrder_.clear();
}

}  // namespace relayden
