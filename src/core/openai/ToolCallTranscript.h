#pragma once
// The assistant's earlier tool calls in a chat history: their transcript line
// in the prompt, and what is remembered of them by call id so that a later
// tool result can be told to the agent in its own terms.

#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// Appends at most one element: "<ROLE> TOOL_CALLS:" and one "tool_call(...)" line per call.
void appendToolCallTranscript(std::vector<std::string>& lines, std::string_view role, const JSONArray& toolCalls);

// Adds the calls that carry an id, a function and its name, with the agent side toolCallMemory
// (nullptr: nothing remembered) holds for the id; a later call with the same id wins.
void rememberToolCalls(const JSONArray& toolCalls, RememberedToolCalls& remembered,
                       const SDKToolCallMemoryStore* toolCallMemory);

// A tool call's "arguments" (nullptr: absent) as an object: an object as is, JSON
// text parsed; anything else gives the empty object.
JSONObject jsonArguments(const JSONValue* value);

}  // namespace relayden::OpenAICompatibility
