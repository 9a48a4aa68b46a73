#pragma once
// The agent side of the most recent tool calls returned to clients.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/JSONValue.h"

namespace relayden {

struct SDKToolCallMemory {
    std::string name;
    JSONObject arguments;
};

// The agent side of the most recent tool calls returned to clients, by call id.
// One per server: the runtime that owns the server owns it.
class SDKToolCallMemoryStore {
public:
    static constexpr std::size_t limit = 2048;

    void remember(const std::string& id, std::string name, JSONObject arguments);
    std::optional<SDKToolCallMemory> lookup(const std::string& id) const;
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, SDKToolCallMemory> values_;
    std::deque<std::string> order_;
};

}  // namespace relayden
