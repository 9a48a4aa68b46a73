#pragma once
// Which client tool carries an agent tool call: exact name, normalised name,
// MCP target, aliases, schema compatibility, then shell emulation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

std::optional<OpenAIToolSpec> resolveToolSpec(std::string_view name, const JSONObject& arguments,
                                              const std::vector<OpenAIToolSpec>& tools,
                                              const std::optional<ToolCallContext>& context);
// The same tool in the list, not copied; nullptr when there is none.
const OpenAIToolSpec* resolvedToolSpec(std::string_view name, const JSONObject& arguments,
                                       const std::vector<OpenAIToolSpec>& tools,
                                       const std::optional<ToolCallContext>& context);
// An agent call carried by a client tool: the tool, the call's arguments normalised for it, and
// whether its schema takes them.
struct FittedToolCall {
    const OpenAIToolSpec* tool = nullptr;
    JSONObject arguments;
    bool fits = false;
};
// The resolved tool for a call (normalizeSDKToolCall already applied), with the call's arguments
// normalised for it. Two client tools may normalise alike ("ReadFile" and "read_file") and only one
// take the call: when the schema refuses them, the tools the resolution takes next in its place are
// tried while they have the same normalised name, and the first whose schema takes its own
// normalisation of the arguments carries the call. nullopt: no client tool.
std::optional<FittedToolCall> fittedToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                             const std::optional<ToolCallContext>& context);
// The client's shell: among the tools that look compatible with shell, the first named as a shell,
// else the first whose command property is a command word (isShellCommandTool), else (unless
// commandToolsOnly) the first of them.
const OpenAIToolSpec* clientShellTool(const std::vector<OpenAIToolSpec>& tools, bool commandToolsOnly);
// A tool that runs a command line: its command property is a command word and its name is no
// other agent tool's.
bool isShellCommandTool(const OpenAIToolSpec& tool);
// 0, 20, 50, 80, 95 or 100.
int schemaCompatibilityScore(std::string_view sdkToolName, const OpenAIToolSpec& tool);
bool canEmulateWithShell(std::string_view sdkToolName);
// The trimmed name of the client tool that the user text names in so many words.
std::optional<std::string> explicitlyRequestedToolName(std::string_view text,
                                                       const std::vector<OpenAIToolSpec>& tools);
bool toolCallMatchesClientTool(std::string_view name, const JSONObject& arguments, std::string_view requestedTool,
                               const std::vector<OpenAIToolSpec>& tools);

}  // namespace relayden::OpenAICompatibility
