#pragma once
// Reshaping one agent value for one client property (arrays, absolute paths,
// seconds, subagent names, JSON text), and unwrapping wrapper keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// sourceProperty: the agent key the value came from; empty when unknown.
JSONValue normalizeToolArgumentValue(const JSONValue& value, std::string_view property, const OpenAIToolSpec& tool,
                                     const std::optional<ToolCallContext>& context,
                                     std::string_view sourceProperty = {});

JSONValue taskSubagentTypeValue(const JSONValue& value);
// An object, or a string holding the JSON text of one.
// A string that names no folder or value: blank, "undefined" or "null" in any case.
bool isPlaceholderText(const JSONValue& value);

std::optional<JSONObject> objectArgumentValue(const JSONValue& value);
// An array, or a string holding the JSON text of one.
std::optional<JSONArray> arrayArgumentValue(const JSONValue& value);

// Wrapper keys ("arguments", "args", "input", "parameters", "params", "targeting")
// holding an object are flattened; a top-level key wins over a wrapped one.
JSONObject expandedToolArguments(const JSONObject& arguments);
// Wrappers nested deeper than this stay as they are.
inline constexpr int expandedArgumentsDepthLimit = 64;

bool toolPropertyPrefersArray(const OpenAIToolSpec& tool, std::string_view property);
std::int64_t toolPropertyArrayMinimum(const OpenAIToolSpec& tool, std::string_view property);
std::string absolutizeToolPath(std::string_view path, const std::optional<ToolCallContext>& context);
std::string normalizePosixPath(std::string_view path);
bool toolPropertyPrefersSecondsTimeout(const OpenAIToolSpec& tool, std::string_view property);
double normalizeTimeoutForSecondsTool(double value, std::string_view sourceProperty = {});

}  // namespace relayden::OpenAICompatibility
