#pragma once
// Did a tool call the conversation already holds write, edit or delete files,
// directly or through a shell command?

#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

bool isFileMutatingShellCommand(std::string_view command);
bool looksLikeWorkspaceMutationArguments(const JSONObject& arguments);
bool isWorkspaceMutationToolCall(std::string_view name, const JSONObject& arguments,
                                 const std::vector<OpenAIToolSpec>& tools);

}  // namespace relayden::OpenAICompatibility
