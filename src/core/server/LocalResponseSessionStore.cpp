#include "server/LocalResponseSessionStore.h"

namespace relayden {

LocalResponseSessionStore::LocalResponseSessionStore(std::int64_t maxEntries)
    : maxEntries_(maxEntries < 1 ? 1 : maxEntries) {}

void LocalResponseSessionStore::touch(const std::string& id) {
    auto it = orderIndex_.find(id);
    if (it != orderIndex_.end()) {
        responseOrder_.splice(responseOrder_.end(), responseOrder_, it->second);
        return;
    }
    responseOrder_.push_back(id);
    orderIndex_[id] = std::prev(responseOrder_.end());
}

void LocalResponseSessionStore::eraseRecords(const std::string& id) {
    responseSessions_.erase(id);
    storedResponses_.erase(id);
    storedResponseInputItems_.erase(id);
    storedResponseContextInputItems_.erase(id);
    storedResponseToolCalls_.erase(id);
}

void LocalResponseSessionStore::evictIfNeeded() {
    while (static_cast<std::int64_t>(responseOrder_.size()) > maxEntries_) {
        std::string oldest = std::move(responseOrder_.front());
        responseOrder_.pop_front();
        orderIndex_.erase(oldest);
        eraseRecords(oldest);
    }
}

std::string LocalResponseSessionStore::sessionKey(const std::string& responseID,
                                                  const std::optional<std::string>& previousResponseID,
                                                  const std::optional<std::string>& explicitSessionKey) {
    std::lock_guard guard(lock_);
    std::string key;
    auto previous = previousResponseID ? responseSessions_.find(*previousResponseID) : responseSessions_.end();
    if (previous != responseSessions_.end()) key = previous->second;
    else if (explicitSessionKey && !explicitSessionKey->empty()) key = "affinity:" + *explicitSessionKey;
    else if (previousResponseID && !previousResponseID->empty()) key = "previous-response:" + *previousResponseID;
    else key = "response:" + responseID;
    responseSessions_[responseID] = key;
    touch(responseID);
    evictIfNeeded();
    return key;
}

void LocalResponseSessionStore::storeToolCallMemory(ResponseToolCallMemoryMap memory, const std::string& responseID) {
    std::lock_guard guard(lock_);
    storedResponseToolCalls_[responseID] = std::move(memory);
    touch(responseID);
    evictIfNeeded();
}

void LocalResponseSessionStore::storeContextInputItems(std::string data, const std::string& responseID) {
    std::lock_guard guard(lock_);
    storedResponseContextInputItems_[responseID] = std::move(data);
    touch(responseID);
    evictIfNeeded();
}

void LocalResponseSessionStore::storeResponse(std::string response, std::string inputItems,
                                              const std::string& responseID) {
    std::lock_guard guard(lock_);
    storedResponses_[responseID] = std::move(response);
    storedResponseInputItems_[responseID] = std::move(inputItems);
    touch(responseID);
    evictIfNeeded();
}

std::optional<std::string> LocalResponseSessionStore::read(std::unordered_map<std::string, std::string>& map,
                                                           const std::string& id) {
    std::lock_guard guard(lock_);
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    touch(id);
    return it->second;
}

std::optional<std::string> LocalResponseSessionStore::responseData(const std::string& responseID) {
    return read(storedResponses_, responseID);
}

std::optional<std::string> LocalResponseSessionStore::responseInputItemsData(const std::string& responseID) {
    return read(storedResponseInputItems_, responseID);
}

std::optional<std::string> LocalResponseSessionStore::responseContextInputItemsData(const std::string& responseID) {
    return read(storedResponseContextInputItems_, responseID);
}

ResponseToolCallMemoryMap LocalResponseSessionStore::toolCallMemory(const std::string& responseID) {
    std::lock_guard guard(lock_);
    auto it = storedResponseToolCalls_.find(responseID);
    if (it == storedResponseToolCalls_.end()) return {};
    touch(responseID);
    return it->second;
}

bool LocalResponseSessionStore::knowsResponse(const std::string& responseID) {
    std::lock_guard guard(lock_);
    bool known = responseSessions_.count(responseID) || storedResponses_.count(responseID) ||
                 storedResponseInputItems_.count(responseID) || storedResponseContextInputItems_.count(responseID) ||
                 storedResponseToolCalls_.count(responseID);
    if (known) touch(responseID);
    return known;
}

bool LocalResponseSessionStore::deleteResponse(const std::string& responseID) {
    std::lock_guard guard(lock_);
    bool held = responseSessions_.count(responseID) || storedResponses_.count(responseID) ||
                storedResponseInputItems_.count(responseID) || storedResponseContextInputItems_.count(responseID) ||
                storedResponseToolCalls_.count(responseID);
    eraseRecords(responseID);
    if (auto it = orderIndex_.find(responseID); it != orderIndex_.end()) {
        responseOrder_.erase(it->second);
        orderIndex_.erase(it);
    }
    return held;
}

LocalResponseSessionStore::Stats LocalResponseSessionStore::stats() const {
    std::lock_guard guard(lock_);
    return Stats{static_cast<std::int64_t>(responseSessions_.size()), static_cast<std::int64_t>(storedResponses_.size()),
                 static_cast<std::int64_t>(storedResponseInputItems_.size()),
                 static_cast<std::int64_t>(storedResponseToolCalls_.size()), maxEntries_};
}

}  // namespace relayden
