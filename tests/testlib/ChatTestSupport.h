#pragma once
// Shared by the chat-completion tests: the fixed answer identity, a client tool
// that the agent's "read" call maps onto, and frame parsing.

#include <string>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::testing::chat {

inline constexpr const char* kID = "chatcmpl_0123456789ABCDEF0123456789ABCDEF";
inline constexpr std::int64_t kCreated = 1700000000;
inline constexpr const char* kModel = "composer-2.5";

// {"name": "read", "parameters": {path: string, required}}
OpenAIToolSpec readTool();
// The agent's read call of a path; maps onto readTool().
CursorToolCall readCall(const std::string& path);
// An agent call that no client tool of readTool() can carry.
CursorToolCall unmappableCall();
PreparedChatRequest prepared(bool withTools, std::int64_t promptCharacters = 0, bool includeUsage = false);

// The JSON of one "data: {...}\n\n" frame; fails the test for any other shape.
JSONValue frameJSON(const std::string& frame);
// Splits an event-stream body into its frames (each ending in "\n\n").
std::vector<std::string> splitFrames(const std::string& body);

}  // namespace relayden::testing::chat
