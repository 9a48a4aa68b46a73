#pragma once
// A client request translated for the agent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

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
    // Where the agent's side of each emitted tool call is remembered; nullptr: nowhere.
    std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory;

    bool operator==(const PreparedChatRequest&) const = default;
};

// What a prepared request holds in memory, roughly: its texts, its items and its tools.
std::size_t heldBytes(const PreparedChatRequest& prepared);

}  // namespace relayden
