#pragma once
// The "response" object of the Responses API for one finished agent output:
// the body of a whole answer, the stored record and the payload of
// "response.completed".

#include <cstdint>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

JSONValue responseObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                         const CursorSDKOutput& output);
JSONValue responsesUsage(std::int64_t promptCharacters, std::int64_t outputCharacters);

// "msg_" + the response id without its "resp_" prefix.
std::string responseMessageItemID(std::string_view responseID);
// The function-call items of the output's mappable calls, in the agent's order.
JSONArray responseFunctionCallItems(std::string_view id, const PreparedChatRequest& prepared,
                                    const CursorSDKOutput& output);
// The finished assistant message item holding the text.
JSONValue responseMessageItem(std::string_view id, std::string_view text);

}  // namespace relayden::OpenAICompatibility
