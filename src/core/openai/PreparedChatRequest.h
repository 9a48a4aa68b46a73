#pragma once
// A client request translated for the agent, and what is remembered of the
// tool calls handed to clients.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/JSONValue.h"
#include "tools/OpenAIToolSpec.h"

namespace relayden {

struct PreparedChatRequest {
    std::string model;
    std::string cursorModelID;
    std::string prompt;
    bool stream = false;
    bool streamIncludeUsage = false;
    std::int64_t promptCharacters = 0;
    std::vector<OpenAIToolSpec> tools;
    std::optional<std::string> sessionKey;
    std::optional<std::string> requestedSessionKey;
    std::optional<std::string> previousResponseID;
    bool storeResponse = false;
    std::vector<JSONValue> responseInputItems;
    std::optional<ToolCallContext> toolContext;
    std::optional<std::string> incrementalPrompt;

    bool operator==(const PreparedChatRequest&) const = default;
};

struct ResponseToolCallMemory {
    std::string name;
    JSONObject arguments;
    std::optional<std::string> sdkName;
    std::optional<JSONObject> sdkArguments;

    bool operator==(const ResponseToolCallMemory&) const = default;
};

// What a conversation remembers of the tool calls it handed out, by call id.
using RememberedToolCalls = std::unordered_map<std::string, ResponseToolCallMemory>;

struct SDKToolCallMemory {
    std::string name;
    JSONObject arguments;
};

// The agent side of the most recent tool calls returned to clients, by call id.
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

// The process-wide store.
SDKToolCallMemoryStore& sdkToolCallMemory();

}  // namespace relayden
