#pragma once
// The frames of streamed chat completions ("chat.completion.chunk") and of
// streamed legacy completions ("text_completion"). An empty result means "no
// frame": the caller sends nothing for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "openai/ServerSentEvents.h"

namespace relayden::OpenAICompatibility {

std::string chatCompletionStreamStart(std::string_view id, std::int64_t created, std::string_view model);
std::string chatCompletionStreamText(std::string_view id, std::int64_t created, std::string_view model,
                                     std::string_view delta);
// index: the position among the stream's tool calls; the mapping sees the
// response id id + "_" + index and position 0, so each index gets its own call id.
std::string chatCompletionStreamToolCall(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                         const CursorToolCall& toolCall, std::int64_t index);
std::string chatCompletionStreamFinish(std::string_view id, std::int64_t created, std::string_view model,
                                       std::int64_t emittedToolCallCount);
std::string chatCompletionStreamUsage(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                      const CursorSDKOutput& output);
std::string chatCompletionStreamDone();

std::string completionStreamText(std::string_view id, std::int64_t created, std::string_view model,
                                 std::string_view text);
std::string completionStreamFinish(std::string_view id, std::int64_t created, std::string_view model);
std::string completionStreamDone();

}  // namespace relayden::OpenAICompatibility
