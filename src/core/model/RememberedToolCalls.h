#pragma once
// What is remembered of the tool calls handed to clients: the client's name and
// arguments, and the agent's own.

#include <optional>
#include <string>
#include <unordered_map>

#include "support/JSONValue.h"

namespace relayden {

struct ResponseToolCallMemory {
    std::string name;
    JSONObject arguments;
    std::optional<std::string> sdkName;
    std::optional<JSONObject> sdkArguments;

    bool operator==(const ResponseToolCallMemory&) const = default;
};

// What a conversation remembers of the tool calls it handed out, by call id.
using RememberedToolCalls = std::unordered_map<std::string, ResponseToolCallMemory>;

}  // namespace relayden
