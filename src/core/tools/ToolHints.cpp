/*
 * Builds the text told back to the agent when its tool call cannot be fitted to a client tool, or
 * when the client rejected the arguments. toolCallRetryHint normalizes the call, fits it with
 * fittedToolCall, and reports the mapped tool, the normalized arguments and the required-argument
 * summary. toolResultRepairHint adds a repair notice, but only when the result text reads as an
 * argument error; it first rebuilds the agent's call from remembered calls through
 * sdkFeedbackCall. The summaries walk required properties recursively under one shared byte
 * budget.
 */
#include "tools/ToolHints.h"

#include <algorithm>

#include "model/RememberedToolCalls.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolResolution.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Longer argument text is cut to this many graphemes and ends with "...".
constexpr std::size_t retryArgumentsCharacterLimit = 700;

// A client schema is free to repeat required names, and each repetition walks
// the subtree again; without a bound a small crafted schema yields exponentially
// many entries. Real schemas stay far below this.
constexpr std::size_t requiredSummaryByteLimit = 16 * 1024;

// used counts each entry's bytes plus 2 for the ", " it gets when joined. Once exhausted is set,
// every remaining recursion returns at once.
struct SummaryBudget {
    std::size_t used = 0;
    bool exhausted = false;
};

void summarize(const std::string& prefix, const JSONValue* schema, SummaryBudget& budget,
               std::vector<std::string>& out) {
    if (budget.exhausted) return;
    auto add = [&](std::string entry) {
        // The check leaves out the separator. With used at 16380, a 10-byte entry gives 16390,
        // which is over 16384, so it becomes "..." and the walk stops.
        if (budget.used + entry.size() > requiredSummaryByteLimit) {
            budget.exhausted = true;
            out.push_back("...");
            return;
        }
        budget.used += entry.size() + 2;
        out.push_back(std::move(entry));
    };

    // A null or non-object schema, such as a boolean schema, is summarized as "prefix:unknown".
    const JSONObject* object = schema ? schema->objectValue() : nullptr;
    if (!object) {
        add(prefix + ":unknown");
        return;
    }
    static const JSONObject noProperties;
    const JSONObject* properties = schema->getObject("properties");
    if (!properties) properties = &noProperties;
    std::vector<std::string> required;
    if (const JSONArray* names = schema->getArray("required"))
        for (const auto& name : *names)
            if (const std::string* s = name.stringValue()) required.push_back(*s);

    // Only required properties are listed, in sorted order, each under "prefix.property". Optional
    // properties are left out. With prefix "edit" and required [path, old], the output is
    // "edit.old:…" and then "edit.path:…".
    if (!properties->empty() && !required.empty()) {
        std::sort(required.begin(), required.end());
        std::vector<std::string> keys;
        keys.reserve(properties->size());
        for (const auto& member : *properties) keys.push_back(member.key);
        for (const auto& name : required) {
            // A required name no property matches is kept as written; find then gives null and the
            // entry reads ":unknown".
            std::string property = propertyName({name}, keys).value_or(name);
            summarize(prefix + "." + property, properties->find(property), budget, out);
            if (budget.exhausted) return;
        }
        return;
    }
    // An array with object items is summarized through its items under "prefix[]".
    if (const JSONValue* items = schema->get("items"); items && items->isObject()) {
        summarize(prefix + "[]", items, budget, out);
        return;
    }
    add(prefix + ":" + schemaTypeLabel(schema));
}

// Written as compact sorted JSON. A failed write or invalid UTF-8 gives "{}", so the hint never
// carries broken text.
std::string retryArgumentsText(const JSONObject& arguments) {
    auto written = JSONWriter::write(JSONValue(arguments), JSONStyle::compactSorted());
    if (!written || !text::isValidUTF8(*written)) return "{}";
    if (text::graphemeCount(*written) <= retryArgumentsCharacterLimit) return std::move(*written);
    return std::string(text::graphemePrefix(*written, retryArgumentsCharacterLimit)) + "...";
}

std::vector<std::string> toolNames(const std::vector<OpenAIToolSpec>& tools) {
    std::vector<std::string> names;
    names.reserve(tools.size());
    for (const auto& tool : tools) names.push_back(tool.name);
    return names;
}

}  // namespace

// The three outcomes are: no client tool matched, a tool matched but the arguments fail its
// schema, or a tool matched with fitting arguments. Only the failing case also lists every schema
// property.
std::string toolCallRetryHint(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                              const std::optional<ToolCallContext>& context) {
    CursorToolCall normalized = normalizeSDKToolCall(call);
    const std::string& name = normalized.name;
    auto fitted = fittedToolCall(normalized, tools, context);
    if (!fitted) {
        if (tools.empty()) return "No client tool inventory was available for SDK " + name + ".";
        return "SDK " + name + " did not match any client tool. Available client tools: " +
               text::join(toolNames(tools), ", ") + ".";
    }

    const OpenAIToolSpec* tool = fitted->tool;
    std::string argumentsText = retryArgumentsText(fitted->arguments);
    if (!fitted->fits)
        return "SDK " + name + " mapped to client " + tool->name +
               ", but normalized arguments do not satisfy the client JSON schema. Normalized arguments: " +
               argumentsText + ". Required client arguments: " + toolRequiredArgumentSummary(*tool) +
               ". Client schema properties: " + toolSchemaPropertySummary(*tool) + ".";
    return "SDK " + name + " maps to client " + tool->name + "; retry with normalized arguments " + argumentsText +
           ". Required client arguments: " + toolRequiredArgumentSummary(*tool) + ".";
}

std::optional<std::string> toolResultRepairHint(std::string_view toolCallID, std::string_view toolName,
                                                std::string_view text, const RememberedToolCalls& remembered,
                                                const std::vector<OpenAIToolSpec>& tools,
                                                const std::optional<ToolCallContext>& context,
                                                const SDKToolCallMemoryStore* toolCallMemory) {
    // Any other result text gets no hint.
    if (!isClientToolArgumentError(text)) return std::nullopt;
    SDKFeedbackCall call = sdkFeedbackCall(toolCallID, toolName, remembered, tools, toolCallMemory);
    // The call is rebuilt from remembered calls or memory and normalized again inside
    // toolCallRetryHint.
    std::string hint = toolCallRetryHint(CursorToolCall{std::move(call.name), std::move(call.arguments)}, tools, context);
    return "LOCAL TOOL ERROR REPAIR: The client rejected the previous local tool arguments. " + hint +
           " Do not repeat the rejected arguments; retry once with the normalized client argument shape above, or "
           "choose another SDK route from the routing map.";
}

// The phrases are matched against the text in lower case, so "SchemaError" and "schemaerror" both
// count.
bool isClientToolArgumentError(std::string_view text) {
    static const text::LowerNeedles phrases = {"schemaerror",    "invalid arguments", "invalid tool",
                                               "missing key",    "missing required",  "satisfies the expected schema",
                                               "tool_use_error", "nosuchtool"};
    return text::lowerContainsAny(text, phrases);
}

std::string toolRequiredArgumentSummary(const OpenAIToolSpec& tool) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    if (shape.required.empty()) return "none";
    SummaryBudget budget;
    std::vector<std::string> entries;
    // The set is already in ascending order.
    for (const auto& required : shape.required) {
        std::string property = required;
        for (const auto& candidate : shape.propertyOrder)
            if (text::nameKey(candidate) == required) {
                property = candidate;
                break;
            }
        summarize(property, shape.property(property), budget, entries);
        if (budget.exhausted) break;
    }
    return text::join(entries, ", ");
}

// Lists every declared property with only its type label, unbounded and without descending into
// nested schemas.
std::string toolSchemaPropertySummary(const OpenAIToolSpec& tool) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    if (shape.propertyOrder.empty()) return "none";
    std::vector<std::string> entries;
    entries.reserve(shape.propertyOrder.size());
    for (const auto& name : shape.propertyOrder) entries.push_back(name + ":" + schemaTypeLabel(shape.property(name)));
    return text::join(entries, ", ");
}

std::vector<std::string> requiredArgumentSummary(std::string_view prefix, const JSONValue* schema) {
    SummaryBudget budget;
    std::vector<std::string> out;
    summarize(std::string(prefix), schema, budget, out);
    return out;
}

// String enum values win: {"enum":["a","b"]} gives "enum(a|b)". An enum with no strings falls
// through to the JSON types, and "any" is used when there are none. A string const is appended as
// "=value".
std::string schemaTypeLabel(const JSONValue* schema) {
    const JSONObject* object = schema ? schema->objectValue() : nullptr;
    if (!object) return "unknown";
    if (const JSONArray* values = schema->getArray("enum")) {
        std::vector<std::string> strings;
        for (const auto& value : *values)
            if (const std::string* s = value.stringValue()) strings.push_back(*s);
        if (!strings.empty()) return "enum(" + text::join(strings, "|") + ")";
    }
    std::vector<std::string> types = schemaJSONTypes(*object);
    std::string label = types.empty() ? std::string("any") : text::join(types, "|");
    if (const std::string* constant = schema->getString("const")) label += "=" + *constant;
    return label;
}

}  // namespace relayden::OpenAICompatibility
