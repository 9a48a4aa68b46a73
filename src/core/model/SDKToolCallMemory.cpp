/*
 * Keeps a bounded, mutex-guarded map from call id to the agent's tool name and arguments. order_
 * lists the ids by first insertion, and the oldest are evicted once more than limit are held.
 */
#include "model/SDKToolCallMemory.h"

namespace relayden {

void SDKToolCallMemoryStore::remember(const std::string& id, std::string name, JSONObject arguments) {
    std::lock_guard guard(lock_);
    auto [it, inserted] = values_.try_emplace(id);
    // Remembering an id again replaces its value but keeps its original place in the eviction
    // order.
    if (inserted) order_.push_back(id);
    it->second = SDKToolCallMemory{std::move(name), std::move(arguments)};
    while (order_.size() > limit) {
        values_.erase(order_.front());
        order_.pop_front();
    }
}

std::optional<SDKToolCallMemory> SDKToolCallMemoryStore::lookup(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::size_t SDKToolCallMemoryStore::size() const {
    std::lock_guard guard(lock_);
    return order_.size();
}

}  // namespace relayden
