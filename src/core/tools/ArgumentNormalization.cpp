#include "tools/ArgumentNormalization.h"

#include <algorithm>
#include <optional>
#include <set>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentShapes.h"
#include "tools/ArgumentValues.h"
#include "tools/FileEditArguments.h"
#include "tools/MCPRouting.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/RequiredArguments.h"
#include "tools/ShellFallback.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Spellings of the MCP tool-name argument. isMCPWrapperTool also uses them to spot a client
// wrapper's tool-name property.
const std::vector<std::string>& mcpToolNameKeys() {
    static const std::vector<std::string> list = {"toolName", "tool_name", "tool", "name"};
    return list;
}

// a is taken by value, so the caller's list is copied and extended. For example, concat({"path"},
// {"file"}) gives {"path", "file"}, with the key ahead of its aliases.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}


// The copy stages of one pipeline run (per-tool rules, then the leftover keys).
class ArgumentCopier {
public:
    // Only references are held, so the copier must not outlive the arguments, spec, shape or
    // context it was built from. properties_ refers to shape.propertyOrder.
    ArgumentCopier(const JSONObject& args, const OpenAIToolSpec& tool, const ParameterSchemaShape& shape,
                   const std::optional<ToolCallContext>& context)
        : args_(args), tool_(tool), shape_(shape), properties_(shape.propertyOrder), context_(context) {}

    // Public so that normalizeArguments can post-process it once leftovers has run.
    JSONObject result;

    // source is the agent key the value came from. It stays empty for leftovers and for values
    // made up here.
    JSONValue normalise(const JSONValue& value, std::string_view property, std::string_view source = {}) const {
        return normalizeToolArgumentValue(value, property, tool_, context_, source);
    }

    // Only the exact key is looked up in the agent's arguments; the aliases serve only to find the
    // client property. Other agent spellings are left to leftovers. The key is consumed even when
    // no property matched, so it is then dropped rather than placed as a leftover.
    void copy(const std::string& key, const std::vector<std::string>& aliases) {
        const JSONValue* value = args_.find(key);
        if (!value) return;
        if (auto target = propertyName(concat({key}, aliases), properties_))
            give(*target, normalise(*value, *target, key));
        consumed_.insert(key);
    }

    // Unlike copy, any spelling in keys is accepted from the agent, and the spelling actually
    // found is the one consumed. The client property is then sought among keys followed by
    // targets.
    void copyFirst(const std::vector<std::string>& keys, const std::vector<std::string>& targets) {
        auto found = firstArgument(args_, keys);
        if (!found) return;
        if (auto target = propertyName(concat(keys, targets), properties_))
            give(*target, normalise(found->value, *target, found->name));
        consumed_.insert(found->name);
    }

    // The same alias list serves both for finding the agent key and for finding the client
    // property. The value is reshaped by taskSubagentTypeValue before normalisation.
    void copyFirstTaskSubagentType() {
        auto found = firstArgument(args_, taskSubagentTypeAliases());
        if (!found) return;
        if (auto target = propertyName(taskSubagentTypeAliases(), properties_))
            give(*target, normalise(taskSubagentTypeValue(found->value), *target, found->name));
        consumed_.insert(found->name);
    }

    // Lets compound readers such as edit arrays, glob and MCP payloads keep the keys they read
    // away from leftovers.
    void consume(const std::string& key) { consumed_.insert(key); }

    // Canonical names not matched below copy nothing here and rely wholly on leftovers.
    // sdkToolName is used only by the MCP branch.
    void copyForTool(std::string_view canonical, std::string_view sdkToolName) {
        if (canonical == "shell") {
            copyFirst(shellCommandAliases(), {});
            copyFirst(shellWorkdirAliases(), {});
            copyFirst({"timeout", "timeoutMs", "timeout_ms", "timeoutSeconds", "timeout_seconds"}, {});
            // This must run after the command copy because it reads the command back from result.
            shellDescription();
        } else if (canonical == "write") {
            copy("path", pathPropertyAliases());
            copy("fileText", fileContentAliases());
            copy("returnFileContentAfterWrite",
                 {"returnFileContent", "return_file_content", "return_file_content_after_write"});
        } else if (canonical == "read" || canonical == "delete") {
            copy("path", pathPropertyAliases());
            copy("offset", {"start", "startLine", "start_line"});
            copy("limit", {"maxLines", "max_lines", "lineCount", "line_count"});
            copy("includeLineNumbers", {"include_line_numbers", "lineNumbers", "line_numbers"});
            // Only read takes a combined range. Because give records the property, a leftover key
            // naming that property cannot overwrite it.
            if (canonical == "read")
                if (auto range = readRangeArgumentValue(args_, tool_, properties_, context_))
                    give(range->name, std::move(range->value));
        } else if (canonical == "edit") {
            copy("path", pathPropertyAliases());
            copy("oldString", oldTextAliases());
            copy("newString", newTextAliases());
            // When the client wants an edits array, the agent's old and new text keys are consumed
            // under whatever spelling was used. copy above consumes only the exact oldString and
            // newString, so an alias such as another spelling would otherwise reach leftovers and
            // land as a separate property.
            if (auto edits = editArrayArgumentValue(args_, tool_, properties_, context_)) {
                give(edits->name, std::move(edits->value));
                if (auto found = firstArgument(args_, oldTextAliases())) consume(found->name);
                if (auto found = firstArgument(args_, newTextAliases())) consume(found->name);
            }
        } else if (canonical == "grep") {
            copy("pattern", {"query", "regex", "search"});
            copy("path", concat(pathPropertyAliases(), {"directory"}));
            copy("glob", {"include", "includeGlob", "include_glob"});
            copy("outputMode", {"output_mode", "mode"});
            copy("literal", {"fixedString", "fixed_string"});
            copy("contextBefore", {"context_before", "beforeContext", "before_context"});
            copy("contextAfter", {"context_after", "afterContext", "after_context"});
            copy("context", {"contextLines", "context_lines"});
            copy("caseInsensitive", {"case_insensitive", "ignoreCase", "ignore_case"});
            // Here "limit" names a client property. This differs from read, where "limit" is the
            // key itself.
            copy("headLimit", {"head_limit", "limit", "maxResults", "max_results"});
            copy("multiline", {"multiLine", "multi_line"});
            copy("sort", {"sortBy", "sort_by"});
            copy("sortAscending", {"sort_ascending", "ascending"});
            copy("offset", {"start", "startLine", "start_line"});
        } else if (canonical == "glob") {
            glob();
        } else if (canonical == "ls") {
            // ls accepts "directory" and "dir" on top of the path aliases, both from the agent and
            // for the client property.
            auto directoryKeys = concat(pathPropertyAliases(), {"directory", "dir"});
            copy("path", directoryKeys);
            copy("ignore", {"ignorePatterns", "ignore_patterns", "exclude"});
            // The "." default is set without give, so a leftover key that names the directory
            // property can still replace it.
            if (result.empty())
                if (auto property = propertyName(directoryKeys, properties_)) result.set(*property, JSONValue("."));
        } else if (canonical == "readlints") {
            copyFirst(fileCollectionAliases(), fileCollectionAliases());
        } else if (canonical == "mcp") {
            mcp(sdkToolName);
        } else if (canonical == "semsearch") {
            copyFirst(semanticSearchQueryAliases(), semanticSearchQueryAliases());
            copyFirst(semanticSearchDirectoryAliases(), semanticSearchDirectoryAliases());
            copy("explanation", {"reason", "why", "description"});
        } else if (canonical == "todowrite") {
            copyFirst(todoCollectionAliases(), todoCollectionAliases());
        } else if (canonical == "task") {
            // Task keys that are not property names map onto fixed client properties. For example,
            // an agent "query" becomes "prompt".
            copyFirst({"description", "desc", "summary"}, {"description"});
            copyFirst({"prompt", "instructions", "input", "query"}, {"prompt"});
            copyFirstTaskSubagentType();
            copy("model", {"model"});
            copy("resume", {"resume"});
            copy("agentId", {"agent_id", "agentID"});
            copy("attachments", {"attachment", "files"});
            copy("mode", {"mode"});
        } else if (canonical == "createplan") {
            copyFirst({"plan", "overview", "description", "summary"}, {"plan", "overview", "description", "summary"});
            copyFirst(todoCollectionAliases(), todoCollectionAliases());
            copy("name", {"title"});
            copy("isProject", {"is_project", "project"});
            copy("phases", {"phases"});
        } else if (canonical == "generateimage") {
            copyFirst(imageDescriptionAliases(), imageDescriptionAliases());
            copyFirst(imageOutputPathAliases(), imageOutputPathAliases());
        } else if (canonical == "recordscreen") {
            recordScreen();
        }
    }

    // The keys no copy rule used. None replaces a value the agent gave (one we made up, it does),
    // and keys that are a property's own name go first, so one that is only the same normalised
    // name never takes the property from it.
    void leftovers() {
        // An unconsumed agent member, paired with the client property its exact key resolves to.
        struct Left {
            const JSONMember* member;
            std::optional<std::string> property;  // the one its key names, through the tool's index
        };
        std::vector<Left> left;
        const PropertyNames names(shape_);
        for (const auto& member : args_)
            if (!consumed_.contains(member.key)) left.push_back({&member, propertyName({member.key}, names)});
        // The partition is stable, so both groups keep the agent's order. Suppose a differently
        // spelled key mapping to a property comes before the key that canonically equals it. The
        // equal key is placed first, and the other then finds the property in given_ and is
        // skipped.
        std::stable_partition(left.begin(), left.end(), [](const Left& l) {
            return l.property && text::canonicalEquals(*l.property, l.member->key);
        });
        for (const Left& l : left) leftover(l.member->key, l.member->value, l.property);
    }

private:
    // Stores a value that came from the agent's arguments.
    void give(const std::string& property, JSONValue value) {
        result.set(property, std::move(value));
        given_.insert(property);
    }

    // There are three tiers. A key that resolves to a property replaces anything but an
    // agent-given value. A key aliased by aliasPropertyName is placed only if result lacks that
    // property entirely, even a made-up one. Any other key is kept raw and unnormalised only when
    // the schema allows additional properties, and is otherwise dropped.
    void leftover(const std::string& key, const JSONValue& value, const std::optional<std::string>& property) {
        if (property) {
            if (!given_.contains(*property)) give(*property, normalise(value, *property));
            return;
        }
        auto alias = aliasPropertyName(key, tool_.name, properties_);
        if (alias && !result.contains(*alias)) {
            give(*alias, normalise(value, *alias));
            return;
        }
        if (shape_.allowsAdditionalProperties) give(key, value);
    }

    // The description is made up from the copied command line, or the text "shell command" when
    // there is none. It is stored with set, not give, so an agent description left over can still
    // replace it. fillRequiredShellArguments then completes the rest from args_.
    void shellDescription() {
        if (auto description = propertyName({"description"}, properties_); description && !result.contains(*description)) {
            std::string command = "shell command";
            if (auto property = shellCommandProperty(properties_))
                if (const JSONValue* value = result.find(*property))
                    if (auto line = shellCommandLine(*value, *property)) command = std::move(*line);
            result.set(*description, JSONValue(shellToolDescription(command)));
        }
        fillRequiredShellArguments(result, args_, properties_, shape_.required, tool_);
    }

    void glob() {
        auto g = normalizedGlobArguments(args_, context_);
        if (auto property = propertyName(globPatternAliases(true), properties_)) {
            if (g.pattern)
                give(*property, normalise(*g.pattern, *property));
            else
                result.set(*property, normalise(JSONValue("**/*"), *property));
        }
        if (auto target = propertyName(globPathAliases(), properties_)) {
            if (g.targetDirectory && !isPlaceholderText(*g.targetDirectory))
                give(*target, normalise(*g.targetDirectory, *target));
            else if (shape_.isRequired(*target))
                result.set(*target, normalise(JSONValue("."), *target));
        }
        for (const auto& key : g.consumedKeys) consume(key);
    }

    // The mode value goes through normalizedScreenRecordMode instead of normalise, so it comes out
    // as the tool's enum spelling when one matches.
    void recordScreen() {
        static const std::vector<std::string> keys = {"mode", "action", "operation", "op"};
        auto found = firstArgument(args_, keys);
        if (!found) return;
        if (auto property = propertyName(keys, properties_))
            give(*property, JSONValue(normalizedScreenRecordMode(found->value, *property, tool_)));
        consume(found->name);
    }

    // Provider and tool name are copied to the client's routing properties. The payload is placed
    // only when the agent gave one and the client has a payload property. If that property
    // declares its own schema, the payload is normalised against an inner spec using that schema
    // and its required members are filled. Otherwise the collected payload passes through as is.
    void mcp(std::string_view sdkToolName) {
        copyFirst(mcpProviderAliases(), {"provider", "server", "serverName", "server_name"});
        copyFirst(mcpToolNameKeys(), {"tool", "name", "tool_name"});
        auto found = firstArgument(args_, mcpPayloadAliases());
        auto payload = mcpPayloadArguments(args_);
        if (!found && payload.empty()) return;
        auto property = propertyName(mcpPayloadAliases(), properties_);
        if (!property) return;
        JSONObject value = payload;
        if (auto schema = parameterPropertySchema(*property, tool_)) {
            OpenAIToolSpec inner{tool_.name, tool_.description, *schema};
            value = normalizedSpecificMCPPayloadArguments(payload, inner, context_);
            fillMissingRequiredSchemaArguments(value, payload, mcpNestedSDKToolName(args_, sdkToolName), inner,
                                               context_);
        }
        give(*property, JSONValue(std::move(value)));
        if (found) consume(found->name);
        for (const auto& key : mcpDirectPayloadArgumentKeys(args_)) consume(key);
    }

    const JSONObject& args_;
    const OpenAIToolSpec& tool_;
    const ParameterSchemaShape& shape_;
    const std::vector<std::string>& properties_;
    const std::optional<ToolCallContext>& context_;
    // Agent keys, as spelled, that the copy rules handled. leftovers skips them.
    std::set<std::string> consumed_;
    // The result's members that hold the agent's own values.
    std::set<std::string> given_;
};

// Takes arguments by value and returns them with missing required schema members filled from
// source.
JSONObject filled(JSONObject arguments, const JSONObject& source, std::string_view sdkToolName,
                  const OpenAIToolSpec& tool, const std::optional<ToolCallContext>& context) {
    fillMissingRequiredSchemaArguments(arguments, source, sdkToolName, tool, context);
    return arguments;
}

}  // namespace

// True only when the client properties hold all three: a provider, a tool name and a payload.
bool isMCPWrapperTool(const std::vector<std::string>& properties) {
    return propertyName(mcpProviderAliases(), properties) && propertyName(mcpToolNameKeys(), properties) &&
           propertyName(mcpPayloadAliases(), properties);
}

JSONObject normalizeArguments(const JSONObject& arguments, std::string_view sdkToolName, const OpenAIToolSpec& tool,
                              int wrapperDepth, const std::optional<ToolCallContext>& context) {
    auto canonical = canonicalToolName(sdkToolName);
    bool isMCP = canonical == "mcp";
    auto clientCanonical = toolCanonicalName(tool);
    auto clientNameKey = toolNameKey(tool);
    // MCP calls keep their arguments as given, so the payload keeps its shape. All other calls are
    // expanded first.
    const JSONObject args = isMCP ? arguments : expandedToolArguments(arguments);
    // heldShape keeps the shape alive for the whole call, since shape and properties are
    // references into it.
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    const auto& properties = shape.propertyOrder;

    // Depths 0 and 1 may unwrap, and the inner call runs one level deeper, so at most two nested
    // wrapper objects are unwrapped. MCP calls to a client MCP wrapper skip this so that their
    // provider, tool and payload trio is routed below.
    if (wrapperDepth <= 1)
        if (auto wrapper = wrapperObjectArgumentProperty(tool, properties);
            wrapper && !(isMCP && isMCPWrapperTool(properties))) {
            OpenAIToolSpec inner{tool.name, tool.description, wrapper->schema};
            JSONObject r;
            r.set(wrapper->name, JSONValue(normalizeArguments(args, sdkToolName, inner, wrapperDepth + 1, context)));
            return filled(std::move(r), args, sdkToolName, tool, context);
        }

    // The str-replace-editor result is returned without filled.
    if (clientNameKey == "strreplaceeditor" &&
        (canonical == "write" || canonical == "read" || canonical == "edit"))
        return strReplaceEditorArguments(args, sdkToolName, properties);

    // No properties means nothing to map onto, so the arguments pass through unfilled.
    if (properties.empty()) {
        // A client MCP tool without declared properties takes the payload, never the routing keys.
        if (isMCP && clientCanonical != "mcp") return mcpPayloadArguments(args);
        return args;
    }

    // File shapes are tried in this order: command style, patch style, then an operation array.
    // The first that produces a value wins.
    if (auto r = commandStyleFileArguments(args, sdkToolName, tool, properties, context))
        return filled(std::move(*r), args, sdkToolName, tool, context);
    if (auto r = patchStyleFileArguments(args, sdkToolName, tool, properties, context))
        return filled(std::move(*r), args, sdkToolName, tool, context);
    if (auto operations = fileOperationArrayArgumentValue(args, sdkToolName, tool, properties, context)) {
        JSONObject r;
        r.set(operations->name, std::move(operations->value));
        return filled(std::move(r), args, sdkToolName, tool, context);
    }
    // A command tool that is no shell by name (Codex's exec_command, Cline's run_commands) is the
    // client's shell too when it cannot take the agent's call as it is.
    if (canonical != "shell" &&
        (clientCanonical == "shell" ||
         (canEmulateWithShell(canonical) && isShellCommandTool(tool) && !schemaLooksCompatible(sdkToolName, tool))))
        return filled(shellFallbackArguments(args, sdkToolName, tool), args, sdkToolName, tool, context);
    // A listing call sent to a client glob tool becomes a glob over the listed directory.
    if (canonical == "ls" && clientCanonical == "glob")
        return filled(listAsGlobArguments(args, tool, context), args, sdkToolName, tool, context);
    // This applies only when the payload itself names a provider and a tool, which is a nested MCP
    // call. It is then normalised against the wrapper's own spec. Otherwise the copier's mcp
    // branch routes the call.
    if (isMCP && isMCPWrapperTool(properties)) {
        auto payload = mcpPayloadArguments(args);
        if (firstArgument(payload, mcpProviderAliases()) && firstArgument(payload, mcpToolNameKeys()))
            return filled(normalizedSpecificMCPPayloadArguments(payload, tool, context), payload,
                          mcpNestedSDKToolName(payload, sdkToolName), tool, context);
    }
    // For an MCP call to a client tool that is not an MCP router, the payload alone becomes the
    // arguments.
    if (isMCP && clientCanonical != "mcp") {
        auto payload = mcpPayloadArguments(args);
        return filled(normalizedSpecificMCPPayloadArguments(payload, tool, context), payload,
                      mcpNestedSDKToolName(args, sdkToolName), tool, context);
    }

    ArgumentCopier copier(args, tool, shape, context);
    copier.copyForTool(canonical, sdkToolName);
    copier.leftovers();
    JSONObject& result = copier.result;

    if (canonical == "shell") {
        // One command line, whether the property took it as text or as a one-item list; an array
        // property gets the list or the argument vector that runs it.
        if (auto property = propertyName({"command", "cmd", "commands", "script", "input"}, properties))
            if (JSONValue* value = result.find(*property)) {
                // A list with more than one item is left as it is.
                const JSONArray* items = value->arrayValue();
                const std::string* line = value->stringValue();
                if (!line && items && items->size() == 1) line = items->front().stringValue();
                if (line) {
                    std::string command = shouldDetachShellCommand(*line) ? detachedShellCommand(*line) : *line;
                    *value = shellCommandArgumentValue(command, *property, tool);
                }
            }
        // Runs after the command rewrite on the finished result.
        sanitizeSyntheticShellWorkdirs(result, properties, shape.required);
    }
    if (canonical == "todowrite" || canonical == "createplan") result = normalizeTodoWriteArguments(result);

    // If no rule or leftover produced anything, the agent's arguments are returned, after
    // expansion for calls other than MCP, instead of an empty object.
    return filled(result.empty() ? args : std::move(result), args, sdkToolName, tool, context);
}

}  // namespace relayden::OpenAICompatibility
