#pragma once
// The agent's tool vocabulary: canonical names, aliases, routing samples and
// the two name lookups (exact first, then normalised) used by every stage.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/AgentRecords.h"
#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"
#include "tools/ParameterSchemaShape.h"

namespace relayden::OpenAICompatibility {

// Names are compared normalised with text::normalizedName (lower-cased, a-z0-9 kept).

// One of the sixteen canonical agent tools, or the normalised name.
std::string canonicalToolName(std::string_view name);
// The canonical tool's aliases; any other name as a one-element list, unchanged.
std::vector<std::string> toolAliases(std::string_view name);
bool isKnownMappedToolName(std::string_view name);
// The sixteen canonical agent tools in their fixed order.
inline constexpr auto canonicalSDKTools = std::to_array<std::string_view>(
    {"shell", "write", "read", "edit", "delete", "grep", "glob", "ls", "readlints", "mcp", "semsearch", "todowrite",
     "task", "createplan", "generateimage", "recordscreen"});
// The same names as a set; built once, read-only afterwards.
const std::unordered_set<std::string>& knownSDKCanonicalTools();
// And as a list.
const std::vector<std::string>& canonicalSDKToolNames();
// The canonical name's position in canonicalSDKTools; nullopt for any other name.
std::optional<std::size_t> canonicalSDKToolIndex(std::string_view canonical);
bool isKnownSDKCanonicalTool(std::string_view canonical);

// Fifteen sample calls in the agent's own argument names.
std::vector<CursorToolCall> sdkRoutingSamples();

// An edit call that streams a whole file becomes a write; any other call is unchanged.
CursorToolCall normalizeSDKToolCall(const CursorToolCall& call);

// The canonical name carried by a tool-call id "call_<suffix>_<canonical>_<index>".
std::optional<std::string> sdkCanonical(std::string_view toolCallID);

// First tool whose normalised name equals the normalised name; nullptr when there is none.
const OpenAIToolSpec* toolSpec(std::string_view name, const std::vector<OpenAIToolSpec>& tools);

// Argument and property names that name a file, in order.
const std::vector<std::string>& pathPropertyAliases();

struct NamedArgument {
    std::string name;  // spelled as in the argument object
    JSONValue value;
    bool operator==(const NamedArgument&) const = default;
};

// Exact pass in candidate order, then normalised pass in property order.
std::optional<std::string> propertyName(const std::vector<std::string>& candidates,
                                        const std::vector<std::string>& properties);
// The same through the names' index when they have one.
std::optional<std::string> propertyName(const std::vector<std::string>& candidates, const PropertyNames& properties);

// Exact pass in key order, then normalised pass in the object's member order.
std::optional<NamedArgument> firstArgument(const JSONObject& arguments, const std::vector<std::string>& keys);
// The same member, not copied: nullptr when there is none.
const JSONMember* findArgument(const JSONObject& arguments, const std::vector<std::string>& keys);
const JSONMember* findArgument(const JSONObject& arguments, std::string_view key);

}  // namespace relayden::OpenAICompatibility
