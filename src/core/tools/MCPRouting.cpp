/*
 * Resolves an agent MCP call, whose arguments carry a provider, a tool name and a payload, to one
 * of the client's tool specs. Candidate names are built from the tool name combined with variants
 * of the provider. Each spec's name is scored against those candidates. The payload is fitted to
 * each scored spec's schema, and specs whose fitted arguments satisfy their schema are preferred.
 * The payload is either an object under a payload alias or the call's remaining arguments once
 * routing keys are removed. `explicitMCPTarget` separately recognizes client names already written
 * with the "mcp__" prefix.
 */
#include "tools/MCPRouting.h"

#include <algorithm>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentValues.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/RequiredArguments.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

const std::vector<std::string>& toolNameKeys() {
    // Function-local static, so the list is built once and the returned reference stays valid for
    // every caller.
    static const std::vector<std::string> keys = {"toolName", "tool_name", "tool", "name"};
    return keys;
}

std::optional<std::string> stringArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    auto found = firstArgument(arguments, keys);
    // A present key with a non-string value, such as a number or object, gives nullopt just as a
    // missing key does.
    if (!found || !found->value.isString()) return std::nullopt;
    return *found->value.stringValue();
}

// The payload key whose value is an object or the JSON text of one.
std::optional<std::string> objectPayloadKey(const JSONObject& arguments) {
    auto found = firstArgument(arguments, mcpPayloadAliases());
    // A payload key whose value `objectArgumentValue` rejects yields nullopt, so
    // `mcpPayloadArguments` keeps that key as an ordinary payload argument.
    if (found && objectArgumentValue(found->value)) return found->name;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> mcpProviderNameVariants(const std::optional<std::string>& provider) {
    std::vector<std::string> out;
    // A missing or blank provider yields no variants, so the candidates then hold only the bare
    // tool name.
    if (!provider || text::isBlank(*provider)) return out;
    auto add = [&](std::string_view value) {
        std::string v = text::trimmed(value);
        // Empty and repeated variants are skipped, so each candidate combination is built once.
        if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) return;
        out.push_back(std::move(v));
    };
    const std::string p = text::trimmed(*provider);
    add(p);
    // Adds the last piece after each separator, e.g. "org/server" adds "server".
    for (char separator : {':', '/', '\\', '.'}) {
        auto pieces = text::split(p, separator);
        if (!pieces.empty()) add(pieces.back());
    }
    // The prefix test uses a lowered copy, but the substring is cut from the original, keeping its
    // case. For "mcp__github" both "mcp__" and "mcp_" match, adding "github" and "_github".
    const std::string lowered = text::lower(p);
    for (std::string_view prefix : {"mcp__", "mcp_", "mcp-", "mcp:"})
        if (text::startsWith(lowered, prefix)) add(std::string_view(p).substr(prefix.size()));
    return out;
}

std::vector<std::string> specificMCPToolNameCandidates(const JSONObject& arguments) {
    auto provider = stringArgument(arguments, mcpProviderAliases());
    auto tool = stringArgument(arguments, toolNameKeys());
    if (!tool) return {};
    // A blank tool name still proceeds when a provider is present, giving candidates such as
    // "github__".
    if (text::isBlank(*tool) && (!provider || text::isBlank(*provider))) return {};
    // The bare tool name comes first, then four combinations per provider variant. Tool "search"
    // with provider "github" gives "search", "github__search", "github_search",
    // "mcp__github__search" and "mcp_github_search".
    std::vector<std::string> out = {*tool};
    for (const auto& v : mcpProviderNameVariants(provider)) {
        out.push_back(v + "__" + *tool);
        out.push_back(v + "_" + *tool);
        out.push_back("mcp__" + v + "__" + *tool);
        out.push_back("mcp_" + v + "_" + *tool);
    }
    return out;
}

std::optional<int> mcpToolNameMatchScore(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string n = text::normalizedName(name);
    std::optional<int> best;
    for (const auto& candidate : candidates) {
        const std::string c = text::normalizedName(candidate);
        // Empty normalized candidates are skipped, since every name ends with the empty string and
        // would always score.
        if (c.empty()) continue;
        std::optional<int> score;
        // An exact match scores 1000 plus the candidate length, a suffix match 100 plus it. A
        // 10-character exact match scores 1010 and an 18-character suffix match scores 118; a
        // longer candidate beats a shorter one of the same kind.
        if (n == c) score = 1000 + static_cast<int>(c.size());
        else if (text::endsWith(n, c)) score = 100 + static_cast<int>(c.size());
        if (score && (!best || *score > *best)) best = score;
    }
    return best;
}

std::vector<std::string> mcpRoutingArgumentKeys(const JSONObject& arguments) {
    std::vector<std::string> keys;
    // Provider key first, then tool-name key; either is omitted when not found.
    if (auto provider = firstArgument(arguments, mcpProviderAliases())) keys.push_back(provider->name);
    if (auto tool = firstArgument(arguments, toolNameKeys())) keys.push_back(tool->name);
    return keys;
}

JSONObject mcpPayloadArguments(const JSONObject& arguments) {
    // A non-empty object payload is taken as the whole payload. An empty one falls through, and
    // its key is then erased below along with the routing keys.
    if (auto found = firstArgument(arguments, mcpPayloadAliases()))
        if (auto object = objectArgumentValue(found->value); object && !object->empty()) return *object;
    JSONObject out = arguments;
    for (const auto& key : mcpRoutingArgumentKeys(arguments)) out.erase(key);
    if (auto key = objectPayloadKey(arguments)) out.erase(*key);
    return out;
}

// Keeps the arguments' own key order and leaves out the routing keys and an object payload key.
std::vector<std::string> mcpDirectPayloadArgumentKeys(const JSONObject& arguments) {
    auto routing = mcpRoutingArgumentKeys(arguments);
    auto payloadKey = objectPayloadKey(arguments);
    std::vector<std::string> out;
    for (const auto& member : arguments) {
        if (std::find(routing.begin(), routing.end(), member.key) != routing.end()) continue;
        if (payloadKey && *payloadKey == member.key) continue;
        out.push_back(member.key);
    }
    return out;
}

JSONObject normalizedSpecificMCPPayloadArguments(const JSONObject& payload, const OpenAIToolSpec& tool,
                                                 const std::optional<ToolCallContext>& context) {
    // `heldShape` owns the shape and must outlive the reference `shape` taken from it.
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    // A schema without properties gives nothing to fit against, so the payload passes through
    // unchanged.
    if (shape.propertyOrder.empty()) return payload;
    JSONObject result;
    for (const auto& member : expandedToolArguments(payload)) {
        if (auto p = propertyName({member.key}, shape.propertyOrder)) {
            result.set(*p, normalizeToolArgumentValue(member.value, *p, tool, context));
        } else if (auto a = aliasPropertyName(member.key, tool.name, shape.propertyOrder); a && !result.contains(*a)) {
            result.set(*a, normalizeToolArgumentValue(member.value, *a, tool, context));
        } else if (shape.allowsAdditionalProperties) {
            result.set(member.key, member.value);
        }
    }
    return result;
}

const OpenAIToolSpec* resolveSpecificMCPTool(const JSONObject& arguments, const std::vector<OpenAIToolSpec>& tools,
                                             const std::optional<ToolCallContext>& context) {
    auto candidates = specificMCPToolNameCandidates(arguments);
    if (candidates.empty()) return nullptr;
    const JSONObject payload = mcpPayloadArguments(arguments);
    // Names missing required arguments after the nested tool name, or after "mcp" when the call
    // names none.
    const std::string fillName = mcpNestedSDKToolName(arguments, "mcp");

    const OpenAIToolSpec* best = nullptr;
    long bestTotal = 0;
    for (const auto& tool : tools) {
        auto score = mcpToolNameMatchScore(tool.name, candidates);
        if (!score) continue;
        JSONObject fitted = normalizedSpecificMCPPayloadArguments(payload, tool, context);
        fillMissingRequiredSchemaArguments(fitted, payload, fillName, tool, context);
        // A satisfied schema adds 10000, so a suffix-matched spec that fits (10118) beats an
        // exact-named spec that does not (1010).
        long total = *score + (toolArgumentsSatisfySchema(fitted, tool) ? 10000 : 0);
        // Strict comparison keeps the earliest spec in list order on ties; the `!best` check lets
        // a first total of any size be taken.
        if (!best || total > bestTotal) {
            best = &tool;
            bestTotal = total;
        }
    }
    return best;
}

std::optional<MCPTarget> explicitMCPTarget(std::string_view clientToolName) {
    std::string t = text::trimmed(clientToolName);
    // The prefix test is case-sensitive and runs after trimming; names the vocabulary already maps
    // are left to that mapping.
    if (text::startsWith(t, "mcp__") && !isKnownMappedToolName(t)) return MCPTarget{"client", t};
    return std::nullopt;
}

std::string mcpNestedSDKToolName(const JSONObject& arguments, std::string_view fallback) {
    // A nested tool name is passed through `canonicalToolName`; a non-string or missing one falls
    // back.
    if (auto name = stringArgument(arguments, toolNameKeys())) return canonicalToolName(*name);
    return std::string(fallback);
}

}  // namespace relayden::OpenAICompatibility
