#pragma once
// The input items of a Responses request: the canonical item list kept for a
// response, its plain-text reading, the stored list objects and the body
// rewritten with a new "input".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// The items of an "input" value (nullptr: absent); generated ids are "item_<position>".
std::vector<JSONValue> normalizedResponseInputItems(const JSONValue* input);
// {"id", "type": "message", "role": "user", "content": [{"type": "input_text", "text"}]}.
JSONValue responseInputMessage(std::string_view text, std::string_view id);
// The plain text of any input value.
std::string responseInputText(const JSONValue* value);
// The normalised items of a body's "input"; throws as jsonObject does.
std::vector<JSONValue> responseInputItems(std::string_view body);

// {"object": "list", "data", "first_id", "last_id", "has_more": false}.
JSONValue responseInputItemsObject(const std::vector<JSONValue>& items);
// The items followed by the response's output items.
JSONValue responseContextInputItemsObject(const std::vector<JSONValue>& inputItems, const JSONValue& response);
// The "data" of a stored list; empty on any failure.
std::vector<JSONValue> responseListItems(const std::optional<std::string>& data);
std::vector<JSONValue> responseContextInputItems(const std::optional<std::string>& previousContextItemsData,
                                                 const std::vector<JSONValue>& currentInputItems);
// The body with its "input" replaced, written compact; throws as jsonObject does.
std::string responseRequestBody(std::string_view body, const std::vector<JSONValue>& items);

// How an input value that is neither text nor a list of parts reads as text: compact JSON, or "{}"
// when it cannot be written.
std::string describedJSON(const JSONValue& value);

}  // namespace relayden::OpenAICompatibility
