/*
 * Fills in the required properties a tool call left out. Values are first taken from the agent's
 * source arguments, and are otherwise synthesised from the property's normalised name, the tool's
 * canonical name and the property schema. Each synthesised value is charged to the thread's
 * SynthesisAllowance before it is returned, and a request-wide allowance is used when one is in
 * scope. Every candidate is normalised and checked against its schema before it is appended.
 * Synthesis recurses through arrays and objects. Depth, the array count limit and the allowance
 * each end it with nullopt, and the property then stays missing.
 */
#include "tools/RequiredArguments.h"

#include <algorithm>
#include <set>
#include <unordered_set>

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

// Top of this thread's stack of SynthesisAllowance scopes; the Scope constructor and destructor
// push and pop it.
thread_local SynthesisAllowance* currentAllowance = nullptr;

struct Weight {
    std::size_t values = 0;
    std::size_t bytes = 0;
};

// Values and bytes of a value, counted until either passes `cap` (then the count stops there).
Weight weightOf(const JSONValue& value, std::size_t cap) {
    // Traversal uses an explicit stack instead of recursion, so a deeply nested value cannot
    // overflow the call stack.
    Weight weight;
    std::vector<const JSONValue*> pending{&value};
    // Stops once either count passes `cap`. A huge value therefore costs at most about `cap`
    // visits, and the count it returns is already enough to fail any allowance.
    while (!pending.empty() && weight.values <= cap && weight.bytes <= cap) {
        const JSONValue* v = pending.back();
        pending.pop_back();
        ++weight.values;
        // Each value counts its JSONValue node plus its string bytes or member key bytes. Example:
        // {"a":"xy"} is 2 values and 2·sizeof(JSONValue)+3 bytes.
        weight.bytes += sizeof(JSONValue);
        if (const auto* s = v->stringValue()) {
            weight.bytes += s->size();
        } else if (const auto* a = v->arrayValue()) {
            for (const auto& item : *a) pending.push_back(&item);
        } else if (const auto* o = v->objectValue()) {
            for (const auto& member : *o) {
                weight.bytes += member.key.size();
                pending.push_back(&member.value);
            }
        }
    }
    return weight;
}

// Charges `copies` copies of value to the request's allowance; false when they do not fit.
bool charge(const JSONValue& value, std::size_t copies = 1) {
    auto* allowance = SynthesisAllowance::current();
    // Outside any allowance, and for zero copies, nothing is counted and the charge succeeds.
    if (!allowance || copies == 0) return true;
    // Gives the client check a chance to throw here, so a long synthesis stops when the client is
    // gone.
    if (auto* budget = SchemaEvaluationBudget::current()) budget->checkClient();
    // The count stops a little past any allowance, and copies are at most 4096: no product overflows.
    auto weight = weightOf(value, SynthesisAllowance::defaultBytes + SynthesisAllowance::defaultValues);
    return allowance->spend(weight.values * copies, weight.bytes * copies);
}

// Returns the value only once it has been charged; nullopt when the allowance cannot take it.
std::optional<JSONValue> charged(const JSONValue& value) {
    if (!charge(value)) return std::nullopt;
    return value;
}

bool admitsType(const std::vector<std::string>& types, std::initializer_list<std::string_view> names) {
    // A schema with no declared types admits every type.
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

// With `raise`, a declared minimum below `floor` is lifted to it. Example: minimum 0 with floor 1
// gives 1. A missing or non-integer minimum gives `fallback`.
JSONValue minimumOr(const JSONObject& schema, std::int64_t floor, bool raise, double fallback) {
    auto minimum = integerValue(schema.find("minimum"));
    if (!minimum) return JSONValue(fallback);
    return JSONValue(static_cast<double>(raise ? std::max(*minimum, floor) : *minimum));
}

// The fill's lookups for many names at the cost of one pass: a schema may require 30,000 names
// of 30,000 properties. The property names go through the tool's index; the names the arguments
// hold through a set of their own when they are many.
class FillIndex {
public:
    // own_ is declared before names_, so it is already constructed when names_' initializer
    // emplaces into it. Reordering these members would bind names_ to an unconstructed optional.
    FillIndex(const ParameterSchemaShape& shape, const JSONObject& arguments)
        : shape_(shape),
          arguments_(arguments),
          names_(shape.nameIndex ? *shape.nameIndex : own_.emplace(shape.propertyOrder)),
          setOfPresent_(arguments.size() >= PropertyNameIndex::mappedFrom) {
        // Objects with fewer than mappedFrom members are searched directly instead of copied into
        // a set.
        if (setOfPresent_)
            for (const auto& member : arguments) present_.insert(member.key);
    }

    // The property that a required name (its key) stands for.
    std::optional<std::string> propertyName(const std::string& name) const {
        // Canonically equal names are tried first, then the same normalised name. The answer is
        // the declared spelling.
        if (auto at = names_.find(name)) return names_.names()[*at];
        return std::nullopt;
    }
    const JSONValue* schema(const std::string& property) const {
        // Takes the position of the property name and reads shape.properties at that position.
        // This relies on the index holding the names in the same order as the properties.
        auto at = names_.exact(property);
        return at ? &shape_.properties.members()[*at].value : nullptr;
    }
    bool present(const std::string& property) const {
        // Without the set, arguments_ refers to the very object the fill appends to, so it also
        // sees added properties.
        return setOfPresent_ ? present_.contains(property) : arguments_.contains(property);
    }
    void added(const std::string& property) {
        // Only the set needs updating; the direct lookup reads the live arguments.
        if (setOfPresent_) present_.insert(property);
    }

private:
    const ParameterSchemaShape& shape_;
    const JSONObject& arguments_;
    // For a shape without the tool's index (a wrapper's inner schema).
    std::optional<PropertyNameIndex> own_;
    const PropertyNameIndex& names_;
    const bool setOfPresent_;
    std::unordered_set<std::string> present_;
};

// Required names in the shape's property order, then the names no property matches, sorted.
std::vector<std::string> requiredVisitOrder(const ParameterSchemaShape& shape) {
    // Required names are name keys, so each property is compared by its text::nameKey. Required
    // names that no property matches come after, in the set's sorted order, and `seen` stops any
    // duplicates.
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const auto& property : shape.propertyOrder) {
        auto key = text::nameKey(property);
        if (shape.required.contains(key) && seen.insert(key).second) order.push_back(key);
    }
    for (const auto& name : shape.required)
        if (seen.insert(name).second) order.push_back(name);
    return order;
}

}  // namespace

// Leaves arguments that are already present untouched and only appends. A property is skipped when
// neither its source value nor a synthesised value satisfies its schema.
void fillMissingRequiredSchemaArguments(JSONObject& arguments, const JSONObject& source,
                                        std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                        const std::optional<ToolCallContext>& context) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    // Empty required list: nothing to fill, and no allowance or index is built.
    if (shape.required.empty()) return;
    std::optional<SynthesisAllowance> own;
    std::optional<SynthesisAllowance::Scope> scope;
    // Only when no allowance is in scope does the call get one of its own. Either way
    // currentAllowance is non-null below.
    if (!currentAllowance) scope.emplace(own.emplace());
    FillIndex index(shape, arguments);
    for (const auto& required : requiredVisitOrder(shape)) {
        // A required name that matches no property keeps its own spelling. Its schema is then
        // nullptr, which synthesis turns into nothing.
        std::string property = index.propertyName(required).value_or(required);
        const JSONValue* schema = index.schema(property);
        if (index.present(property)) continue;

        // A source value is taken only when it satisfies the property's schema as a required
        // value; otherwise synthesis is tried.
        if (auto found = firstArgument(source, {property});
            found && argumentValueSatisfiesSchema(&found->value, schema, true)) {
            arguments.append(property, normalizeToolArgumentValue(found->value, property, tool, context));
            index.added(property);
            continue;
        }
        // A spent allowance skips synthesis but not the loop, because later properties may still
        // be found in the source.
        if (currentAllowance->valuesLeft() == 0) continue;
        auto value = synthesizedRequiredArgument(property, schema, arguments, source, sdkToolName, tool, context, 0);
        if (!value) continue;
        auto normalized = normalizeToolArgumentValue(*value, property, tool, context);
        // Normalisation may change the value, so it is checked again, and a value that fails is
        // dropped.
        if (!argumentValueSatisfiesSchema(&normalized, schema, true)) continue;
        arguments.append(property, std::move(normalized));
        index.added(property);
    }
}

std::optional<JSONValue> synthesizedRequiredArgument(std::string_view property, const JSONValue* schema,
                                                     const JSONObject& output, const JSONObject& source,
                                                     std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                     const std::optional<ToolCallContext>& context, int depth) {
    // Depth grows through nested objects and array items. Beyond requiredSynthesisDepthLimit, or
    // with no schema, nothing is synthesised.
    if (depth > requiredSynthesisDepthLimit || !schema) return std::nullopt;
    std::optional<JSONValue> storage;
    // Definitions the schema inherits are attached in `storage`, so references inside it still
    // resolve after canonicalisation.
    const JSONValue* inherited = schema->isObject() ? inheritDefinitions(schema, *schema->objectValue(), storage) : schema;
    const JSONObject* resolved = canonicalParameterSchemaObject(inherited, inherited, 0, {});
    if (!resolved) return std::nullopt;
    const JSONObject& o = *resolved;

    auto canonical = canonicalToolName(sdkToolName);
    auto q = text::normalizedName(property);
    auto types = schemaJSONTypes(o);
    bool admitsStrings = admitsType(types, {"string"});
    bool admitsNumbers = admitsType(types, {"number", "integer"});

    // Cases are tried in order, and the first that applies wins: default, const, operation-like
    // names, enum, description-like names, the task tool's subagent type, then the typed guesses
    // for names.
    if (const JSONValue* value = o.find("default")) return charged(*value);
    if (const JSONValue* value = o.find("const")) return charged(*value);
    if (oneOf(q, {"action", "operation", "op", "mode", "tool", "toolname"}) && admitsStrings) {
        auto operation = operationValue(canonical, property, tool);
        auto names = stringEnumNames(property, tool);
        // The operation is used when the property has no string enum, or when the enum holds it.
        // Otherwise the enum's first entry below is used.
        if (names->empty() || names->find(operation)) return charged(JSONValue(operation));
    }
    // An empty enum array is passed over.
    if (const JSONValue* values = o.find("enum"); values && values->isArray() && !values->arrayValue()->empty())
        return charged(values->arrayValue()->front());
    if (oneOf(q, {"description", "desc", "summary", "reason", "explanation"}) && admitsStrings)
        return charged(JSONValue(requiredDescriptionArgument(sdkToolName, output, source)));
    if (canonical == "task" && admitsStrings) {
        const auto& aliases = taskSubagentTypeAliases();
        // Applies only when the property's normalised name equals that of one of the subagent type
        // aliases. The source's value for any alias is preferred.
        if (std::any_of(aliases.begin(), aliases.end(), [&](const auto& a) { return text::normalizedName(a) == q; })) {
            if (auto found = firstArgument(source, aliases)) return charged(taskSubagentTypeValue(found->value));
            return charged(JSONValue("general"));
        }
    }
    if (oneOf(q, {"cwd", "workdir", "workingdirectory"}) && admitsStrings) return charged(JSONValue("."));
    if (oneOf(q, {"timeout", "timeoutms", "timeoutmilliseconds", "timeoutseconds", "seconds"}) && admitsNumbers)
        return charged(minimumOr(o, 1, true, 120000));
    if (oneOf(q, {"limit", "maxresults", "maxlines", "linecount", "headlimit", "count"}) && admitsNumbers)
        return charged(minimumOr(o, 1, true, 200));
    // Offsets keep a declared minimum of 0 as it is, so no floor is applied.
    if (oneOf(q, {"offset", "start", "startline"}) && admitsNumbers) return charged(minimumOr(o, 0, false, 0));
    if (oneOf(q, {"caseinsensitive", "ignorecase", "literal", "fixedstring", "recursive", "recurse", "replaceall",
                  "overwrite", "includelinenumbers"}) &&
        admitsType(types, {"boolean"}))
        return charged(JSONValue(false));
    if (oneOf(q, {"path", "paths", "directory", "directories", "folder", "folders", "dir", "root", "roots", "rootdir",
                  "rootdirs", "basepath", "basepaths", "searchpath", "searchpaths", "targetdirectory",
                  "targetdirectories"}) &&
        oneOf(canonical, {"glob", "grep", "ls", "semsearch"}) && admitsStrings)
        return charged(JSONValue("."));
    if (oneOf(q, {"pattern", "patterns", "glob", "globs", "globpattern", "globpatterns", "fileglob", "fileglobs",
                  "filepattern", "filepatterns", "includepattern", "includepatterns", "query"}) &&
        canonical == "glob" && admitsStrings)
        return charged(JSONValue("**/*"));
    if (const JSONObject* arraySchema = preferredArraySchema(o)) {
        auto minimum = integerValue(arraySchema->find("minItems"));
        // Without a positive minItems, an empty array satisfies the count.
        if (!minimum || *minimum < 1) return charged(JSONValue(JSONArray{}));
        // If the items cannot be synthesised, control falls through to the object case below.
        if (auto items = synthesizedRequiredArrayArgument(property, *arraySchema, source, sdkToolName, tool, context,
                                                          depth))
            return JSONValue(std::move(*items));
    }
    // Any of a declared object type, properties or required is enough to build an object.
    if (std::find(types.begin(), types.end(), "object") != types.end() || o.contains("properties") ||
        o.contains("required"))
        return synthesizedObjectArgument(o, source, sdkToolName, tool, context, depth + 1);
    return std::nullopt;
}

std::optional<JSONValue> synthesizedObjectArgument(const JSONObject& schema, const JSONObject& source,
                                                   std::string_view sdkToolName, const OpenAIToolSpec& tool,
                                                   const std::optional<ToolCallContext>& context, int depth) {
    // Shared empty object for schemas whose "properties" is missing or not an object.
    static const JSONObject noProperties;
    const JSONObject* properties = schema.find("properties") ? schema.find("properties")->objectValue() : nullptr;
    if (!properties) properties = &noProperties;
    std::vector<std::string> required;
    if (const JSONValue* list = schema.find("required"); list && list->isArray())
        for (const auto& item : *list->arrayValue())
            if (item.isString()) required.push_back(*item.stringValue());
    // Required names with no properties to describe them cannot be synthesised.
    if (properties->empty() && !required.empty()) return std::nullopt;

    std::vector<std::string> names;
    for (const auto& member : *properties) names.push_back(member.key);
    // Property schemas inherit their definitions from this root.
    const JSONValue root(schema);
    JSONObject result;
    // All or nothing: one required property that cannot be synthesised makes the whole object
    // nullopt.
    for (const auto& r : required) {
        std::string property = propertyName({r}, names).value_or(r);
        auto propertySchema = schemaWithInheritedDefinitions(properties->find(property), &root);
        auto value = synthesizedRequiredArgument(property, propertySchema ? &*propertySchema : nullptr, result, source,
                                                 sdkToolName, tool, context, depth);
        if (!value) return std::nullopt;
        result.set(property, std::move(*value));
    }
    // Each property value was charged as it was made; this charge is for the object itself.
    if (!charge(JSONValue(JSONObject{}))) return std::nullopt;
    return JSONValue(std::move(result));
}

std::optional<JSONArray> synthesizedRequiredArrayArgument(std::string_view property, const JSONObject& schema,
                                                          const JSONObject& source, std::string_view sdkToolName,
                                                          const OpenAIToolSpec& tool,
                                                          const std::optional<ToolCallContext>& context, int depth) {
    auto minimum = integerValue(schema.find("minItems"));
    // Example: minItems 10000 gives 4096 copies, and a missing minItems gives 1.
    std::int64_t count = std::clamp<std::int64_t>(minimum.value_or(1), 1, synthesizedArrayCountLimit);
    const JSONValue root(schema);
    auto itemSchema = schemaWithInheritedDefinitions(schema.find("items"), &root);
    // An item is synthesised against an empty output, so description synthesis for it sees no
    // sibling arguments.
    auto item = synthesizedRequiredArgument(property, itemSchema ? &*itemSchema : nullptr, JSONObject{}, source,
                                            sdkToolName, tool, context, depth + 1);
    // The item is charged once already; its copies and the array are charged before they are made.
    if (!item || !charge(*item, static_cast<std::size_t>(count) - 1) || !charge(JSONValue(JSONArray{})))
        return std::nullopt;
    return JSONArray(static_cast<std::size_t>(count), *item);
}

SynthesisAllowance::Scope::Scope(SynthesisAllowance& allowance) : previous_(currentAllowance) {
    currentAllowance = &allowance;
}

SynthesisAllowance::Scope::~Scope() { currentAllowance = previous_; }

// All or nothing: a charge either value or byte count cannot cover zeroes both. Any later charge
// of at least one value then fails.
bool SynthesisAllowance::spend(std::size_t values, std::size_t bytes) {
    if (values > values_ || bytes > bytes_) {
        values_ = bytes_ = 0;
        return false;
    }
    values_ -= values;
    bytes_ -= bytes;
    return true;
}

SynthesisAllowance* SynthesisAllowance::current() { return currentAllowance; }

// The candidates are the synonyms for the canonical tool, in order of preference. An unknown
// tool's only candidate is its canonical name.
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

    auto names = stringEnumNames(property, tool);
    // The first candidate the property's enum holds wins, returned as the enum holds it. Example:
    // read with enum ["view","open"] gives "view".
    for (const auto& candidate : candidates)
        if (const std::string* value = names->find(candidate)) return *value;
    return candidates.front();
}

std::string requiredDescriptionArgument(std::string_view sdkToolName, const JSONObject& output,
                                        const JSONObject& source) {
    auto canonical = canonicalToolName(sdkToolName);
    auto commandLine = [](const JSONObject& arguments) -> std::optional<std::string> {
        auto found = firstArgument(arguments, shellCommandAliases());
        return found ? shellCommandLine(found->value, found->name) : std::nullopt;
    };
    // A command already placed in the output is preferred to one in the source.
    auto command = commandLine(output);
    if (!command) command = commandLine(source);
    // Only the shell tool describes its command; other tools with a command fall through to the
    // path-based wording.
    if (canonical == "shell" && command) return shellToolDescription(*command);

    auto path = stringArgument(output, pathPropertyAliases());
    if (!path) path = stringArgument(source, pathPropertyAliases());
    auto withPath = [&](const char* verb) {
        // Example: write with path "a.txt" gives "Write a.txt", and without a path "Write file".
        return path ? std::string(verb) + " " + *path : std::string(verb) + " file";
    };
    if (canonical == "write") return withPath("Write");
    if (canonical == "read") return withPath("Read");
    if (canonical == "edit") return withPath("Edit");
    if (canonical == "delete") return withPath("Delete");
    if (canonical == "glob") return "Find matching files";
    if (canonical == "grep") return "Search files";
    if (canonical == "ls") return "List files";
    // For these tools a fitting string from the source is used as the description, and otherwise a
    // fixed phrase.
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
