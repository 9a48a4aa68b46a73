/*
 * Builds the prompt section listing the client's tools. It writes a heading, the tool names, fixed
 * rules, and a file-tool or shell hint. Then come one compact JSON record per tool, the routing
 * map from agent tools to client tools, and a closing hint taken from tool_choice.
 * shouldIncludeToolInventory decides whether a prompt gets the section at all.
 * ToolInventorySection builds the lines once and copies them into every prompt that appends it.
 */
#include "openai/ToolInventory.h"

#include "openai/PromptTexts.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/RequiredLocalToolHints.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Counted in graphemes, not bytes: a 200-grapheme description becomes its first 180 graphemes
// followed by "...", while one of exactly 180 is kept whole.
constexpr std::size_t descriptionLimit = 180;

// Only the string "required" counts here; a tool_choice naming a function is recognised separately
// by toolChoiceFunctionName.
bool isRequired(const JSONValue* toolChoice) {
    return toolChoice && toolChoice->stringValue() && *toolChoice->stringValue() == "required";
}

// A record the writer cannot serialise adds no line, so the line count can fall short of the tool
// count.
void appendRecordLine(std::vector<std::string>& lines, const JSONObject& record) {
    if (auto json = JSONWriter::write(JSONValue(record), JSONStyle::compact())) lines.push_back(std::move(*json));
}

JSONObject clientRoute(std::string_view toolName, const char* args) {
    return JSONObject{{"providerIdentifier", PromptTexts::clientProvider},
                      {"toolName", std::string(toolName)},
                      {"args", args}};
}

}  // namespace

bool shouldIncludeToolInventory(const std::vector<OpenAIToolSpec>& tools, const JSONValue* toolChoice,
                                std::string_view latestUserText, bool sawToolResult,
                                LocalToolRequirement& requirement) {
    // The checks run in order: no tools means never. A seen tool result, a named function or
    // "required" means always. Only when none of these decides is the requirement asked about the
    // latest user text.
    if (tools.empty()) return false;
    if (sawToolResult) return true;
    if (toolChoiceFunctionName(toolChoice)) return true;
    if (isRequired(toolChoice)) return true;
    return requirement(latestUserText);
}

bool shouldIncludeToolInventory(const std::vector<OpenAIToolSpec>& tools, const JSONValue* toolChoice,
                                std::string_view latestUserText, bool sawToolResult) {
    // A fresh requirement for this one call; the other overload lets a request reuse one shared
    // requirement across calls.
    LocalToolRequirement requirement(tools);
    return shouldIncludeToolInventory(tools, toolChoice, latestUserText, sawToolResult, requirement);
}

void appendToolInventory(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                         const JSONValue* toolChoice, const std::optional<ToolCallContext>& context) {
    if (tools.empty()) return;
    // An empty line separates the section from the prompt lines before it.
    lines.emplace_back();
    lines.emplace_back(PromptTexts::inventoryHeading);
    std::string targets = PromptTexts::inventoryTargetsLead;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i > 0) targets.append(", ");
        targets.append(tools[i].name);
    }
    lines.push_back(std::move(targets));
    for (const char* rule : PromptTexts::inventoryRules) lines.emplace_back(rule);
    // The file-tools line wins when dedicated compatible tools exist; the shell fallback is added
    // only otherwise, and neither line when the client has none of these.
    if (hasDedicatedCompatibleTool({"write", "edit", "read", "grep", "glob", "ls", "delete"}, tools))
        lines.emplace_back(PromptTexts::inventoryFileTools);
    else if (hasCompatibleTool("shell", tools))
        lines.emplace_back(PromptTexts::inventoryShellFallback);
    for (const auto& tool : tools) appendRecordLine(lines, toolInventoryRecord(tool));
    appendSDKRoutingMap(lines, tools, context);
    // A named function takes precedence over "required", so at most one closing hint is added.
    if (auto function = toolChoiceFunctionName(toolChoice))
        lines.push_back(requestedToolHint(*function));
    else if (isRequired(toolChoice))
        lines.emplace_back(PromptTexts::mustCallTool);
}

JSONObject toolInventoryRecord(const OpenAIToolSpec& tool) {
    JSONObject record;
    record.append("name", tool.name);
    if (tool.description && !tool.description->empty()) {
        const std::string& description = *tool.description;
        if (text::graphemeCount(description) > descriptionLimit)
            record.append("description", std::string(text::graphemePrefix(description, descriptionLimit)) + "...");
        else
            record.append("description", description);
    }
    if (tool.parameters) record.append("parameters", PromptTexts::parametersThroughSchema);
    // The route uses the trimmed name while "name" keeps it as given; a name that is blank after
    // trimming gets a record without sdk_mcp.
    auto trimmed = text::trim(tool.name);
    if (!trimmed.empty()) record.append("sdk_mcp", clientRoute(trimmed, PromptTexts::matchThisToolSchema));
    return record;
}

void appendSDKRoutingMap(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                         const std::optional<ToolCallContext>& context) {
    auto records = sdkRoutingRecords(tools, context);
    if (records.empty()) return;
    lines.emplace_back(PromptTexts::routingMapHeading);
    lines.emplace_back(PromptTexts::routingMapPreference);
    for (const auto& record : records) appendRecordLine(lines, record);
}

std::vector<JSONObject> sdkRoutingRecords(const std::vector<OpenAIToolSpec>& tools,
                                          const std::optional<ToolCallContext>& context) {
    std::vector<JSONObject> records;
    for (const auto& tool : tools) {
        auto trimmed = text::trim(tool.name);
        // Blank-named tools get no preferred route, matching toolInventoryRecord, which gives them
        // no sdk_mcp.
        if (trimmed.empty()) continue;
        JSONObject record;
        record.append("sdk", "mcp");
        record.append("preferred", true);
        record.append("client", tool.name);
        record.append("sdkArgs", clientRoute(trimmed, PromptTexts::matchClientSchema));
        records.push_back(std::move(record));
    }
    for (const auto& sample : sdkRoutingSamples()) {
        // Each sample agent call is normalised and mapped onto the client's tools; a sample with
        // no client counterpart adds no record.
        auto client = clientToolCall(normalizeSDKToolCall(sample), tools, context);
        if (!client) continue;
        JSONObject record;
        record.append("sdk", sample.name);
        record.append("preferred", false);
        record.append("compatibility", true);
        record.append("client", std::move(client->name));
        record.append("clientArgs", std::move(client->arguments));
        records.push_back(std::move(record));
    }
    return records;
}

void ToolInventorySection::appendTo(std::vector<std::string>& lines) {
    // Built on the first call only; later calls copy the cached lines. The section holds
    // references, so tools, context and toolChoice must stay alive as long as it is used.
    if (!lines_) {
        lines_.emplace();
        appendToolInventory(*lines_, tools_, toolChoice_, context_);
    }
    lines.insert(lines.end(), lines_->begin(), lines_->end());
}

}  // namespace relayden::OpenAICompatibility
