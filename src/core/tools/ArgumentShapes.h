#pragma once
// Glob roots and patterns, listings as globs, todo lists and screen-recording modes.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// An unset pattern or directory means the reading has nothing to place for it.
struct GlobArguments {
    std::optional<JSONValue> pattern;
    std::optional<JSONValue> targetDirectory;
    // Agent keys, as spelled in the arguments, that this reading used.
    std::set<std::string> consumedKeys;
};

// path is the text before the last slash that precedes the first glob character, and pattern is
// what follows it, with slashes trimmed.
struct GlobTargetSplit {
    std::optional<std::string> path;
    std::optional<std::string> pattern;
    bool operator==(const GlobTargetSplit&) const = default;
};

bool looksLikeGlobPattern(std::string_view text);
bool looksLikePath(std::string_view text);
bool looksLikeGlobSearchRoot(std::string_view text);
GlobTargetSplit splitGlobTargetPath(std::string_view text);
std::optional<std::string> combineGlobPatterns(const std::optional<std::string>& targetPattern,
                                               const std::optional<std::string>& pattern);

GlobArguments normalizedGlobArguments(const JSONObject& arguments, const std::optional<ToolCallContext>& context);
JSONObject listAsGlobArguments(const JSONObject& arguments, const OpenAIToolSpec& tool,
                               const std::optional<ToolCallContext>& context);
JSONObject normalizeTodoWriteArguments(const JSONObject& arguments);
std::string normalizedTodoStatus(std::string_view status);
std::string normalizedScreenRecordMode(const JSONValue& value, std::string_view property, const OpenAIToolSpec& tool);

}  // namespace relayden::OpenAICompatibility
