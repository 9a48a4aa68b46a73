#pragma once
// Server-sent-event frames and the usage estimate that every OpenAI answer of
// the server carries. Shared by the chat, completion and Responses streams.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// The closing frame of chat and completion streams (14 bytes).
inline constexpr std::string_view streamDoneFrame = "data: [DONE]\n\n";

// One frame: optional "event: NAME\n", then "data: " + compact JSON + "\n\n".
// A value that cannot be written becomes "{}".
std::string sse(const JSONValue& object, std::optional<std::string_view> event = std::nullopt);

// The "error" event frame carrying openAIError of the error.
std::string streamError(const std::exception& error);
std::string streamError(const std::exception_ptr& error);

// Characters divided by four, rounded up.
std::int64_t estimatedTokens(std::int64_t characters);

// {"prompt_tokens", "completion_tokens", "total_tokens"}; prompt tokens at least 1.
JSONValue usage(std::int64_t promptCharacters, std::int64_t completionCharacters);

// Grapheme clusters of the text plus the UTF-8 bytes of the mapped tool-call
// list written compact with "/" escaped ("[]" counts 2).
std::int64_t outputCharacterCount(std::string_view text, const JSONArray& mappedToolCalls);

// A copy of left with every member of right set into it.
JSONObject merged(const JSONObject& left, const JSONObject& right);

}  // namespace relayden::OpenAICompatibility
