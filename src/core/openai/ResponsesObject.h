#pragma once
// The "response" object of the Responses API for one finished agent output:
// the body of a whole answer, the stored record and the payload of
// "response.completed".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

JSONValue responseObject(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                         const CursorSDKOutput& output);

// Where a response stands: in progress (no completion time, no output, no usage yet) or completed.
struct ResponseProgress {
    std::optional<std::int64_t> completedAt;
    JSONArray output;
    JSONValue usage = nullptr;
};
// The members every response object has, in their order, with the request's fixed fields.
JSONObject responseObjectMembers(std::string_view id, std::int64_t created, const PreparedChatRequest& prepared,
                                 ResponseProgress progress);
JSONValue responsesUsage(std::int64_t promptCharacters, std::int64_t outputCharacters);

// "msg_" + the response id without its "resp_" prefix.
std::string responseMessageItemID(std::string_view responseID);
// The function-call items of the output's mappable calls, in the agent's order.
JSONArray responseFunctionCallItems(std::string_view id, const PreparedChatRequest& prepared,
                                    const CursorSDKOutput& output);
// The finished assistant message item holding the text.
JSONValue responseMessageItem(std::string_view id, std::string_view text);
// The "output_text" content part holding the text.
JSONValue responseOutputTextPart(std::string_view text);

}  // namespace relayden::OpenAICompatibility
