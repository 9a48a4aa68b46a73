#pragma once
// A client's request for a conversation title, answered locally from the
// user's own words without running the agent.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// The local answer for a title request, or nullopt for any other chat body.
// Throws only as jsonObject does.
std::optional<CursorSDKOutput> localChatShortcutOutput(std::string_view body);
// The same for a body already read.
std::optional<CursorSDKOutput> localChatShortcutOutput(const JSONObject& body);

std::optional<std::string> localTitleGenerationOutput(std::span<const JSONValue> messages);
std::string cleanTitleSeed(std::string_view text);
// At most 50 characters, cut at a word boundary where one is near the end.
std::string conciseTitle(std::string_view text);

}  // namespace relayden::OpenAICompatibility
