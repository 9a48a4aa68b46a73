#pragma once
// Values for required client properties that the agent left out: found among
// the agent's arguments, or synthesised from the property's name and schema.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// Synthesis deeper than this yields nothing.
inline constexpr int requiredSynthesisDepthLimit = 3;

void fillMissingRequiredSchemaArguments(JSONObject& arguments, const JSONObject& source,
                                        std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                        const std::optional<ToolCallContext>& context);
// schema nullptr: no schema.
std::optional<JSONValue> synthesizedRequiredArgument(std::string_view property, const JSONValue* schema,
                                                     const JSONObject& output, const JSONObject& source,
                                                     std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                     const std::optional<ToolCallContext>& context, int depth);
std::optional<JSONValue> synthesizedObjectArgument(const JSONObject& schema, const JSONObject& source,
                                                   std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                   const std::optional<ToolCallContext>& context, int depth);
std::optional<JSONArray> synthesizedRequiredArrayArgument(std::string_view property, const JSONObject& schema,
                                                          const JSONObject& source, std::string_view sdkToolName,
                                                          const OpenAIToolSpec& tool,
                                                          const std::optional<ToolCallContext>& context, int depth);
// The operation's name as the property's enum spells it, else its first synonym.
std::string operationValue(std::string_view canonical, std::string_view property, const OpenAIToolSpec& tool);
std::string requiredDescriptionArgument(std::string_view sdkToolName, const JSONObject& output,
                                        const JSONObject& source);

}  // namespace relayden::OpenAICompatibility
