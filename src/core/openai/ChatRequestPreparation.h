#pragma once
// A chat-completions body turned into the request the agent runs.

#include <string_view>

#include "model/PreparedChatRequest.h"

namespace relayden::OpenAICompatibility {

// Throws RelaydenError (bad body, messages not a list of objects, unknown
// model) or the JSON reader's error.
PreparedChatRequest prepareChatRequest(std::string_view body);

}  // namespace relayden::OpenAICompatibility
