#include "tools/RequiredArguments.h"

#include <algorithm>
#include <set>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentValues.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ShellFallback.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// A schema may demand any count; more copies than this only cost memory.
constexpr std::int64_t synthesizedArrayCountLimit = 4096;

bool admitsType(const std::vector<std::string>& types, std::initializer_list<std::string_view> names) {
    if (types.empty()) return true;
    for (const auto& type : types)
        for (auto name : names)
            if (type == name) return true;
    return false;
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

std::optional<std::string> stringArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    auto found = firstArgument(arguments, keys);
    if (!found || !found->value.isString()) return std::nullopt;
    return *found->value.stringValue();
}

JSONValue minimumOr(const JSONObject& schema, std::int64_t floor, bool raise, double fallback) {
    auto minimum = integerValue(schema.find("minimum"));
    if (!minimum) return JSONValue(fallback);
    return JSONValue(static_cast<double>(raise ? std::max(*minimum, floor) : *minimum));
}

// Required names in the shape's property order, then the names no property matches, sorted.
std::vector<std::string> requiredVisitOrder(const ParameterSchemaShape& shape) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const auto& property : shape.propertyOrder) {
        auto key = text::normalizedName(property);
        if (shape.required.contains(key) && seen.insert(key).second) order.push_back(key);
    }
    for (const auto& name : shape.required)
        if (seen.insert(name).second) order.push_back(name);
    return order;
}

}  // namespace

void fillMissingRequiredSchemaArguments(JSONObject& arguments, const JSONObject& source,
                                        std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                        const std::optional<ToolCallContext>& context) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    if (shape.required.empty()) return;
    for (const auto& required : requiredVisitOrder(shape)) {
        std::string property = propertyName({required}, shape.propertyOrder).value_or(required);
        const JSONValue* schema = shape.property(property);
        if (arguments.contains(property)) continue;

        if (auto found = firstArgument(source, {property});
            found && argumentValueSatisfiesSchema(&found->value, schema, true)) {
            arguments.set(property, normalizeToolArgumentValue(found->value, property, tool, context));
            continue;
        }
        auto value = synthesizedRequiredArgument(property, schema, arguments, source, sdkToolName, tool, context, 0);
        if (!value) continue;
        auto normalized = normalizeToolArgumentValue(*value, property, tool, context);
        if (argumentValueSatisfiesSchema(&normalized, schema, true)) arguments.set(property, std::move(normalized));
    }
}

std::optional<JSONValue> synthesizedRequiredArgument(std::string_view property, const JSONValue* schema,
                                                     const JSONObject& output, const JSONObject& source,
                                                     std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                     const std::optional<ToolCallContext>& context, int depth) {
    if (depth > requiredSynthesisDepthLimit || !schema) return std::nullopt;
    auto inherited = schemaWithInheritedDefinitions(schema, schema);
    if (!inherited) return std::nullopt;
    const JSONObject* resolved = canonicalParameterSchemaObject(&*inherited, &*inherited, 0, {});
    if (!resolved) return std::nullopt;
    const JSONObject& o = *resolved;

    auto canonical = canonicalToolName(sdkToolName);
    auto q = text::normalizedName(property);
    auto types = schemaJSONTypes(o);
    bool admitsStrings = admitsType(types, {"string"});
    bool admitsNumbers = admitsType(types, {"number", "integer"});

    if (const JSONValue* value = o.find("default")) return *value;
    if (const JSONValue* value = o.find("const")) return *value;
    if (oneOf(q, {"action", "operation", "op", "mode", "tool", "toolname"}) && admitsStrings) {
        auto operation = operationValue(canonical, property, tool);
        auto values = stringEnumValues(property, tool);
        auto key = text::normalizedName(operation);
        if (values.empty() ||
            std::any_of(values.begin(), values.end(), [&](const auto& v) { return text::normalizedName(v) == key; }))
            return JSONValue(operation);
    }
    if (const JSONValue* values = o.find("enum"); values && values->isArray() && !values->arrayValue()->empty())
        return values->arrayValue()->front();
    if (oneOf(q, {"description", "desc", "summary", "reason", "explanation"}) && admitsStrings)
        return JSONValue(requiredDescriptionArgument(sdkToolName, output, source));
    if (canonical == "task" && admitsStrings) {
        const auto& aliases = taskSubagentTypeAliases();
        if (std::any_of(aliases.begin(), aliases.end(), [&](const auto& a) { return text::normalizedName(a) == q; })) {
            if (auto found = firstArgument(source, aliases)) return taskSubagentTypeValue(found->value);
            return JSONValue("general");
        }
    }
    if (oneOf(q, {"cwd", "workdir", "workingdirectory"}) && admitsStrings) return JSONValue(".");
    if (oneOf(q, {"timeout", "timeoutms", "timeoutmilliseconds", "timeoutseconds", "seconds"}) && admitsNumbers)
        return minimumOr(o, 1, true, 120000);
    if (oneOf(q, {"limit", "maxresults", "maxlines", "linecount", "headlimit", "count"}) && admitsNumbers)
        return minimumOr(o, 1, true, 200);
    if (oneOf(q, {"offset", "start", "startline"}) && admitsNumbers) return minimumOr(o, 0, false, 0);
    if (oneOf(q, {"caseinsensitive", "ignorecase", "literal", "fixedstring", "recursive", "recurse", "replaceall",
                  "overwrite", "includelinenumbers"}) &&
        admitsType(types, {"boolean"}))
        return JSONValue(false);
    if (oneOf(q, {"path", "paths", "directory", "directories", "folder", "folders", "dir", "root", "roots", "rootdir",
                  "rootdirs", "basepath", "basepaths", "searchpath", "searchpaths", "targetdirectory",
                  "targetdirectories"}) &&
        oneOf(canonical, {"glob", "grep", "ls", "semsearch"}) && admitsStrings)
        return JSONValue(".");
    if (oneOf(q, {"pattern", "patterns", "glob", "globs", "globpattern", "globpatterns", "fileglob", "fileglobs",
                  "filepattern", "filepatterns", "includepattern", "includepatterns", "query"}) &&
        canonical == "glob" && admitsStrings)
        return JSONValue("**/*");
    if (const JSONObject* arraySchema = preferredArraySchema(o)) {
        auto minimum = integerValue(arraySchema->find("minItems"));
        if (!minimum || *minimum < 1) return JSONValue(JSONArray{});
        if (auto items = synthesizedRequiredArrayArgument(property, *arraySchema, source, sdkToolName, tool, context,
                                                          depth))
            return JSONValue(std::move(*items));
    }
    if (std::find(types.begin(), types.end(), "object") != types.end() || o.contains("properties") ||
        o.contains("required"))
        return synthesizedObjectArgument(o, source, sdkToolName, tool, context, depth + 1);
    return std::nullopt;
}

std::optional<JSONValue> synthesizedObjectArgument(const JSONObject& schema, const JSONObject& source,
                                                   std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                   const std::optional<ToolCallContext>& context, int depth) {
    static const JSONObject noProperties;
    const JSONObject* properties = schema.find("properties") ? schema.find("properties")->objectValue() : nullptr;
    if (!properties) properties = &noProperties;
    std::vector<std::string> required;
    if (const JSONValue* list = schema.find("required"); list && list->isArray())
        for (const auto& item : *list->arrayValue())
            if (item.isString()) required.push_back(*item.stringValue());
    if (properties->empty() && !required.empty()) return std::nullopt;

    std::vector<std::string> names;
    for (const auto& member : *properties) names.push_back(member.key);
    const JSONValue root(schema);
    JSONObject result;
    for (const auto& r : required) {
        std::string property = propertyName({r}, names).value_or(r);
        auto propertySchema = schemaWithInheritedDefinitions(properties->find(property), &root);
        auto value = synthesizedRequiredArgument(property, propertySchema ? &*propertySchema : nullptr, result, source,
                                                 sdkToolName, tool, context, depth);
        if (!value) return std::nullopt;
        result.set(property, std::move(*value));
    }
    return JSONValue(std::move(result));
}

std::optional<JSONArray> synthesizedRequiredArrayArgument(std::string_view property, const JSONObject& schema,
                                                          const JSONObject& source, std::string_view sdkToolName,
                                                          const OpenAIToolSpec& tool,
                                                          const std::optional<ToolCallContext>& context, int depth) {
    auto minimum = integerValue(schema.find("minItems"));
    std::int64_t count = std::clamp<std::int64_t>(minimum.value_or(1), 1, synthesizedArrayCountLimit);
    const JSONValue root(schema);
    auto itemSchema = schemaWithInheritedDefinitions(schema.find("items"), &root);
    auto item = synthesizedRequiredArgument(property, itemSchema ? &*itemSchema : nullptr, JSONObject{}, source,
                                            sdkToolName, tool, context, depth + 1);
    if (!item) return std::nullopt;
    return JSONArray(static_cast<std::size_t>(count), *item);
}

std::string operationValue(std::string_view canonical, std::string_view property, const OpenAIToolSpec& tool) {
    std::vector<std::string> candidates;
    if (canonical == "write")
        candidates = {"write", "write_file", "create", "create_file", "overwrite", "overwrite_file", "replace",
                      "replace_file"};
    else if (canonical == "read")
        candidates = {"read", "read_file", "view", "view_file", "open", "open_file"};
    else if (canonical == "edit")
        candidates = {"replace", "replace_file", "replace_text", "str_replace", "search_replace",
                      "edit",    "edit_file",    "update",       "update_file"};
    else if (canonical == "delete")
        candidates = {"delete", "delete_file", "remove", "remove_file"};
    else if (canonical == "recordscreen")
        candidates = {"START_RECORDING", "start_recording", "start", "record", "record_screen"};
    else
        candidates = {std::string(canonical)};

    auto values = stringEnumValues(property, tool);
    for (const auto& candidate : candidates) {
        auto key = text::normalizedName(candidate);
        for (const auto& value : values)
            if (text::normalizedName(value) == key) return value;
    }
    return candidates.front();
}

std::string requiredDescriptionArgument(std::string_view sdkToolName, const JSONObject& output,
                                        const JSONObject& source) {
    auto canonical = canonicalToolName(sdkToolName);
    auto commandLine = [](const JSONObject& arguments) -> std::optional<std::string> {
        auto found = firstArgument(arguments, shellCommandAliases());
        return found ? shellCommandLine(found->value, found->name) : std::nullopt;
    };
    auto command = commandLine(output);
    if (!command) command = commandLine(source);
    if (canonical == "shell" && command) return shellToolDescription(*command);

    auto path = stringArgument(output, pathPropertyAliases());
    if (!path) path = stringArgument(source, pathPropertyAliases());
    auto withPath = [&](const char* verb) {
        return path ? std::string(verb) + " " + *path : std::string(verb) + " file";
    };
    if (canonical == "write") return withPath("Write");
    if (canonical == "read") return withPath("Read");
    if (canonical == "edit") return withPath("Edit");
    if (canonical == "delete") return withPath("Delete");
    if (canonical == "glob") return "Find matching files";
    if (canonical == "grep") return "Search files";
    if (canonical == "ls") return "List files";
    if (canonical == "task")
        return stringArgument(source, {"prompt", "instructions", "input", "query"}).value_or("Run subagent task");
    if (canonical == "createplan") return stringArgument(source, {"plan", "overview"}).value_or("Update plan");
    if (canonical == "generateimage")
        return stringArgument(source, {"description", "desc", "summary", "prompt", "input", "query"})
            .value_or("Generate image");
    if (canonical == "recordscreen") return "Record screen";
    return "Run local tool";
}

}  // namespace relayden::OpenAICompatibility
