#pragma once
// A client's tool result rendered for the agent in the agent's own terms: the
// agent tool name and arguments come from the conversation, else from the
// server's tool-call memory, else they are rebuilt from the client tool.
// Also the nested argument lookup over wrapper objects and operation lists.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

// The agent side of one tool result's call.
struct SDKFeedbackCall {
    std::string name;
    JSONObject arguments;
    bool operator==(const SDKFeedbackCall&) const = default;
};

// Remembered entry, then the tool-call memory (nullptr: nothing remembered), then the call id,
// then a reconstruction from the client tool; name and arguments are chosen independently.
SDKFeedbackCall sdkFeedbackCall(std::string_view toolCallID, std::string_view toolName,
                                const RememberedToolCalls& remembered, const std::vector<OpenAIToolSpec>& tools,
                                const SDKToolCallMemoryStore* toolCallMemory);

// {"toolCallId", "toolName", "arguments", "result"} written compact; "{}" when it cannot be written.
void appendToolResultFeedback(std::string& out, std::string_view toolCallID, std::string_view toolName,
                              std::string_view text, const RememberedToolCalls& remembered,
                              const std::vector<OpenAIToolSpec>& tools, const SDKToolCallMemoryStore* toolCallMemory);
std::string toolResultFeedback(std::string_view toolCallID, std::string_view toolName, std::string_view text,
                               const RememberedToolCalls& remembered, const std::vector<OpenAIToolSpec>& tools,
                               const SDKToolCallMemoryStore* toolCallMemory);

// tool: nullptr when the client tool is unknown.
std::string sdkFeedbackToolName(std::string_view clientToolName, const JSONObject& arguments,
                                const OpenAIToolSpec* tool);
JSONObject sdkFeedbackArguments(std::string_view clientToolName, const JSONObject& arguments,
                                const OpenAIToolSpec* tool, const std::optional<std::string>& sdkToolName);
std::optional<std::string> inferSDKCanonicalFromClientTool(const JSONObject& arguments, const OpenAIToolSpec* tool);

// The object itself, then the objects under wrapper keys and in operation
// lists, depth first; expanded at depths 0 to 3 only. Callers pass depth 0.
// The records point into the arguments, which must outlive them, and into
// the objects read from JSON texts there, which they keep.
class ArgumentRecords {
public:
    explicit ArgumentRecords(const JSONObject& arguments, int depth = 0);
    ArgumentRecords(const ArgumentRecords&) = delete;
    ArgumentRecords& operator=(const ArgumentRecords&) = delete;
    const std::vector<const JSONObject*>& list() const& { return records_; }
    // Records of a temporary would point into the objects it keeps.
    const std::vector<const JSONObject*>& list() const&& = delete;
    // findArgument record by record; an outer record wins over an inner one.
    const JSONMember* find(const std::vector<std::string>& keys) const;

private:
    void append(const JSONObject& arguments, int depth);
    std::vector<const JSONObject*> records_;
    std::vector<std::unique_ptr<JSONValue>> read_;
};
// The same records copied.
std::vector<JSONObject> argumentRecords(const JSONObject& arguments, int depth = 0);
// firstArgument(in:keys:) record by record; an outer record wins over an inner one.
std::optional<NamedArgument> firstArgumentInRecords(const JSONObject& arguments, const std::vector<std::string>& keys);
// The first non-blank string found record by record, trimmed.
std::optional<std::string> firstStringArgumentInRecords(const JSONObject& arguments,
                                                        const std::vector<std::string>& keys);

// The agent's shell timeout in milliseconds.
std::optional<JSONValue> sdkTimeoutArgument(const std::optional<NamedArgument>& argument, const OpenAIToolSpec* tool);
// Entries without a value are dropped; order kept.
JSONObject compactJSON(std::vector<std::pair<std::string, std::optional<JSONValue>>> entries);

}  // namespace relayden::OpenAICompatibility
