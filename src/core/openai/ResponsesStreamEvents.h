#pragma once
// The server-sent events of a streamed Responses answer. Every builder returns
// finished frames; a list keeps them in sending order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

using SSEFrames = std::vector<std::string>;

// The in-progress response object of the two start events.
JSONValue responseInProgressObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared);

// "response.created", "response.in_progress".
SSEFrames responseStreamStart(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared);
// "response.output_item.added" (message), "response.content_part.added".
SSEFrames responseStreamTextStart(std::string_view id, std::int64_t outputIndex);
// One "response.output_text.delta" frame; empty for an empty delta.
std::string responseStreamText(std::string_view id, std::string_view delta, std::int64_t outputIndex);
// The four frames of the call's function-call item; none when the call maps onto no client tool.
SSEFrames responseStreamToolCall(std::string_view id, const PreparedChatRequest& prepared,
                                 const CursorToolCall& toolCall, std::int64_t index, std::int64_t outputIndex);
// Item added, arguments delta, arguments done, item done.
SSEFrames responseStreamToolCallItem(const JSONValue& item, std::int64_t outputIndex);
// The three message-closing frames when includeMessage, then "response.completed"
// (with responseObject of the output when no completed response is given).
SSEFrames responseStreamFinish(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                               const CursorSDKOutput& output, bool includeMessage, std::int64_t textOutputIndex,
                               const std::optional<JSONValue>& completedResponse);
// The whole event stream of a finished output.
std::string responseStream(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                           const CursorSDKOutput& output);

}  // namespace relayden::OpenAICompatibility
