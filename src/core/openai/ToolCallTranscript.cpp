/*
 * Turns an assistant message's "tool_calls" array into one transcript line for the prompt, and
 * records each call by id for later tool results. appendToolCallTranscript only writes text.
 * rememberToolCalls fills the RememberedToolCalls map, merging in what the agent-side store holds
 * for each id. jsonArguments and parsedArguments both reduce argument text to a JSON object,
 * falling back to the empty object when it is not one.
 */
#include "openai/ToolCallTranscript.h"

#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "openai/PromptTexts.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

namespace {

// Malformed JSON and valid JSON that is not an object (such as "[1]" or "3") both give the empty
// object; only JSONReadError is caught, so other exceptions still propagate.
JSONObject parsedArguments(std::string_view text) {
    try {
        JSONValue parsed = JSONReader::parse(text);
        if (auto object = parsed.objectValue()) return std::move(*object);
    } catch (const JSONReadError&) {
    }
    return {};
}

}  // namespace

void appendToolCallTranscript(std::vector<std::string>& lines, std::string_view role, const JSONArray& toolCalls) {
    std::string entries;
    for (const auto& call : toolCalls) {
        const JSONValue* function = call.get("function");
        // Calls without an object "function" add no entry; if no call adds one, the fallback below
        // writes the raw array instead.
        if (!function || !function->isObject()) continue;
        auto id = call.getString("id");
        auto name = function->getString("name");
        auto arguments = function->getString("arguments");
        if (!entries.empty()) entries.push_back('\n');
        entries.append("tool_call(id: ");
        entries.append(id ? *id : "unknown");
        entries.append(", name: ");
        entries.append(name ? *name : "unknown");
        entries.append(", args: ");
        entries.append(arguments ? *arguments : "{}");
        entries.push_back(')');
    }
    // For role "assistant" with two calls, the element is the upper-cased role plus the suffix, a
    // newline, then two tool_call lines separated by a newline.
    std::string line = text::upper(role) + PromptTexts::toolCallsSuffix;
    if (!entries.empty()) {
        line.push_back('\n');
        line.append(entries);
    } else {
        // Reached when no call had a function object, including an empty array; if the array
        // cannot be written as JSON, nothing is appended at all.
        auto json = JSONWriter::write(JSONValue(toolCalls), JSONStyle::compact());
        if (!json) return;
        line.push_back(' ');
        line.append(*json);
    }
    lines.push_back(std::move(line));
}

void rememberToolCalls(const JSONArray& toolCalls, RememberedToolCalls& remembered,
                       const SDKToolCallMemoryStore* toolCallMemory) {
    for (const auto& call : toolCalls) {
        auto id = call.getString("id");
        const JSONValue* function = call.get("function");
        if (!id || !function || !function->isObject()) continue;
        auto name = function->getString("name");
        if (!name) continue;
        auto text = function->getString("arguments");
        // The sdk fields start empty and stay so when the store is absent or has no entry for this
        // id; absent "arguments" is parsed as "{}".
        ResponseToolCallMemory memory{*name, parsedArguments(text ? std::string_view(*text) : "{}"), {}, {}};
        if (auto sdk = toolCallMemory ? toolCallMemory->lookup(*id) : std::nullopt) {
            memory.sdkName = std::move(sdk->name);
            memory.sdkArguments = std::move(sdk->arguments);
        }
        // Assignment rather than insert, so a repeated id replaces the earlier call's memory.
        remembered[*id] = std::move(memory);
    }
}

JSONObject jsonArguments(const JSONValue* value) {
    if (!value) return {};
    if (auto object = value->objectValue()) return *object;
    if (auto text = value->stringValue()) return parsedArguments(*text);
    return {};
}

}  // namespace relayden::OpenAICompatibility
