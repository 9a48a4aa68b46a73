#pragma once
// A legacy completions body (a bare prompt) turned into the request the agent runs.

#include <string>
#include <string_view>

#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// Throws RelaydenError ("prompt is required.", unknown model) or the JSON reader's error.
PreparedChatRequest prepareCompletionRequest(std::string_view body);

// The "prompt" value as text: lists joined by blank lines, null as "[empty]".
std::string completionPromptText(const JSONValue& prompt);

}  // namespace relayden::OpenAICompatibility
