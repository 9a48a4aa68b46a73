#pragma once
// Whole answers built from a finished agent output: the "chat.completion"
// object, the "text_completion" object, and the complete event-stream body of
// a chat completion whose output is known before the first byte goes out.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// Text and tool calls never travel together: any mapped call replaces the text.
JSONValue chatCompletionResponse(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 const CursorSDKOutput& output);
std::string chatCompletionStream(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 const CursorSDKOutput& output);
// The agent's tool calls are ignored.
JSONValue completionResponse(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                             const CursorSDKOutput& output);

}  // namespace relayden::OpenAICompatibility
