#include "tools/ToolResolution.h"

#include <algorithm>
#include <unordered_set>

#include "support/Text.h"
#include "tools/MCPRouting.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolCompatibility.h"

namespace relayden::OpenAICompatibility {

namespace {

std::unordered_set<std::string> normalizedAliases(std::string_view sdkToolName) {
    std::unordered_set<std::string> out;
    for (const auto& alias : toolAliases(sdkToolName)) out.insert(text::normalizedName(alias));
    return out;
}

}  // namespace

std::optional<OpenAIToolSpec> resolveToolSpec(std::string_view name, const JSONObject& arguments,
                                              const std::vector<OpenAIToolSpec>& tools,
                                              const std::optional<ToolCallContext>& context) {
    if (tools.empty()) return std::nullopt;
    const std::string normalized = text::normalizedName(name);
    const std::string canonical = canonicalToolName(name);
    const bool known = isKnownSDKCanonicalTool(canonical);
    auto accepted = [&](const OpenAIToolSpec& tool) {
        return !known || toolPropertyNames(tool).empty() || schemaLooksCompatible(name, tool);
    };

    for (const auto& tool : tools)
        if (text::canonicalEquals(tool.name, name) && accepted(tool)) return tool;
    for (const auto& tool : tools)
        if (text::normalizedName(tool.name) == normalized && accepted(tool)) return tool;

    if (canonical == "mcp")
        if (auto tool = resolveSpecificMCPTool(arguments, tools, context)) return tool;

    auto aliases = normalizedAliases(name);
    for (const auto& tool : tools)
        if (aliases.count(text::normalizedName(tool.name)) && schemaLooksCompatible(name, tool)) return tool;

    if (canonical == "ls")
        for (const auto& tool : tools)
            if (schemaLooksCompatible("glob", tool)) return tool;

    const OpenAIToolSpec* best = nullptr;
    int bestScore = 0;
    for (const auto& tool : tools) {
        int score = schemaCompatibilityScore(name, tool);
        if (score > bestScore) {
            best = &tool;
            bestScore = score;
        }
    }
    if (best) return *best;

    if (canEmulateWithShell(name))
        for (const auto& tool : tools)
            if (schemaLooksCompatible("shell", tool)) return tool;
    return std::nullopt;
}

int schemaCompatibilityScore(std::string_view sdkToolName, const OpenAIToolSpec& tool) {
    if (!schemaLooksCompatible(sdkToolName, tool)) return 0;
    const std::string a = canonicalToolName(sdkToolName);
    const std::string t = canonicalToolName(tool.name);
    const std::string toolName = text::normalizedName(tool.name);
    if (t == a) return 100;
    if (normalizedAliases(sdkToolName).count(toolName)) return 95;
    if (a == "write" && text::contains(toolName, "edit")) return 80;
    if (a != "ls") return 50;
    return t == "read" ? 20 : 50;
}

bool canEmulateWithShell(std::string_view sdkToolName) {
    static const std::unordered_set<std::string> emulated = {"write", "read", "edit", "delete",
                                                             "grep",  "glob", "ls",   "semsearch"};
    return emulated.count(canonicalToolName(sdkToolName)) > 0;
}

std::optional<std::string> explicitlyRequestedToolName(std::string_view text,
                                                       const std::vector<OpenAIToolSpec>& tools) {
    const std::string lowered = text::lower(text);
    std::vector<const OpenAIToolSpec*> ordered;
    for (const auto& tool : tools) ordered.push_back(&tool);
    std::stable_sort(ordered.begin(), ordered.end(), [](const OpenAIToolSpec* a, const OpenAIToolSpec* b) {
        return text::graphemeCount(a->name) > text::graphemeCount(b->name);
    });
    for (const OpenAIToolSpec* tool : ordered) {
        std::string name = text::trimmed(tool->name);
        if (text::graphemeCount(name) < 4) continue;
        std::string l = text::lower(name);
        std::string n = text::normalizedName(name);
        bool named = text::contains(lowered, l + " tool") || text::contains(lowered, "tool " + l) ||
                     text::contains(lowered, "tool named " + l) || text::contains(lowered, "use " + l);
        if (!named && (text::contains(name, "_") || text::contains(name, "-")))
            named = text::contains(lowered, l) || (!n.empty() && text::contains(lowered, n));
        if (named) return name;
    }
    return std::nullopt;
}

bool toolCallMatchesClientTool(std::string_view name, const JSONObject& arguments, std::string_view requestedTool,
                               const std::vector<OpenAIToolSpec>& tools) {
    if (text::sameNormalizedName(name, requestedTool)) return true;
    auto tool = resolveToolSpec(name, arguments, tools, std::nullopt);
    return tool && text::sameNormalizedName(tool->name, requestedTool);
}

}  // namespace relayden::OpenAICompatibility
