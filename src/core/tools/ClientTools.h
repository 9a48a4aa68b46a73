#pragma once
// Reading a request's "tools" member into the client's function tools.

#include <cstddef>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// Far above what any client sends (a few dozen); bounds the work one request may cause.
inline constexpr std::size_t maximumToolsPerRequest = 4096;

// The request's "tools" value (nullptr when the member is missing). Request
// order is kept; entries are never merged. disabled: "tool_choice" is "none".
// Throws RelaydenError (bad request) for more than maximumToolsPerRequest entries.
std::vector<OpenAIToolSpec> parseTools(const JSONValue* tools, bool disabled);

// First non-null schema under "parameters", "input_schema", "inputSchema",
// "schema", "json_schema", searched object by object; nullptr when none.
const JSONValue* toolParameters(const std::vector<const JSONObject*>& objects);

}  // namespace relayden::OpenAICompatibility
