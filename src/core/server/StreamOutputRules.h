#pragma once
// Rules shared by the chat and Responses stream producers: which output a
// stream settles on, when text is held back while a tool call is expected,
// and what text is still owed to the client when the run has ended.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"

namespace relayden::StreamProducers {

// The final output's text and calls, each falling back to what the events brought. What the
// stream's end builds from it (the closing object, the usage, the owed text, a stored state) is
// charged to the request entered on this thread first (reserveWork): it throws as a route does.
CursorSDKOutput resolvedOutput(const std::optional<CursorSDKOutput>& finalOutput, const std::string& emittedText,
                               const std::vector<CursorToolCall>& emittedToolCalls);

// True when the client has tools and the prompt expects a local tool call.
bool shouldWithholdText(const PreparedChatRequest& prepared);

// Text still owed once the run has ended: the whole text when it was withheld;
// otherwise only a continuation of what was streamed (counted in grapheme
// clusters), never a correction of it.
std::string owedFinalText(std::string_view resolvedText, std::string_view emittedText, bool withheld);

}  // namespace relayden::StreamProducers
