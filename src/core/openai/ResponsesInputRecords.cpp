/*
 * Turns a Responses "input" value into the prompt's conversation lines and remembers the function
 * calls it carries. appendResponsesInput dispatches each object item by type. Function calls
 * become a sorted compact JSON record and an entry in the remembered map keyed by call id. Outputs
 * become an output line, a feedback line and possibly a repair hint, named from the remembered
 * call. Compaction items become a summary line, and everything else becomes a role-labelled
 * message. Calls are remembered as they are read, so an output is named only when its call appears
 * earlier in the input or was already in the map.
 */
#include "openai/ResponsesInputRecords.h"

#include "model/RememberedToolCalls.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/ResponsesInputItems.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolHints.h"

namespace relayden::OpenAICompatibility {

namespace {

std::string stringMember(const JSONValue& item, std::string_view key) {
    auto s = item.getString(key);
    return s ? *s : std::string();
}

// Arguments that do not parse, or parse to something other than an object, become an empty object;
// only the reader's JSONReadError is caught.
JSONObject parsedArguments(const std::string& text) {
    try {
        auto parsed = JSONReader::parse(text);
        if (auto object = parsed.objectValue()) return std::move(*object);
    } catch (const JSONReadError&) {
    }
    return {};
}

void appendFunctionCall(const JSONValue& item, std::vector<std::string>& lines, RememberedToolCalls& remembered) {
    std::string callID = stringMember(item, "call_id");
    // "id" is used only when "call_id" is absent or not a string; a present but empty "call_id"
    // stays empty.
    if (!item.getString("call_id")) callID = stringMember(item, "id");
    std::string name = stringMember(item, "name");
    auto argumentsString = item.getString("arguments");
    // Missing arguments are recorded as the text "{}".
    std::string argumentsText = argumentsString ? *argumentsString : std::string("{}");

    // Calls without an id are not remembered, and a later call with the same id replaces an
    // earlier one. The canonical name and the agent-side arguments are left empty because the
    // input carries neither.
    if (!callID.empty()) remembered[callID] = ResponseToolCallMemory{name, parsedArguments(argumentsText), {}, {}};

    JSONObject record{{"arguments", argumentsText}, {"call_id", callID}, {"name", name}};
    // Sorted keys give the record a stable order (arguments, call_id, name), and the arguments
    // appear as the raw JSON string.
    auto written = JSONWriter::write(record, JSONStyle::compactSorted());
    lines.push_back("ASSISTANT FUNCTION_CALL: " + (written ? *written : std::string("{}")));
}

void appendFunctionCallOutput(const JSONValue& item, std::vector<std::string>& lines, RememberedToolCalls& remembered,
                              const std::vector<OpenAIToolSpec>& tools, const SDKToolCallMemoryStore* toolCallMemory) {
    std::string callID = stringMember(item, "call_id");
    const JSONValue* output = item.get("output");
    // A tool output may arrive under "content" when "output" is absent.
    if (!output) output = item.get("content");
    std::string text = responseInputText(output);

    std::string toolName;
    // The name comes only from a call remembered under the same id; otherwise no name label is
    // written.
    if (auto it = remembered.find(callID); it != remembered.end()) toolName = it->second.name;

    std::vector<std::string> labels;
    if (!toolName.empty()) labels.push_back("name=" + toolName);
    if (!callID.empty()) labels.push_back("call_id=" + callID);
    std::string record = "FUNCTION CALL OUTPUT";
    // With both labels the line reads "FUNCTION CALL OUTPUT (name=shell call_id=c1): ..."; with
    // neither, just "FUNCTION CALL OUTPUT: ...".
    if (!labels.empty()) record += " (" + text::join(labels, " ") + ")";
    record += ": ";
    record += text.empty() ? std::string("[empty]") : text;
    lines.push_back(std::move(record));

    // The feedback line is pushed whatever appendToolResultFeedback adds to it.
    std::string feedback = "LOCAL TOOL RESULT: ";
    appendToolResultFeedback(feedback, callID, toolName, text, remembered, tools, toolCallMemory);
    lines.push_back(std::move(feedback));
    // A repair hint is added only when toolResultRepairHint returns one; no hint is requested
    // here.
    if (auto hint = toolResultRepairHint(callID, toolName, text, remembered, tools, std::nullopt, toolCallMemory))
        lines.push_back(std::move(*hint));
}

void appendCompaction(const JSONValue& item, std::vector<std::string>& lines) {
    std::string summary;
    // The order encrypted_content, content, summary lets this read back the item
    // responseCompactionObject writes, which keeps its summary in "encrypted_content".
    if (auto encrypted = LooseJSON::trimmedScalarText(item.get("encrypted_content")))
        summary = *encrypted;
    else if (auto content = LooseJSON::trimmedScalarText(item.get("content")))
        summary = *content;
    else
        summary = responseInputText(item.get("summary"));
    lines.push_back("COMPACTED CONVERSATION SUMMARY: " + (summary.empty() ? std::string("[empty]") : summary));
}

// Messages and every other kind of item; false when the item wrote nothing.
bool appendMessage(const JSONValue& item, const std::string& type, std::vector<std::string>& lines) {
    // Without a role, a "message" item is taken as the assistant and any other type as the user.
    std::string role;
    if (auto r = item.getString("role"))
        role = *r;
    else
        role = type == "message" ? "assistant" : "user";
    std::string text;
    // Items without content are read whole through responseInputText.
    if (auto content = item.get("content"))
        text = contentText(content, role);
    else
        text = responseInputText(&item);
    if (text.empty()) return false;
    // The role is upper-cased as the label: role "user" gives "USER: text".
    lines.push_back(text::upper(role) + ": " + text);
    return true;
}

}  // namespace

ResponsesInputAppendResult appendResponsesInput(const JSONValue* input, std::vector<std::string>& lines,
                                                RememberedToolCalls& remembered,
                                                const std::vector<OpenAIToolSpec>& tools,
                                                const SDKToolCallMemoryStore* toolCallMemory,
                                                std::size_t* droppedCharacters) {
    ResponsesInputAppendResult result;
    // A string input always counts as appended, and writes "[empty]" when it is empty.
    if (input && input->isString()) {
        const auto& s = *input->stringValue();
        lines.push_back(s.empty() ? std::string("[empty]") : s);
        result.appended = true;
        return result;
    }
    if (input && input->isArray()) {
        const auto& list = *input->arrayValue();
        if (LooseJSON::allObjects(list)) {
            for (const auto& item : list) {
                auto typeString = item.getString("type");
                std::string type = typeString ? *typeString : std::string();
                if (type == "function_call") {
                    appendFunctionCall(item, lines, remembered);
                    result.appended = true;
                } else if (type == "function_call_output") {
                    appendFunctionCallOutput(item, lines, remembered, tools, toolCallMemory);
                    result.appended = true;
                    result.sawToolOutput = true;
                } else if (type == "compaction") {
                    appendCompaction(item, lines);
                    result.appended = true;
                } else if (appendMessage(item, type, lines)) {
                    result.appended = true;
                }
                // Runs after every item, including one that wrote nothing, so the counted lines
                // are released item by item.
                if (droppedCharacters) *droppedCharacters += countAndDropLeadingLines(lines);
            }
            return result;
        }
        // A mixed list: an object element is not read as an item but written as its textual form.
        for (const auto& element : list) {
            // Each element is handled as an input of its own, and its flags are OR-ed into the
            // result.
            auto inner = appendResponsesInput(&element, lines, remembered, tools, toolCallMemory, droppedCharacters);
            result.appended = result.appended || inner.appended;
            result.sawToolOutput = result.sawToolOutput || inner.sawToolOutput;
        }
        return result;
    }
    // Unlike a string input, other values that read as empty text write nothing and leave appended
    // false.
    auto t = responseInputText(input);
    if (!t.empty()) {
        lines.push_back(std::move(t));
        result.appended = true;
    }
    return result;
}

}  // namespace relayden::OpenAICompatibility
