/*
 * Builds the feedback record that reports a client tool's result back to the agent: one compact
 * JSON object with the call ID, the agent tool name, the arguments and the result text.
 * sdkFeedbackCall recovers the agent-side name and arguments. It prefers what the conversation
 * remembered, then the tool-call store, then the call ID, and only then infers them from the
 * client tool's name, schema and arguments. ArgumentRecords flattens wrapper objects and
 * file-operation lists, including ones sent as JSON text, into an ordered list. The inference and
 * agentArguments search that list first to last.
 */
#include "tools/ToolResultFeedback.h"

#include <algorithm>
#include <exception>

#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentValues.h"
#include "tools/MCPRouting.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ShellFallback.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolSpecFacts.h"

namespace relayden::OpenAICompatibility {

namespace {

using Keys = std::vector<std::string>;
using Records = ArgumentRecords;

// Records are expanded at depths 0 to 3 only.
constexpr int argumentRecordDepthLimit = 4;

Keys joined(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records are searched in the order append added them, so the top-level object wins over anything
// nested.
const JSONMember* firstInRecords(const Records& records, const Keys& keys) { return records.find(keys); }

bool nonBlankString(const JSONMember* found) {
    if (!found) return false;
    const std::string* s = found->value.stringValue();
    return s && !text::isBlank(*s);
}

std::optional<JSONValue> valueOf(const JSONMember* found) {
    if (!found) return std::nullopt;
    return found->value;
}

// Keeps the key as written, because sdkTimeoutArgument needs it to tell a seconds key from a
// milliseconds key.
std::optional<NamedArgument> named(const JSONMember* found) {
    if (!found) return std::nullopt;
    return NamedArgument{found->key, found->value};
}

// Words are compared exactly, so callers pass a normalised word, and an empty word matches
// nothing. The four lists share no word, so table order never decides a result.
std::optional<std::string> operationWordTool(const std::string& word) {
    static const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"write", "writefile", "create", "createfile", "overwrite", "overwritefile"}, "write"},
        {{"replace", "replacefile", "replacetext", "strreplace", "searchreplace", "edit", "editfile", "update",
          "updatefile"},
         "edit"},
        {{"read", "readfile", "view", "viewfile", "open", "openfile"}, "read"},
        {{"delete", "deletefile", "remove", "removefile"}, "delete"},
    };
    for (const auto& [words, tool] : table)
        for (const auto& w : words)
            if (w == word) return tool;
    return std::nullopt;
}

using Row = std::pair<std::string, std::optional<JSONValue>>;

// nested searches every record, wrappers and operation lists included, while top looks only at the
// call's own object. For each agent key, the first alias found fills it, and a key with no alias
// present is left out. A canonical name not handled here gets the client arguments unchanged.
JSONObject agentArguments(const std::string& canonical, const JSONObject& arguments, const OpenAIToolSpec* tool) {
    // read, delete and edit also take a directory key as the path; write does not.
    static const Keys pathOrDirectory = joined(pathPropertyAliases(), {"directory"});
    Records records(arguments);
    auto nested = [&](const Keys& keys) { return valueOf(firstInRecords(records, keys)); };
    auto top = [&](const Keys& keys) { return valueOf(findArgument(arguments, keys)); };

    if (canonical == "shell") {
        static const Keys timeoutKeys = {"timeout", "timeoutMs", "timeout_ms", "timeoutSeconds", "timeout_seconds"};
        auto timeout = named(firstInRecords(records, timeoutKeys));
        // The agent's command is one line, never the list or argument vector the client took.
        std::optional<JSONValue> command;
        if (auto found = firstInRecords(records, shellCommandAliases())) {
            auto line = shellCommandLine(found->value, found->key);
            // When the value cannot be made into one line, the raw value is passed on as found.
            command = line ? JSONValue(std::move(*line)) : found->value;
        }
        // Each key is searched separately, so workingDirectory may come from a wrapper record
        // while command comes from the top level.
        return compactJSON({Row{"command", std::move(command)},
                            Row{"workingDirectory", nested(shellWorkdirAliases())},
                            Row{"timeout", sdkTimeoutArgument(timeout, tool)}});
    }
    if (canonical == "write")
        return compactJSON({Row{"path", nested(pathPropertyAliases())},
                            Row{"fileText", nested(joined(fileContentAliases(), newTextAliases()))}});
    if (canonical == "read")
        return compactJSON({Row{"path", nested(pathOrDirectory)},
                            Row{"offset", nested({"offset", "start", "startLine", "start_line"})},
                            Row{"limit", nested({"limit", "maxLines", "max_lines", "lineCount", "line_count"})}});
    if (canonical == "delete") return compactJSON({Row{"path", nested(pathOrDirectory)}});
    if (canonical == "edit")
        return compactJSON({Row{"path", nested(pathOrDirectory)}, Row{"oldString", nested(oldTextAliases())},
                            Row{"newString", nested(newTextAliases())}});
    // From glob on, arguments come from the top-level object only; nested records are not
    // searched.
    if (canonical == "glob")
        return compactJSON({Row{"targetDirectory", top(globPathAliases())},
                            Row{"globPattern", top(globPatternAliases(true))}});
    if (canonical == "grep")
        return compactJSON(
            {Row{"pattern", top({"pattern", "query", "search", "regex"})},
             Row{"path", top(joined(pathPropertyAliases(), {"directory", "cwd"}))},
             Row{"glob", top({"glob", "include"})},
             Row{"caseInsensitive", top({"caseInsensitive", "case_insensitive", "ignoreCase", "ignore_case"})},
             Row{"literal", top({"literal", "fixedString", "fixed_string"})},
             Row{"context", top({"context", "contextLines", "context_lines"})},
             Row{"headLimit", top({"headLimit", "head_limit", "limit", "maxResults", "max_results"})}});
    if (canonical == "ls")
        return compactJSON({Row{"path", top(joined(pathPropertyAliases(), {"directory", "dir"}))},
                            Row{"limit", top({"limit", "maxResults", "max_results"})}});
    if (canonical == "readlints") return compactJSON({Row{"paths", top(fileCollectionAliases())}});
    if (canonical == "semsearch")
        return compactJSON({Row{"query", top(semanticSearchQueryAliases())},
                            Row{"targetDirectories", top(semanticSearchDirectoryAliases())},
                            Row{"explanation", top({"explanation", "reason", "why", "description"})}});
    if (canonical == "todowrite") return compactJSON({Row{"todos", top(todoCollectionAliases())}});
    if (canonical == "task")
        return compactJSON({Row{"description", top({"description", "desc", "summary"})},
                            Row{"prompt", top({"prompt", "instructions", "input", "query"})},
                            Row{"subagentType", top(taskSubagentTypeAliases())}});
    if (canonical == "createplan")
        return compactJSON({Row{"plan", top({"plan", "overview", "description", "summary"})},
                            Row{"todos", top(todoCollectionAliases())}, Row{"name", top({"name", "title"})}});
    if (canonical == "generateimage")
        return compactJSON(
            {Row{"description", top({"description", "desc", "summary", "prompt", "input", "query"})},
             Row{"filePath", top(imageOutputPathAliases())}});
    if (canonical == "recordscreen") return compactJSON({Row{"mode", top({"mode", "action", "operation", "op"})}});
    return arguments;
}

}  // namespace

// Holds pointers to arguments and to every nested object within it, so arguments must outlive the
// records. Objects parsed from JSON text are owned by read_.
ArgumentRecords::ArgumentRecords(const JSONObject& arguments, int depth) { append(arguments, depth); }

// Adds the object itself first, then recurses depth first. records_ therefore lists the top
// object, each wrapper's contents before the next wrapper, and then the operation items.
void ArgumentRecords::append(const JSONObject& arguments, int depth) {
    records_.push_back(&arguments);
    if (depth >= argumentRecordDepthLimit) return;
    // Most arguments hold no wrapper or operation list: one look at each member's name settles that.
    static const std::vector<std::string> expanding = [] {
        std::vector<std::string> names;
        for (const auto* list : {&wrapperObjectPropertyAliases(), &fileOperationArrayAliases()})
            for (const auto& alias : *list) names.push_back(text::normalizedName(alias));
        return names;
    }();
    if (std::none_of(arguments.begin(), arguments.end(), [](const JSONMember& member) {
            return std::find(expanding.begin(), expanding.end(), text::normalizedName(member.key)) != expanding.end();
        }))
        return;

    // A value, or the JSON text of one, of the kind asked for; what is read from a text is kept.
    auto read = [&](const JSONValue& value, char opening, JSONValue::Kind kind) -> const JSONValue* {
        if (value.kind() == kind) return &value;
        const std::string* s = value.stringValue();
        if (!s) return nullptr;
        std::string_view trimmedText = text::trim(*s);
        if (!text::startsWith(trimmedText, std::string_view(&opening, 1))) return nullptr;
        try {
            auto parsed = std::make_unique<JSONValue>(JSONReader::parse(trimmedText));
            if (parsed->kind() != kind) return nullptr;
            // Each parsed value sits behind its own unique_ptr, so pointers already stored in
            // records_ stay valid as read_ grows.
            read_.push_back(std::move(parsed));
            return read_.back().get();
        } catch (const std::exception&) {
            // Text that is not JSON of that kind is skipped.
            return nullptr;
        }
    };
    // Each wrapper alias is looked up separately, so an object carrying two different wrapper keys
    // contributes both.
    for (const auto& key : wrapperObjectPropertyAliases()) {
        const JSONMember* found = findArgument(arguments, key);
        if (!found) continue;
        if (const JSONValue* object = read(found->value, '{', JSONValue::Kind::Object))
            append(*object->objectValue(), depth + 1);
    }
    for (const auto& key : fileOperationArrayAliases()) {
        const JSONMember* found = findArgument(arguments, key);
        if (!found) continue;
        const JSONValue* items = read(found->value, '[', JSONValue::Kind::Array);
        if (!items) continue;
        // An object item is added as it is and a string item is read as an object's JSON; any
        // other item is skipped.
        for (const auto& item : *items->arrayValue()) {
            if (const JSONObject* object = item.objectValue()) {
                append(*object, depth + 1);
                continue;
            }
            const std::string* s = item.stringValue();
            if (!s) continue;
            std::string_view trimmedText = text::trim(*s);
            if (!text::startsWith(trimmedText, "{")) continue;
            try {
                auto parsed = std::make_unique<JSONValue>(JSONReader::parse(trimmedText));
                if (!parsed->objectValue()) continue;
                read_.push_back(std::move(parsed));
                append(*read_.back()->objectValue(), depth + 1);
            } catch (const std::exception&) {
                // Text that is not an object's JSON is skipped.
            }
        }
    }
}

// Returns a match from the first record, in list order, that holds any of keys; which key wins
// inside one record is up to findArgument.
const JSONMember* ArgumentRecords::find(const std::vector<std::string>& keys) const {
    for (const JSONObject* record : records_)
        if (const JSONMember* found = findArgument(*record, keys)) return found;
    return nullptr;
}

// Copies each record out, so the result stays usable after the temporary ArgumentRecords and its
// parsed objects are gone.
std::vector<JSONObject> argumentRecords(const JSONObject& arguments, int depth) {
    std::vector<JSONObject> out;
    ArgumentRecords records(arguments, depth);
    for (const JSONObject* record : records.list()) out.push_back(*record);
    return out;
}

std::optional<NamedArgument> firstArgumentInRecords(const JSONObject& arguments, const std::vector<std::string>& keys) {
    return named(ArgumentRecords(arguments).find(keys));
}

// Unlike find, a match that is not a string or is blank does not stop the search, so a later
// record's non-blank string can still be returned, trimmed.
std::optional<std::string> firstStringArgumentInRecords(const JSONObject& arguments,
                                                        const std::vector<std::string>& keys) {
    ArgumentRecords records(arguments);
    for (const JSONObject* record : records.list()) {
        const JSONMember* found = findArgument(*record, keys);
        if (!found) continue;
        if (const std::string* s = found->value.stringValue(); s && !text::isBlank(*s)) return text::trimmed(*s);
    }
    return std::nullopt;
}

// Entries with no value are skipped, so an absent argument never appears as a key with null.
JSONObject compactJSON(std::vector<std::pair<std::string, std::optional<JSONValue>>> entries) {
    JSONObject out;
    for (auto& [key, value] : entries)
        if (value) out.set(std::move(key), std::move(*value));
    return out;
}

// Converts a timeout to milliseconds, and a value that is not a number passes through untouched.
// The key decides first: a key normalising to timeoutseconds with value 30 yields 30000, while one
// normalising to timeoutms keeps 30.
std::optional<JSONValue> sdkTimeoutArgument(const std::optional<NamedArgument>& argument, const OpenAIToolSpec* tool) {
    if (!argument) return std::nullopt;
    auto number = argument->value.doubleValue();
    if (!number) return argument->value;

    std::string key = text::normalizedName(argument->name);
    if (key == "timeoutms" || key == "timeoutmilliseconds" || key == "milliseconds") return *number;
    if (key == "timeoutseconds" || key == "seconds") return *number * 1000;
    if (!tool) return *number;

    // For a plain timeout key, the client tool's schema decides. The timeout property the tool
    // declares, or else the argument's own name, is checked for a seconds unit.
    auto heldShape = toolShape(*tool);
    const ParameterSchemaShape& shape = *heldShape;
    std::string property =
        propertyName({"timeout", "timeoutMs", "timeout_ms", "timeoutSeconds", "timeout_seconds"}, shape.propertyOrder)
            .value_or(argument->name);
    if (toolPropertyPrefersSecondsTimeout(*tool, property)) return *number * 1000;
    return *number;
}

// The operation word is tried first, so an action whose normalised word is view reads as read
// whatever the tool's schema. Only without such a word do the schema checks run, in the order
// shell, edit, write, glob, grep, ls. Each needs the tool to look compatible and the arguments to
// carry that operation's key fields.
std::optional<std::string> inferSDKCanonicalFromClientTool(const JSONObject& arguments, const OpenAIToolSpec* tool) {
    static const Keys operationKeys = {"command", "action", "operation", "op", "mode"};
    static const Keys grepPatternKeys = {"pattern", "query", "search", "regex", "searchPattern", "search_pattern"};
    static const Keys lsPathKeys = joined(pathPropertyAliases(), {"directory", "dir"});
    Records records(arguments);

    std::string word;
    if (auto op = firstInRecords(records, operationKeys))
        if (const std::string* s = op->value.stringValue()) word = text::normalizedName(*s);
    if (auto byWord = operationWordTool(word)) return byWord;

    if (!tool) return std::nullopt;
    const OpenAIToolSpec& t = *tool;
    if (schemaLooksCompatible("shell", t))
        if (auto found = firstInRecords(records, shellCommandAliases()))
            if (auto line = shellCommandLine(found->value, found->key); line && !text::isBlank(*line)) return "shell";
    // Edit is tried before write, so a call that holds old and new text beside a path and content
    // is taken as an edit.
    if (schemaLooksCompatible("edit", t) && firstInRecords(records, oldTextAliases()) &&
        firstInRecords(records, newTextAliases()))
        return "edit";
    if (schemaLooksCompatible("write", t) && firstInRecords(records, pathPropertyAliases()) &&
        firstInRecords(records, fileContentAliases()))
        return "write";
    if (schemaLooksCompatible("glob", t) && nonBlankString(firstInRecords(records, globPatternAliases(true))))
        return "glob";
    if (schemaLooksCompatible("grep", t) && nonBlankString(firstInRecords(records, grepPatternKeys))) return "grep";
    if (schemaLooksCompatible("ls", t) && firstInRecords(records, lsPathKeys)) return "ls";
    return std::nullopt;
}

// Order of choice: a known agent name as it stands, an explicit MCP target, inference from
// arguments and schema, then the client's own name when it is blank or already a known mapped
// name. Anything else is reported as mcp.
std::string sdkFeedbackToolName(std::string_view clientToolName, const JSONObject& arguments,
                                const OpenAIToolSpec* tool) {
    std::string canonical = canonicalToolName(clientToolName);
    if (isKnownSDKCanonicalTool(canonical)) return canonical;
    if (explicitMCPTarget(clientToolName)) return "mcp";
    if (auto inferred = inferSDKCanonicalFromClientTool(arguments, tool)) return *inferred;
    std::string_view trimmedName = text::trim(clientToolName);
    if (trimmedName.empty() || isKnownMappedToolName(trimmedName)) return std::string(clientToolName);
    return "mcp";
}

JSONObject sdkFeedbackArguments(std::string_view clientToolName, const JSONObject& arguments,
                                const OpenAIToolSpec* tool, const std::optional<std::string>& sdkToolName) {
    // A given name is used only when it is a known agent tool; otherwise the name is worked out
    // again from the client call.
    std::string canonical = sdkToolName && isKnownSDKCanonicalTool(*sdkToolName)
                                ? *sdkToolName
                                : sdkFeedbackToolName(clientToolName, arguments, tool);
    // An mcp call is wrapped with the client's tool name and keeps its arguments whole. With a
    // blank name there is nothing to wrap, so the arguments go out unchanged.
    if (canonical == "mcp") {
        std::string_view trimmedName = text::trim(clientToolName);
        if (trimmedName.empty()) return arguments;
        JSONObject out;
        out.append("providerIdentifier", "client");
        out.append("toolName", trimmedName);
        out.append("args", arguments);
        return out;
    }
    return agentArguments(canonical, arguments, tool);
}

// Name and arguments are chosen separately. An entry with an agent name but no agent arguments
// takes its arguments from the store, or else rebuilds them from the client call.
SDKFeedbackCall sdkFeedbackCall(std::string_view toolCallID, std::string_view toolName,
                                const RememberedToolCalls& remembered, const std::vector<OpenAIToolSpec>& tools,
                                const SDKToolCallMemoryStore* toolCallMemory) {
    std::string id(toolCallID);
    const ResponseToolCallMemory* entry = nullptr;
    if (auto it = remembered.find(id); it != remembered.end()) entry = &it->second;
    // Looked up every time, even when the conversation's entry already explains the call.
    std::optional<SDKToolCallMemory> stored;
    if (toolCallMemory) stored = toolCallMemory->lookup(id);

    // The tool name given with the result wins over the remembered one.
    std::string clientName = !toolName.empty() ? std::string(toolName) : entry ? entry->name : std::string();
    // A static empty object lets clientArguments be a reference whether or not an entry exists.
    static const JSONObject noArguments;
    const JSONObject& clientArguments = entry ? entry->arguments : noArguments;
    const OpenAIToolSpec* clientTool = toolSpec(clientName, tools);

    // Precedence for the name: the remembered agent name, the stored memory, the name carried by
    // the call ID, then inference from the client call.
    std::string name;
    if (entry && entry->sdkName)
        name = *entry->sdkName;
    else if (stored)
        name = stored->name;
    else if (auto fromID = sdkCanonical(toolCallID))
        name = *fromID;
    else
        name = sdkFeedbackToolName(clientName, clientArguments, clientTool);

    JSONObject arguments;
    // When arguments are rebuilt, the name chosen above is passed in, so a name taken from the
    // call ID also shapes the arguments.
    if (entry && entry->sdkArguments)
        arguments = *entry->sdkArguments;
    else if (stored)
        arguments = stored->arguments;
    else
        arguments = sdkFeedbackArguments(clientName, clientArguments, clientTool, name);

    return SDKFeedbackCall{std::move(name), std::move(arguments)};
}

void appendToolResultFeedback(std::string& out, std::string_view toolCallID, std::string_view toolName,
                              std::string_view text, const RememberedToolCalls& remembered,
                              const std::vector<OpenAIToolSpec>& tools, const SDKToolCallMemoryStore* toolCallMemory) {
    SDKFeedbackCall call = sdkFeedbackCall(toolCallID, toolName, remembered, tools, toolCallMemory);
    // The record {"toolCallId", "toolName", "arguments", "result"} written compact in place: the
    // result, which can run to megabytes, is copied once.
    const std::size_t start = out.size();
    // The reserve is only a size hint for the fixed keys and quoting; the appends below stay
    // correct if it falls short.
    out.reserve(start + text.size() + toolCallID.size() + call.name.size() + 128);
    out.append("{\"toolCallId\":");
    JSONWriter::appendQuoted(out, toolCallID);
    out.append(",\"toolName\":");
    JSONWriter::appendQuoted(out, call.name);
    out.append(",\"arguments\":");
    // When the arguments cannot be written, the result is not appended either.
    bool written = JSONWriter::writeTo(out, JSONValue(std::move(call.arguments)), JSONStyle::compact());
    if (written) {
        out.append(",\"result\":");
        JSONWriter::appendQuoted(out, text);
        out.push_back('}');
    }
    // Only the bytes added here are checked. On failure they are cut back and the record becomes
    // {}, and whatever out held before stays intact.
    if (!written || !text::isValidUTF8(std::string_view(out).substr(start))) {
        out.resize(start);
        out.append("{}");
    }
}

// Builds the same record as appendToolResultFeedback in a fresh string.
std::string toolResultFeedback(std::string_view toolCallID, std::string_view toolName, std::string_view text,
                               const RememberedToolCalls& remembered, const std::vector<OpenAIToolSpec>& tools,
                               const SDKToolCallMemoryStore* toolCallMemory) {
    std::string out;
    appendToolResultFeedback(out, toolCallID, toolName, text, remembered, tools, toolCallMemory);
    return out;
}

}  // namespace relayden::OpenAICompatibility
