/*
 * Decides whether a client tool could take a call from an agent tool, going by the agent tool's
 * canonical name and the property names the client schema declares. schemaLooksCompatible is the
 * entry point. It stores each per-tool answer in the tool's facts slots and otherwise runs
 * looksCompatible. looksCompatible first looks through wrapper properties, then tries
 * command-style and patch forms, then one property rule per canonical name. The array detectors
 * look for an operations or edits array whose item schema names path, content or old/new text. The
 * public accessors expose those same detections so callers can build arguments with the properties
 * found here.
 */
#include "tools/ToolCompatibility.h"

#include <algorithm>
#include <set>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

using Names = std::vector<std::string>;

// True when propertyName finds any name of the list among the tool's properties.
bool has(const Names& list, const PropertyNames& properties) { return propertyName(list, properties).has_value(); }

// The four agent file tools, the only ones that can have an operation-array or command-style form.
bool isFileCanonical(std::string_view c) { return c == "write" || c == "read" || c == "edit" || c == "delete"; }

// A matched array property: the declared property name, its item schema wrapped as a tool under
// the outer tool's name and description so the shape functions can read it, and that item schema's
// property order.
struct ArrayItem {
    std::string name;
    OpenAIToolSpec itemTool;
    Names itemProperties;
};

// Steps shared by the file-operation and edit array detectors: an array
// property of the given name whose item schema is known.
std::optional<ArrayItem> arrayItem(const std::string& alias, const OpenAIToolSpec& tool, const PropertyNames& properties,
                                   const ParameterSchemaShape& shape) {
    // Only this one alias is tried; the caller loops over the alias list and stops at the first
    // that fits.
    auto property = propertyName({alias}, properties);
    if (!property) return std::nullopt;
    const JSONValue* schemaValue = propertySchema(shape, *property);
    if (!schemaValue || !schemaValue->isObject()) return std::nullopt;
    const JSONObject* schema = schemaValue->objectValue();
    // When preferredArraySchema returns a schema, that one is tested for being an array and
    // supplies the items.
    if (const JSONObject* preferred = preferredArraySchema(*schema)) schema = preferred;
    if (!directSchemaLooksArray(*schema)) return std::nullopt;
    auto itemSchema = schemaWithInheritedDefinitions(schema->find("items"), *schema);
    ArrayItem item{*property, OpenAIToolSpec{tool.name, tool.description, itemSchema}, {}};
    item.itemProperties = parameterSchemaShape(item.itemTool.parameters).propertyOrder;
    return item;
}

// Aliases are tried in list order and the first array whose items carry what the canonical needs
// wins. Every canonical needs a path in the items. Write also needs content and edit needs old and
// new text; read needs nothing more.
std::optional<FileOperationArrayArgumentProperty> fileOperationArray(std::string_view canonical,
                                                                     const OpenAIToolSpec& tool,
                                                                     const PropertyNames& properties,
                                                                     const ParameterSchemaShape& shape) {
    if (!isFileCanonical(canonical)) return std::nullopt;
    for (const auto& alias : fileOperationArrayAliases()) {
        auto item = arrayItem(alias, tool, properties, shape);
        if (!item) continue;
        const Names& itemProps = item->itemProperties;
        auto path = propertyName(pathPropertyAliases(), itemProps);
        if (!path) continue;
        auto content = propertyName(fileContentAliases(), itemProps);
        auto oldText = propertyName(oldTextAliases(), itemProps);
        auto newText = propertyName(newTextAliases(), itemProps);
        auto command = propertyName(commandPropertyAliases(), itemProps);
        if (canonical == "write" && !content) continue;
        if (canonical == "edit" && !(oldText && newText)) continue;
        // An item of a path alone reads that path; only a command word can make it a delete.
        if (canonical == "delete" && !command) continue;
        // Optional members stay empty when the items lack them, so the caller knows which item
        // fields it may fill.
        return FileOperationArrayArgumentProperty{item->name,
                                                  std::move(item->itemTool),
                                                  command,
                                                  *path,
                                                  content,
                                                  oldText,
                                                  newText};
    }
    return std::nullopt;
}

// Unlike the file-operation array, a path in the items is optional here, but both old and new text
// are required.
std::optional<EditArrayArgumentProperty> editArray(const OpenAIToolSpec& tool, const PropertyNames& properties,
                                                   const ParameterSchemaShape& shape) {
    for (const auto& alias : editArrayAliases()) {
        auto item = arrayItem(alias, tool, properties, shape);
        if (!item) continue;
        auto oldText = propertyName(oldTextAliases(), item->itemProperties);
        auto newText = propertyName(newTextAliases(), item->itemProperties);
        if (!oldText || !newText) continue;
        auto path = propertyName(pathPropertyAliases(), item->itemProperties);
        return EditArrayArgumentProperty{item->name, std::move(item->itemTool), path, *oldText, *newText};
    }
    return std::nullopt;
}

// The first alias whose schema declares at least one property of its own counts as a wrapper. An
// alias naming a plain string or an empty object is skipped.
std::optional<WrapperObjectArgumentProperty> wrapperProperty(const PropertyNames& properties,
                                                             const ParameterSchemaShape& shape) {
    if (properties.empty()) return std::nullopt;
    for (const auto& alias : wrapperObjectPropertyAliases()) {
        auto property = propertyName({alias}, properties);
        if (!property) continue;
        const JSONValue* schema = propertySchema(shape, *property);
        if (!schema) continue;
        if (!parameterSchemaShape(schema).propertyOrder.empty())
            return WrapperObjectArgumentProperty{*property, *schema};
    }
    return std::nullopt;
}

// A file tool driven by a command word. An operation array qualifies on its own. Otherwise the
// tool needs a command property and a path. Write also needs content, and edit needs old/new text
// or an edits array. Read and delete need nothing more.
bool commandStyle(std::string_view canonical, const OpenAIToolSpec& tool, const PropertyNames& properties,
                  const ParameterSchemaShape& shape) {
    if (!isFileCanonical(canonical)) return false;
    if (fileOperationArray(canonical, tool, properties, shape)) return true;
    if (!has(commandPropertyAliases(), properties) || !has(pathPropertyAliases(), properties)) return false;
    if (canonical == "write") return has(fileContentAliases(), properties);
    if (canonical == "edit")
        return (has(oldTextAliases(), properties) && has(newTextAliases(), properties)) ||
               editArray(tool, properties, shape).has_value();
    return true;
}

// a is the agent's canonical name, t the client tool's canonical name, and toolName its name key.
// A schema with no properties is never compatible.
bool looksCompatible(const std::string& a, const OpenAIToolSpec& tool, int wrapperDepth) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    const PropertyNames properties(shape);
    if (properties.empty()) return false;
    const std::string t = toolCanonicalName(tool);
    const std::string toolName = toolNameKey(tool);

    // A wrapper whose schema leads back to itself must not be followed forever.
    if (wrapperDepth < wrapperCompatibilityDepthLimit) {
        // Once a wrapper is found, the answer is the inner schema's answer and the outer checks
        // below are not run. With a limit of 2, depths 0 and 1 look inside a wrapper, and depth 2
        // judges its own properties.
        if (auto wrapper = wrapperProperty(properties, shape)) {
            // For mcp, a tool-name property beside the wrapper, or "mcp" in the name, is enough
            // without looking inside.
            if (a == "mcp" && (has({"toolName", "tool_name", "tool", "name"}, properties) ||
                               text::contains(toolName, "mcp")))
                return true;
            // The inner spec keeps the name and description, so the name-based checks still apply
            // to it.
            OpenAIToolSpec inner{tool.name, tool.description, wrapper->schema};
            return looksCompatible(a, inner, wrapperDepth + 1);
        }
    }

    // A tool with this name key is accepted only for write, read or edit, whatever its properties.
    if (toolName == "strreplaceeditor" && a != "write" && a != "read" && a != "edit") return false;
    // An image viewer shows images, not files or folders; resolution sends it image reads only.
    if ((a == "read" || a == "ls") && nameSaysImage(tool)) return false;
    // The command-style and patch forms come before the per-canonical rules, so such a tool is
    // accepted even if it lacks, say, plain path and content properties.
    if (commandStyle(a, tool, properties, shape)) return true;
    if ((a == "write" || a == "edit" || a == "delete") && patchPropertyKey(tool, properties)) return true;

    auto operationArray = [&](std::string_view canonical) {
        return fileOperationArray(canonical, tool, properties, shape).has_value();
    };
    if (a == "shell") return has(shellCommandAliases(), properties);
    if (a == "write")
        return (has(pathPropertyAliases(), properties) && has(fileContentAliases(), properties)) ||
               operationArray("write");
    if (a == "read") return has(pathPropertyAliases(), properties) || operationArray("read");
    // A bare path also fits read, so delete through a plain path requires the client tool's own
    // canonical name to be delete.
    if (a == "delete") return (t == "delete" && has(pathPropertyAliases(), properties)) || operationArray("delete");
    if (a == "edit") {
        auto edits = editArray(tool, properties, shape);
        // With no path at the top level and none in the edit items, only an operation array can
        // carry the file for an edit.
        if (!has(pathPropertyAliases(), properties) && (!edits || !edits->pathProperty)) return operationArray("edit");
        if (has(oldTextAliases(), properties) && has(newTextAliases(), properties)) return true;
        if (edits) return true;
        return operationArray("edit");
    }
    if (a == "grep") return has({"pattern", "query", "regex"}, properties);
    // "query" alone is too general to mean a glob pattern, so it counts only for a tool whose
    // canonical name is glob.
    if (a == "glob") return has(globPatternAliases(false), properties) || (t == "glob" && has({"query"}, properties));
    if (a == "ls") {
        Names names = pathPropertyAliases();
        names.insert(names.end(), {"directory", "dir"});
        return has(names, properties);
    }
    if (a == "readlints") return has(fileCollectionAliases(), properties);
    if (a == "mcp") return has({"toolName", "tool_name", "tool", "name"}, properties);
    // Semantic search is matched only to a tool that is itself canonically semsearch.
    if (a == "semsearch") return t == "semsearch" && has(semanticSearchQueryAliases(), properties);
    if (a == "todowrite") return has(todoCollectionAliases(), properties);
    if (a == "task")
        return has({"description", "desc", "summary"}, properties) &&
               has({"prompt", "instructions", "input", "query"}, properties);
    // A description or summary alone is what most tools have; a plan tool takes a plan or a todo list.
    if (a == "createplan") return has({"plan", "overview"}, properties) || has(todoCollectionAliases(), properties);
    // An image generator must say so by canonical name or by "image" in its name, as well as take
    // a prompt-like property.
    if (a == "generateimage")
        return (t == "generateimage" || text::contains(toolName, "image")) &&
               has({"description", "desc", "summary", "prompt", "input", "query"}, properties);
    if (a == "recordscreen")
        return (t == "recordscreen" || text::contains(toolName, "recordscreen") ||
                text::contains(toolName, "screenrecord")) &&
               has({"mode", "action", "operation", "op"}, properties);
    // Agent canonical names with no rule here never match by schema.
    return false;
}

}  // namespace

bool nameSaysImage(const OpenAIToolSpec& tool) { return text::contains(toolNameKey(tool), "image"); }

// An image-named tool counts as showing images only when its name key also contains one of these
// viewing words.
bool showsImages(const OpenAIToolSpec& tool) {
    if (!nameSaysImage(tool)) return false;
    std::string name = toolNameKey(tool);
    for (const char* word : {"view", "show", "read", "open", "display", "look", "inspect"})
        if (text::contains(name, word)) return true;
    return false;
}

namespace {

// Compares name keys, so case and separators in the alias and the tool name do not matter. An
// empty key never matches.
bool nameIsAlias(const OpenAIToolSpec& tool, std::string_view sdkToolName) {
    std::string key = toolNameKey(tool);
    if (key.empty()) return false;
    for (const auto& alias : toolAliases(sdkToolName))
        if (text::nameKey(alias) == key) return true;
    return false;
}

}  // namespace

// The order matters because fileOperationArray takes the first alias that fits. "changes",
// "operations" and "items" also appear in editArrayAliases.
const std::vector<std::string>& fileOperationArrayAliases() {
    static const Names l = {"operations", "fileOperations", "file_operations", "actions",     "changes",
                            "items",      "entries",        "files",           "fileChanges", "file_changes"};
    return l;
}
const std::vector<std::string>& editArrayAliases() {
    static const Names l = {"edits", "replacements", "changes", "operations", "items"};
    return l;
}
const std::vector<std::string>& commandPropertyAliases() {
    static const Names l = {"command", "action", "operation", "op", "mode"};
    return l;
}

// The slot value 0 means not yet asked, 1 incompatible and 2 compatible. A tool without facts, or
// a canonical name without an index, is judged afresh on each call.
bool schemaLooksCompatible(std::string_view sdkToolName, const OpenAIToolSpec& tool) {
    const std::string a = canonicalToolName(sdkToolName);
    if (!tool.facts) return looksCompatible(a, tool, 0);
    // The answer depends on the agent tool's canonical name and the tool alone: asked once per request.
    auto at = canonicalSDKToolIndex(a);
    if (!at) return looksCompatible(a, tool, 0);
    auto& slot = tool.facts->compatible.at(*at);
    // Relaxed ordering is enough because threads racing on the same slot compute and store the
    // same answer.
    if (signed char known = slot.load(std::memory_order_relaxed)) return known == 2;
    bool compatible = looksCompatible(a, tool, 0);
    slot.store(compatible ? 2 : 1, std::memory_order_relaxed);
    return compatible;
}

bool commandStyleFileToolSupports(std::string_view canonical, const OpenAIToolSpec& tool,
                                  const std::vector<std::string>& properties) {
    return commandStyle(canonical, tool, properties, *toolShape(tool));
}

// A dedicated patch or diff property wins. Only when the name key contains "patch" does a generic
// input, content or text property count as the patch.
std::optional<std::string> patchPropertyKey(const OpenAIToolSpec& tool, const PropertyNames& properties) {
    if (auto p = propertyName({"patch", "diff", "unifiedDiff", "unified_diff"}, properties)) return p;
    if (text::contains(toolNameKey(tool), "patch"))
        return propertyName({"input", "content", "text"}, properties);
    return std::nullopt;
}

std::optional<FileOperationArrayArgumentProperty> fileOperationArrayArgumentProperty(
    std::string_view canonical, const OpenAIToolSpec& tool, const std::vector<std::string>& properties) {
    // Non-file canonicals return before the tool's shape is fetched.
    if (!isFileCanonical(canonical)) return std::nullopt;
    return fileOperationArray(canonical, tool, properties, *toolShape(tool));
}

std::optional<EditArrayArgumentProperty> editArrayArgumentProperty(const OpenAIToolSpec& tool,
                                                                   const std::vector<std::string>& properties) {
    return editArray(tool, properties, *toolShape(tool));
}

std::optional<WrapperObjectArgumentProperty> wrapperObjectArgumentProperty(const OpenAIToolSpec& tool,
                                                                           const std::vector<std::string>& properties) {
    if (properties.empty()) return std::nullopt;
    return wrapperProperty(properties, *toolShape(tool));
}

// The name-alias check comes first; schema matching runs only for tools whose name is not an
// alias.
bool hasCompatibleTool(std::string_view sdkToolName, const std::vector<OpenAIToolSpec>& tools) {
    for (const auto& tool : tools)
        if (nameIsAlias(tool, sdkToolName) || schemaLooksCompatible(sdkToolName, tool)) return true;
    return false;
}

bool hasAnyCompatibleTool(const std::vector<std::string>& sdkToolNames, const std::vector<OpenAIToolSpec>& tools) {
    for (const auto& name : sdkToolNames)
        if (hasCompatibleTool(name, tools)) return true;
    return false;
}

// The first pass looks for a client tool whose canonical name is one of the requested ones. The
// second accepts a schema match, but skips any tool that could take a shell call, so a general
// shell tool is never counted as dedicated. The set removes duplicate canonical names.
bool hasDedicatedCompatibleTool(const std::vector<std::string>& sdkToolNames,
                                const std::vector<OpenAIToolSpec>& tools) {
    std::set<std::string> canonical;
    for (const auto& name : sdkToolNames) canonical.insert(canonicalToolName(name));
    for (const auto& tool : tools)
        if (canonical.count(toolCanonicalName(tool))) return true;
    for (const auto& tool : tools) {
        if (hasCompatibleTool("shell", {tool})) continue;
        for (const auto& name : canonical)
            if (schemaLooksCompatible(name, tool)) return true;
    }
    return false;
}

}  // namespace relayden::OpenAICompatibility
