#pragma once
// What a finished output's tool calls leave behind for the next turn.

#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"

namespace relayden::OpenAICompatibility {

// The memory of every call of a finished output that reaches the client, keyed
// by the call id it is given; each kept call is also remembered in the request's tool-call memory.
RememberedToolCalls responseToolCallMemory(std::string_view responseID, const PreparedChatRequest& prepared,
                                           const CursorSDKOutput& output);

}  // namespace relayden::OpenAICompatibility
