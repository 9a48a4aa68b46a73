#pragma once
// Agent tool calls emitted as client tool calls: the client tool, its
// arguments, the call id that carries the agent's canonical tool name, and the
// agent's own call remembered under that id.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// An answer's calls past this many are not emitted: each costs a mapping and a
// schema check, and an agent answering with 100,000 calls would hold the request
// for seconds.
inline constexpr std::size_t toolCallsPerAnswerLimit = 1024;

struct ResolvedToolCall {
    std::string name;
    JSONObject arguments;
    bool operator==(const ResolvedToolCall&) const = default;
};

// The client tool and arguments that carry an agent call (normalizeSDKToolCall already applied):
// the call as it is when the client sent no tools. nullopt: no client tool takes it.
std::optional<ResolvedToolCall> clientToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                               const std::optional<ToolCallContext>& context);
// clientToolCall for an agent call as it came. nullopt: the call is not emitted. Each call is charged to the schema budget alive on the
// thread (its own when there is none); once that is spent, no further call is emitted.
std::optional<ResolvedToolCall> resolveToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                                const std::optional<ToolCallContext>& context);

// The response id's letters and digits, at most the last 18.
std::string toolCallResponseSuffix(std::string_view responseID);
// "call_" + suffix + "_" + canonical + "_" + index.
std::string toolCallID(std::string_view responseID, std::string_view canonical, std::size_t index);
// "fc_" + suffix + "_" + index.
std::string responseToolCallItemID(std::string_view responseID, std::size_t index);
// Compact, sorted keys, "/" bare; "{}" when it cannot be written.
std::string toolCallArgumentsText(const JSONObject& arguments);

// One Chat Completions "tool_calls" entry, or nullopt (the call is left out; its index stays used);
// nullopt from index toolCallsPerAnswerLimit on.
// An emitted call's agent side is remembered in toolCallMemory (nullptr: nowhere).
std::optional<JSONValue> toOpenAIToolCall(std::size_t index, const CursorToolCall& call,
                                          const std::vector<OpenAIToolSpec>& tools, std::string_view responseID,
                                          const std::optional<ToolCallContext>& context,
                                          SDKToolCallMemoryStore* toolCallMemory);
// Every call of a run, each with its position as index; calls that map nowhere are left out.
JSONArray toOpenAIToolCalls(const std::vector<CursorToolCall>& calls, const std::vector<OpenAIToolSpec>& tools,
                            std::string_view responseID, const std::optional<ToolCallContext>& context,
                            SDKToolCallMemoryStore* toolCallMemory);
// One Responses "function_call" output item, or nullopt; remembered in the request's tool-call memory.
std::optional<JSONValue> responseToolCallItem(const CursorToolCall& call, const PreparedChatRequest& prepared,
                                              std::string_view responseID, std::size_t index);

}  // namespace relayden::OpenAICompatibility
