/*
 * Rewrites an agent's read, write, edit or delete arguments, identified by canonical name, into
 * the shapes a client's file tool expects. The possible shapes are a command-plus-path object, a
 * str_replace editor object, a single patch text, or a one-item array of operation objects. Each
 * builder finds values through alias lists with firstArgument and picks the client's property
 * names with propertyName. A builder returns nullopt when a value or property it needs is missing.
 * Paths go through normalizeToolArgumentValue, which can make them absolute. Line offsets and
 * counts become a [first, last] view range, and patches are built line by line inside a Begin
 * Patch/End Patch envelope.
 */
#include "tools/FileEditArguments.h"

#include <limits>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentValues.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/RequiredArguments.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

bool isFileTool(std::string_view canonical) {
    return canonical == "write" || canonical == "read" || canonical == "edit" || canonical == "delete";
}

// A path argument that names something: not blank, "undefined" or "null" when it is text.
std::optional<NamedArgument> usablePath(const JSONObject& arguments) {
    auto found = firstArgument(arguments, pathPropertyAliases());
    if (!found) return std::nullopt;
    // Only text is checked for placeholders; a non-string value such as a number counts as usable.
    if (const auto* s = found->value.stringValue()) {
        auto t = text::trim(*s);
        auto l = text::lower(t);
        if (t.empty() || l == "undefined" || l == "null") return std::nullopt;
    }
    return found;
}

// nullopt when no alias is present or when integerValue cannot read the value as an integer.
std::optional<std::int64_t> integerArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    auto found = firstArgument(arguments, keys);
    return found ? integerValue(found->value) : std::nullopt;
}

std::optional<std::string> stringArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    auto found = firstArgument(arguments, keys);
    if (!found || !found->value.isString()) return std::nullopt;
    return *found->value.stringValue();
}

// Copies the first line-start argument and the first line-count argument into the client's
// matching properties; each is skipped when either the value or the property is missing.
void copyLineArguments(JSONObject& result, const JSONObject& arguments, const std::vector<std::string>& properties) {
    for (const auto* keys : {&lineStartAliases(), &lineCountAliases()}) {
        auto found = firstArgument(arguments, *keys);
        auto property = propertyName(*keys, properties);
        if (found && property) result.set(*property, found->value);
    }
}

// Unicode line breaks: LF, VT, FF, CR, NEL, and the line and paragraph separators.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Code point at i and its length in bytes; a malformed sequence reads as its first byte.
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[i]);
    length = 1;
    // The lead byte sets the number of continuation bytes: three from 0xF0, two from 0xE0, one
    // from 0xC0.
    std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // An ASCII byte, a continuation byte, or a sequence that would run past the end is returned as
    // a single byte.
    if (extra == 0 || i + extra >= s.size()) return b;
    // The mask 0x3F >> extra keeps the lead byte's payload bits. For "é" (C3 A9), extra is 1, the
    // mask 0x1F leaves 3, and (3<<6) | 0x29 gives 0xE9.
    char32_t c = b & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    length = extra + 1;
    return c;
}

}  // namespace

const std::vector<std::string>& lineStartAliases() {
    static const std::vector<std::string> list = {"offset", "start", "startLine", "start_line"};
    return list;
}

const std::vector<std::string>& lineCountAliases() {
    static const std::vector<std::string> list = {"limit", "maxLines", "max_lines", "lineCount", "line_count"};
    return list;
}

const std::vector<std::string>& rangePropertyAliases() {
    static const std::vector<std::string> list = {"view_range", "viewRange", "range"};
    return list;
}

// A start below 1 is clamped to 1. A count of 1 or more gives [first, first+count-1]; a missing or
// non-positive count gives [first, -1]. Offset 10 with limit 5 gives [10, 14], and offset 0 alone
// gives [1, -1].
std::optional<JSONValue> viewRange(const JSONObject& arguments) {
    auto start = integerArgument(arguments, lineStartAliases());
    auto count = integerArgument(arguments, lineCountAliases());
    if (!start && !count) return std::nullopt;
    std::int64_t first = start ? std::max<std::int64_t>(*start, 1) : 1;
    if (count && *count >= 1) {
        // Caps the end at the int64 maximum instead of overflowing when first + count - 1 would
        // exceed it.
        std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - (*count - 1)
                                ? std::numeric_limits<std::int64_t>::max()
                                : first + (*count - 1);
        return JSONValue(JSONArray{JSONValue(static_cast<double>(first)), JSONValue(static_cast<double>(last))});
    }
    return JSONValue(JSONArray{JSONValue(static_cast<double>(first)), JSONValue(-1)});
}

// read becomes "view" plus a range. edit with both old and new text becomes "str_replace".
// Anything else, including an edit that lacks either text, becomes "create" from the content. When
// properties is empty, the default editor property names are used.
JSONObject strReplaceEditorArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                     const std::vector<std::string>& properties) {
    static const std::vector<std::string> defaults = {"command", "path", "file_text", "old_str", "new_str",
                                                      "view_range"};
    const auto& props = properties.empty() ? defaults : properties;
    auto canonical = canonicalToolName(sdkToolName);
    JSONObject result;
    auto place = [&](const std::vector<std::string>& keys, const std::vector<std::string>& targets) {
        auto found = firstArgument(arguments, keys);
        auto property = propertyName(targets, props);
        if (found && property) result.set(*property, found->value);
    };

    // Here the path keeps the agent's raw value; unlike the builders below, it is not normalized.
    place(pathPropertyAliases(), pathPropertyAliases());
    auto commandProperty = propertyName({"command"}, props);
    auto setCommand = [&](const char* command) {
        if (commandProperty) result.set(*commandProperty, JSONValue(command));
    };

    static const std::vector<std::string> oldKeys = {"oldString", "old_string", "old_str",      "oldText",
                                                     "old_text",  "search",     "searchString", "search_string"};
    static const std::vector<std::string> newKeys = {"newString", "new_string", "new_str",    "newText",
                                                     "new_text",  "replacement", "replace"};
    if (canonical == "read") {
        setCommand("view");
        auto range = viewRange(arguments);
        auto property = propertyName(rangePropertyAliases(), props);
        if (range && property) result.set(*property, *range);
    } else if (canonical == "edit" && firstArgument(arguments, oldKeys) && firstArgument(arguments, newKeys)) {
        setCommand("str_replace");
        place(oldKeys, {"old_str", "oldString", "old_string", "old"});
        place(newKeys, {"new_str", "newString", "new_string", "replacement"});
    } else {
        setCommand("create");
        place({"fileText", "file_text", "content", "contents", "text", "fileContent", "file_content", "streamContent"},
              {"file_text", "fileText", "content", "contents", "text"});
    }
    // An empty result means no client property could be filled, so the agent's arguments pass
    // through unchanged.
    return result.empty() ? arguments : result;
}

// Needs a file tool, both a command and a path property on the client, and a usable path. write
// also needs content and a content property, and edit needs both texts and both properties. read
// copies line arguments and, when the client takes its range as an array, a view range. delete
// needs only the command and the path.
std::optional<JSONObject> commandStyleFileArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                                    const OpenAIToolSpec& tool,
                                                    const std::vector<std::string>& properties,
                                                    const std::optional<ToolCallContext>& context) {
    auto canonical = canonicalToolName(sdkToolName);
    if (!isFileTool(canonical)) return std::nullopt;
    auto commandProperty = propertyName(commandPropertyAliases(), properties);
    auto pathProperty = propertyName(pathPropertyAliases(), properties);
    if (!commandProperty || !pathProperty) return std::nullopt;
    auto path = usablePath(arguments);
    if (!path) return std::nullopt;

    JSONObject result;
    result.set(*commandProperty, JSONValue(operationValue(canonical, *commandProperty, tool)));
    result.set(*pathProperty, normalizeToolArgumentValue(path->value, *pathProperty, tool, context));

    if (canonical == "write") {
        auto content = firstArgument(arguments, fileContentAliases());
        auto property = propertyName(fileContentAliases(), properties);
        if (!content || !property) return std::nullopt;
        result.set(*property, content->value);
    } else if (canonical == "edit") {
        auto oldText = firstArgument(arguments, oldTextAliases());
        auto newText = firstArgument(arguments, newTextAliases());
        auto oldProperty = propertyName(oldTextAliases(), properties);
        auto newProperty = propertyName(newTextAliases(), properties);
        if (!oldText || !newText || !oldProperty || !newProperty) return std::nullopt;
        result.set(*oldProperty, oldText->value);
        result.set(*newProperty, newText->value);
    } else if (canonical == "read") {
        copyLineArguments(result, arguments, properties);
        if (auto range = readRangeArgumentValue(arguments, tool, properties, context))
            result.set(range->name, std::move(range->value));
    }
    return result;
}

// Splits on any Unicode line break, treating CR LF as one break, then prefixes each line.
// "a\r\nb\n" with "+" gives "+a" and "+b"; "" gives a single "+".
std::vector<std::string> patchLines(std::string_view text, std::string_view prefix) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t c = codePointAt(text, i, length);
        if (!isLineBreak(c)) {
            i += length;
            continue;
        }
        pieces.emplace_back(text.substr(start, i - start));
        // CR LF ends one line, not two.
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == '\n') ++length;
        i += length;
        start = i;
    }
    pieces.emplace_back(text.substr(start));
    // A trailing break leaves an empty last piece, which is dropped so no extra prefix-only line
    // appears.
    if (pieces.back().empty()) pieces.pop_back();
    // Empty text still yields one line, so the patch body always has at least one line.
    if (pieces.empty()) pieces.emplace_back();
    for (auto& line : pieces) line.insert(0, prefix);
    return pieces;
}

namespace {

// Joins with a newline between lines and none after the last.
std::string joinPatch(std::vector<std::string> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

void appendAll(std::vector<std::string>& to, std::vector<std::string> from) {
    for (auto& line : from) to.push_back(std::move(line));
}

}  // namespace

// addFilePatch("a.txt", "hi\n") gives "*** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch".
std::string addFilePatch(std::string_view path, std::string_view content) {
    std::vector<std::string> lines = {"*** Begin Patch", "*** Add File: " + std::string(path)};
    appendAll(lines, patchLines(content, "+"));
    lines.emplace_back("*** End Patch");
    return joinPatch(std::move(lines));
}

// All old lines go under one "@@" hunk as removals, followed by all new lines as additions, with
// no context lines.
std::string updateFilePatch(std::string_view path, std::string_view oldText, std::string_view newText) {
    std::vector<std::string> lines = {"*** Begin Patch", "*** Update File: " + std::string(path), "@@"};
    appendAll(lines, patchLines(oldText, "-"));
    appendAll(lines, patchLines(newText, "+"));
    lines.emplace_back("*** End Patch");
    return joinPatch(std::move(lines));
}

std::string deleteFilePatch(std::string_view path) {
    return joinPatch({"*** Begin Patch", "*** Delete File: " + std::string(path), "*** End Patch"});
}

// Applies only to write, edit and delete, and only when the client has a patch property. For edit,
// a patch text the agent already supplied is preferred over building one, and that path needs no
// file path.
std::optional<JSONObject> patchStyleFileArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                                  const OpenAIToolSpec& tool,
                                                  const std::vector<std::string>& properties,
                                                  const std::optional<ToolCallContext>& context) {
    auto canonical = canonicalToolName(sdkToolName);
    if (canonical != "write" && canonical != "edit" && canonical != "delete") return std::nullopt;
    auto patchProperty = patchPropertyKey(tool, properties);
    if (!patchProperty) return std::nullopt;

    std::optional<std::string> path;
    // A non-string or blank path counts as absent.
    if (auto found = stringArgument(arguments, pathPropertyAliases())) {
        auto t = text::trim(*found);
        if (!t.empty()) path = std::string(t);
    }

    std::string patch;
    if (canonical == "write") {
        auto content = stringArgument(arguments, fileContentAliases());
        if (!path || !content) return std::nullopt;
        patch = addFilePatch(*path, *content);
    } else if (canonical == "edit") {
        if (auto ready = stringArgument(arguments,
                                        {"patchContent", "patch_content", "patch", "diff", "unifiedDiff", "unified_diff"})) {
            // The supplied patch is passed on as given; its envelope is not checked.
            patch = *ready;
        } else {
            auto oldText = stringArgument(arguments, oldTextAliases());
            auto newText = stringArgument(arguments, newTextAliases());
            if (!path || !oldText || !newText) return std::nullopt;
            patch = updateFilePatch(*path, *oldText, *newText);
        }
    } else {
        if (!path) return std::nullopt;
        patch = deleteFilePatch(*path);
    }

    JSONObject result;
    result.set(*patchProperty, JSONValue(patch));
    auto pathProperty = propertyName(pathPropertyAliases(), properties);
    if (!pathProperty) return result;
    if (path) {
        result.set(*pathProperty, normalizeToolArgumentValue(JSONValue(*path), *pathProperty, tool, context));
        return result;
    }
    // With no path given, a required path property on the client makes the whole result nullopt;
    // an optional one is simply left out.
    if (toolShape(tool)->isRequired(*pathProperty))
        return std::nullopt;
    return result;
}

// Builds a one-element array under the client's array property describing the single operation.
// Each item value is normalized against the item schema (itemTool), not the outer tool.
std::optional<NamedJSONValue> fileOperationArrayArgumentValue(const JSONObject& arguments,
                                                              std::string_view sdkToolName,
                                                              const OpenAIToolSpec& tool,
                                                              const std::vector<std::string>& properties,
                                                              const std::optional<ToolCallContext>& context) {
    auto canonical = canonicalToolName(sdkToolName);
    auto p = fileOperationArrayArgumentProperty(canonical, tool, properties);
    if (!p) return std::nullopt;
    // An item of a path alone reads that path: without a command property a delete cannot be told apart.
    if (canonical == "delete" && !p->commandProperty) return std::nullopt;
    auto path = usablePath(arguments);
    if (!path) return std::nullopt;

    const OpenAIToolSpec& itemTool = p->itemTool;
    JSONObject item;
    item.set(p->pathProperty, normalizeToolArgumentValue(path->value, p->pathProperty, itemTool, context));
    if (p->commandProperty)
        item.set(*p->commandProperty, JSONValue(operationValue(canonical, *p->commandProperty, itemTool)));

    if (canonical == "write") {
        auto content = firstArgument(arguments, fileContentAliases());
        if (!content || !p->contentProperty) return std::nullopt;
        item.set(*p->contentProperty,
                 normalizeToolArgumentValue(content->value, *p->contentProperty, itemTool, context));
    } else if (canonical == "edit") {
        auto oldText = firstArgument(arguments, oldTextAliases());
        auto newText = firstArgument(arguments, newTextAliases());
        if (!p->oldProperty || !p->newProperty || !oldText || !newText) return std::nullopt;
        item.set(*p->oldProperty, normalizeToolArgumentValue(oldText->value, *p->oldProperty, itemTool, context));
        item.set(*p->newProperty, normalizeToolArgumentValue(newText->value, *p->newProperty, itemTool, context));
    } else if (canonical == "read") {
        // Read's line arguments use the item's own property names, not the outer properties.
        auto itemProperties = toolPropertyNames(itemTool);
        copyLineArguments(item, arguments, itemProperties);
        if (auto range = readRangeArgumentValue(arguments, itemTool, itemProperties, context))
            item.set(range->name, std::move(range->value));
    }
    return NamedJSONValue{p->name, JSONValue(JSONArray{JSONValue(std::move(item))})};
}

// Builds one item holding the old and new text. The path is added only when the item schema has a
// path property and the agent gave a usable path; a missing path is not an error here.
std::optional<NamedJSONValue> editArrayArgumentValue(const JSONObject& arguments, const OpenAIToolSpec& tool,
                                                     const std::vector<std::string>& properties,
                                                     const std::optional<ToolCallContext>& context) {
    auto p = editArrayArgumentProperty(tool, properties);
    if (!p) return std::nullopt;
    auto oldText = firstArgument(arguments, oldTextAliases());
    auto newText = firstArgument(arguments, newTextAliases());
    if (!oldText || !newText) return std::nullopt;
    const OpenAIToolSpec& itemTool = p->itemTool;
    JSONObject item;
    item.set(p->oldProperty, normalizeToolArgumentValue(oldText->value, p->oldProperty, itemTool, context));
    item.set(p->newProperty, normalizeToolArgumentValue(newText->value, p->newProperty, itemTool, context));
    if (p->pathProperty)
        if (auto path = usablePath(arguments))
            item.set(*p->pathProperty, normalizeToolArgumentValue(path->value, *p->pathProperty, itemTool, context));
    return NamedJSONValue{p->name, JSONValue(JSONArray{JSONValue(std::move(item))})};
}

// Applies only when the agent gave a line start or a line count and the client's range property
// prefers an array. The two-item [first, last] pair is then normalized, which leaves a two-item
// array at its length.
std::optional<NamedJSONValue> readRangeArgumentValue(const JSONObject& arguments, const OpenAIToolSpec& tool,
                                                     const std::vector<std::string>& properties,
                                                     const std::optional<ToolCallContext>& context) {
    auto range = viewRange(arguments);
    if (!range) return std::nullopt;
    auto property = propertyName(rangePropertyAliases(), properties);
    if (!property || !toolPropertyPrefersArray(tool, *property)) return std::nullopt;
    return NamedJSONValue{*property, normalizeToolArgumentValue(*range, *property, tool, context)};
}

}  // namespace relayden::OpenAICompatibility
