/*
 * Declares the rewrites of the agent's file arguments for client file tools whose top-level
 * property names arrive in `properties`, in shape order. Whole-object rewrites return a
 * `JSONObject`, or an optional one. The array and range forms return a single `NamedJSONValue` to
 * place under one client property. The patch helpers build patch text from a path and content. The
 * alias accessors and `viewRange` expose the names and read range the rewrites share.
 */
#pragma once
// The agent's write, read, edit and delete calls rewritten for editor-style,
// command-style, patch-style and array-style client file tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// One argument to place: a client property name and its value.
struct NamedJSONValue {
    std::string name;
    JSONValue value;
    // Defaulted equality compares name, then value, member by member.
    bool operator==(const NamedJSONValue&) const = default;
};

const std::vector<std::string>& lineStartAliases();
const std::vector<std::string>& lineCountAliases();
const std::vector<std::string>& rangePropertyAliases();

// [first, last] of a read (last -1: to the end of the file), or nullopt.
std::optional<JSONValue> viewRange(const JSONObject& arguments);

// properties: the client tool's top-level property names in shape order.
JSONObject strReplaceEditorArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                     const std::vector<std::string>& properties);
// Returns an optional object, unlike `strReplaceEditorArguments`, and also takes the client tool
// spec and the optional call context.
std::optional<JSONObject> commandStyleFileArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                                    const OpenAIToolSpec& tool,
                                                    const std::vector<std::string>& properties,
                                                    const std::optional<ToolCallContext>& context);

std::vector<std::string> patchLines(std::string_view text, std::string_view prefix);
std::string addFilePatch(std::string_view path, std::string_view content);
std::string updateFilePatch(std::string_view path, std::string_view oldText, std::string_view newText);
std::string deleteFilePatch(std::string_view path);
std::optional<JSONObject> patchStyleFileArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                                  const OpenAIToolSpec& tool,
                                                  const std::vector<std::string>& properties,
                                                  const std::optional<ToolCallContext>& context);

// Yields one property name with its value, not a whole argument object as the command-style and
// patch-style forms do.
std::optional<NamedJSONValue> fileOperationArrayArgumentValue(const JSONObject& arguments,
                                                              std::string_view sdkToolName,
                                                              const OpenAIToolSpec& tool,
                                                              const std::vector<std::string>& properties,
                                                              const std::optional<ToolCallContext>& context);
// Takes no `sdkToolName`, unlike the file-operation array form above.
std::optional<NamedJSONValue> editArrayArgumentValue(const JSONObject& arguments, const OpenAIToolSpec& tool,
                                                     const std::vector<std::string>& properties,
                                                     const std::optional<ToolCallContext>& context);
std::optional<NamedJSONValue> readRangeArgumentValue(const JSONObject& arguments, const OpenAIToolSpec& tool,
                                                     const std::vector<std::string>& properties,
                                                     const std::optional<ToolCallContext>& context);

}  // namespace relayden::OpenAICompatibility
