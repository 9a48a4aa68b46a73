#pragma once
// The compaction request: a summary prompt for the conversation, and the
// compaction object built from the agent's summary.

#include <cstdint>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// Never streams; throws RelaydenError (bad body, unknown model) or the JSON reader's error.
// toolCallMemory: the agent side of the calls handed out, read for tool outputs (nullptr: none).
PreparedChatRequest prepareResponseCompactionRequest(std::string_view body,
                                                     const SDKToolCallMemoryStore* toolCallMemory = nullptr);
JSONValue responseCompactionObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                   const CursorSDKOutput& output);

}  // namespace relayden::OpenAICompatibility
