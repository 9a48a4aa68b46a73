#pragma once
// A chat-completions body turned into the request the agent runs.

#include <memory>
#include <string_view>

#include "model/PreparedChatRequest.h"
#include "model/SDKToolCallMemory.h"

namespace relayden::OpenAICompatibility {

// Throws RelaydenError (bad body, messages not a list of objects, unknown
// model) or the JSON reader's error. toolCallMemory: the server's memory of the
// calls it handed out, read for tool results and kept for the answer (nullptr: none).
PreparedChatRequest prepareChatRequest(std::string_view body,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);
// The same for a body already read (jsonObject) from bodyBytes of text.
PreparedChatRequest prepareChatRequest(const JSONValue& object, std::size_t bodyBytes,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);
// The same, letting the body's messages go as soon as the prompts no longer need them: when the
// current turn is the whole conversation, the incremental prompt's records are copied from the
// full prompt's, and the conversation is never held three times over.
PreparedChatRequest prepareChatRequest(JSONValue&& object, std::size_t bodyBytes,
                                       std::shared_ptr<SDKToolCallMemoryStore> toolCallMemory = nullptr);

}  // namespace relayden::OpenAICompatibility
