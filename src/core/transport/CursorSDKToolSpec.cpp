/*
 * Maps tool field numbers to tool specs, decodes a tool's arguments message into a JSON object,
 * and judges whether a call is complete. decodeArgs reads each key of the kind's table from its
 * field with one of five readers. For structured values it recurses through protoValue,
 * protoValueMap and protoList, and it charges every value to a budget the caller carries across
 * calls. normalizedForOpenCode and isEmittable then work on the resulting call by its lower-cased
 * name, accepting several spellings of each argument key.
 */
#include "transport/CursorSDKToolSpec.h"

#include <bit>
#include <cmath>
#include <initializer_list>
#include <span>

#include "support/Text.h"
#include "transport/Proto.h"

namespace relayden {

namespace {

using Kind = CursorSDKToolSpec::Kind;

struct Row {
    std::int64_t field;
    CursorSDKToolSpec spec;
};

// Tool fields inside interaction updates. The same tool name can sit under different numbers here
// and in kExec, and kExec maps both 2 and 14 to shell.
constexpr Row kInteraction[] = {
    {1, {"shell", Kind::shell}},         {3, {"delete", Kind::delete_}},   {4, {"glob", Kind::glob}},
    {5, {"grep", Kind::grep}},           {8, {"read", Kind::readTool}},    {12, {"edit", Kind::edit}},
    {13, {"ls", Kind::ls}},              {14, {"readLints", Kind::readLints}}, {15, {"mcp", Kind::mcp}},
    {16, {"semSearch", Kind::semSearch}},
};

constexpr Row kExec[] = {
    {2, {"shell", Kind::shell}}, {3, {"write", Kind::write}},         {4, {"delete", Kind::delete_}},
    {5, {"grep", Kind::grep}},   {7, {"read", Kind::readExec}},       {8, {"ls", Kind::ls}},
    {9, {"readLints", Kind::readLints}}, {11, {"mcp", Kind::mcp}}, {14, {"shell", Kind::shell}},
};

// A linear scan returns the first row with the field. The pointer refers into a static table, so
// it stays valid for the life of the program.
template <std::size_t N>
const CursorSDKToolSpec* lookup(const Row (&rows)[N], std::int64_t field) {
    for (const auto& row : rows) {
        if (row.field == field) return &row.spec;
    }
    return nullptr;
}

// How one argument key is read from its field.
enum class Reader { text, number, boolean, textList, valueMap };

struct Key {
    const char* name;
    std::int64_t field;
    Reader reader;
};

using R = Reader;
// Each table lists the JSON key, the field it is read from and how it is read. decodeArgs appends
// keys in table order, so the JSON object follows this order, not wire order.
constexpr Key kDeleteKeys[] = {{"path", 1, R::text}, {"toolCallId", 2, R::text}};
constexpr Key kEditKeys[] = {{"path", 1, R::text}, {"streamContent", 6, R::text}};
constexpr Key kGlobKeys[] = {{"targetDirectory", 1, R::text}, {"globPattern", 2, R::text}};
constexpr Key kGrepKeys[] = {
    {"pattern", 1, R::text},        {"path", 2, R::text},           {"glob", 3, R::text},
    {"outputMode", 4, R::text},     {"contextBefore", 5, R::number}, {"contextAfter", 6, R::number},
    {"context", 7, R::number},      {"caseInsensitive", 8, R::boolean}, {"type", 9, R::text},
    {"headLimit", 10, R::number},   {"multiline", 11, R::boolean},  {"sort", 12, R::text},
    {"sortAscending", 13, R::boolean}, {"toolCallId", 14, R::text}, {"offset", 16, R::number}};
constexpr Key kLsKeys[] = {{"path", 1, R::text}, {"ignore", 2, R::textList}, {"toolCallId", 3, R::text}};
constexpr Key kMcpKeys[] = {{"name", 1, R::text},
                            {"args", 2, R::valueMap},
                            {"toolCallId", 3, R::text},
                            {"providerIdentifier", 4, R::text},
                            {"toolName", 5, R::text}};
constexpr Key kReadExecKeys[] = {
    {"path", 1, R::text}, {"toolCallId", 2, R::text}, {"offset", 4, R::number}, {"limit", 5, R::number}};
constexpr Key kReadLintsKeys[] = {{"paths", 1, R::textList}};
constexpr Key kReadToolKeys[] = {
    {"path", 1, R::text}, {"offset", 2, R::number}, {"limit", 3, R::number}, {"includeLineNumbers", 5, R::boolean}};
constexpr Key kSemSearchKeys[] = {
    {"query", 1, R::text}, {"targetDirectories", 2, R::textList}, {"explanation", 3, R::text}};
constexpr Key kShellKeys[] = {
    {"command", 1, R::text}, {"workingDirectory", 2, R::text}, {"timeout", 3, R::number}, {"toolCallId", 4, R::text}};
constexpr Key kWriteKeys[] = {{"path", 1, R::text},
                              {"fileText", 2, R::text},
                              {"toolCallId", 3, R::text},
                              {"returnFileContentAfterWrite", 4, R::boolean}};

// Every Kind has a table. The empty span after the switch is reached only for a value outside the
// enumeration, and it yields an empty argument object.
std::span<const Key> keysFor(Kind kind) {
    switch (kind) {
        case Kind::delete_: return kDeleteKeys;
        case Kind::edit: return kEditKeys;
        case Kind::glob: return kGlobKeys;
        case Kind::grep: return kGrepKeys;
        case Kind::ls: return kLsKeys;
        case Kind::mcp: return kMcpKeys;
        case Kind::readExec: return kReadExecKeys;
        case Kind::readLints: return kReadLintsKeys;
        case Kind::readTool: return kReadToolKeys;
        case Kind::semSearch: return kSemSearchKeys;
        case Kind::shell: return kShellKeys;
        case Kind::write: return kWriteKeys;
    }
    return {};
}

// A Value nested deeper than this reads as no value, so a hostile message
// cannot exhaust the stack or build a JSON value too deep to write.
constexpr int kMaxValueDepth = 64;

struct OverBudget {};

// Every Value read and every text of a list takes one from the budget; past
// its end the arguments are abandoned.
void spend(std::size_t& budget) {
    // Throwing unwinds straight out of any depth of protoValue recursion to the catch in
    // decodeArgs.
    if (budget == 0) throw OverBudget{};
    --budget;
}

std::optional<JSONValue> protoValue(std::string_view bytes, int depth, std::size_t& budget);

// Map entries (key in field 1, Value in field 2) under every length-delimited
// field of the number; entries without a key or a decodable value are skipped,
// later keys replace earlier ones.
JSONObject protoValueMap(ProtoFields fields, std::int64_t number, int depth, std::size_t& budget) {
    JSONObject map;
    for (const auto& field : fields) {
        if (field.number != number || !field.bytes()) continue;
        // Each entry is parsed as its own message; a key that is not valid UTF-8 counts as no key.
        ProtoFields entry(*field.bytes());
        auto key = Proto::stringField(entry, 1);
        auto valueBytes = Proto::dataField(entry, 2);
        if (!key || !valueBytes) continue;
        // A nested value past the depth limit comes back empty, and its entry is dropped.
        if (auto value = protoValue(*valueBytes, depth, budget)) map.set(std::string(*key), std::move(*value));
    }
    return map;
}

JSONArray protoList(std::string_view bytes, int depth, std::size_t& budget) {
    JSONArray list;
    for (const auto& field : ProtoFields(bytes)) {
        // Only length-delimited field 1 entries are elements. An element that decodes to nothing
        // is left out, so the array can be shorter than the list on the wire.
        if (field.number != 1 || !field.bytes()) continue;
        if (auto value = protoValue(*field.bytes(), depth, budget)) list.push_back(std::move(*value));
    }
    return list;
}

std::optional<JSONValue> protoValue(std::string_view bytes, int depth, std::size_t& budget) {
    // The depth check comes before spend, so a value cut off by depth costs nothing.
    if (depth >= kMaxValueDepth) return std::nullopt;
    spend(budget);
    ProtoFields fields(bytes);
    // Cases are tried in field order from 1 to 6, and the first one present wins. Field 1 with any
    // content means JSON null.
    if (Proto::hasField(fields, 1)) return JSONValue(nullptr);
    for (const auto& field : fields) {
        if (field.number != 2) continue;
        // Only the first field 2 is looked at, and only a fixed64 one is read as a double. Any
        // other wire type falls through to the later cases.
        if (auto bits = std::get_if<std::uint64_t>(&field.value)) {
            double number = std::bit_cast<double>(*bits);
            // JSON has no spelling for NaN or infinity; like JSON.stringify, they become null.
            return std::isfinite(number) ? JSONValue(number) : JSONValue(nullptr);
        }
        break;
    }
    if (auto text = Proto::stringField(fields, 3)) return JSONValue(std::string(*text));
    // Field 4 is read as a varint, and any nonzero value reads as true.
    if (auto flag = Proto::numberField(fields, 4)) return JSONValue(*flag != 0);
    if (auto structBytes = Proto::dataField(fields, 5)) {
        // Each struct or list adds one level of depth, so values nested below 64 levels vanish.
        return JSONValue(protoValueMap(ProtoFields(*structBytes), 1, depth + 1, budget));
    }
    if (auto listBytes = Proto::dataField(fields, 6)) return JSONValue(protoList(*listBytes, depth + 1, budget));
    return std::nullopt;
}

// Every text of the number, in order; texts that are not UTF-8 are skipped.
JSONArray textList(ProtoFields fields, std::int64_t number, std::size_t& budget) {
    JSONArray texts;
    for (const auto& field : fields) {
        // A text costs one from the budget only after it passes the UTF-8 check, so skipped texts
        // are free.
        if (field.number != number || !field.bytes() || !text::isValidUTF8(*field.bytes())) continue;
        spend(budget);
        texts.emplace_back(std::string(*field.bytes()));
    }
    return texts;
}

// Path spellings shared by the write, edit, read and delete checks in isEmittable.
const char* const kPathKeys[] = {"path", "filePath", "file_path", "targetFile", "target_file"};

template <class Keys>
bool hasNonBlankText(const JSONObject& args, const Keys& keys) {
    for (std::string_view key : keys) {
        auto value = args.find(key);
        // Only string values count. A blank string, or a value under the key that is not a string,
        // does not.
        if (value && value->stringValue() && !text::isBlank(*value->stringValue())) return true;
    }
    return false;
}

template <class Keys>
bool hasText(const JSONObject& args, const Keys& keys) {
    for (std::string_view key : keys) {
        auto value = args.find(key);
        // Unlike hasNonBlankText, this accepts an empty string, so a write of an empty file still
        // counts as having content.
        if (value && value->isString()) return true;
    }
    return false;
}

using Names = std::initializer_list<std::string_view>;

bool hasGlobRequest(const JSONObject& args) {
    if (hasNonBlankText(args, Names{"globPattern", "glob_pattern", "filePattern", "file_pattern", "pattern", "glob",
                                    "query", "include", "includeGlob", "include_glob"})) {
        return true;
    }
    for (std::string_view key : {"targetDirectory", "target_directory", "targeting", "path"}) {
        auto value = args.find(key);
        if (!value || !value->stringValue() || text::isBlank(*value->stringValue())) continue;
        return value->stringValue()->find_first_of("*?[]{}") != std::string::npos;
    }
    return false;
}

bool hasReadLintsPaths(const JSONObject& args) {
    auto paths = args.find("paths");
    if (!paths) return false;
    // paths may be one string or an array; an array needs at least one non-blank string element.
    if (auto single = paths->stringValue()) return !text::isBlank(*single);
    if (auto list = paths->arrayValue()) {
        for (const auto& element : *list) {
            if (element.stringValue() && !text::isBlank(*element.stringValue())) return true;
        }
    }
    return false;
}

}  // namespace

const CursorSDKToolSpec* CursorSDKToolSpec::interaction(std::int64_t fieldNumber) {
    return lookup(kInteraction, fieldNumber);
}

const CursorSDKToolSpec* CursorSDKToolSpec::exec(std::int64_t fieldNumber) { return lookup(kExec, fieldNumber); }

std::optional<JSONObject> CursorSDKToolSpec::decodeArgs(Kind kind, std::string_view payload,
                                                       std::size_t& valueBudget) {
    ProtoFields fields(payload);
    JSONObject args;
    // Spent on a copy, so arguments over the budget leave it as it was.
    std::size_t budget = valueBudget;
    try {
        // Example: a shell call with command and timeout costs 2. An mcp call whose args map holds
        // three scalar entries costs 3 for the values plus 1 for the args key, 4 in all.
        for (const Key& key : keysFor(kind)) {
            std::optional<JSONValue> value;
            switch (key.reader) {
                case Reader::text:
                    if (auto text = Proto::stringField(fields, key.field)) value = JSONValue(std::string(*text));
                    break;
                case Reader::number:
                    if (auto number = Proto::numberField(fields, key.field)) {
                        // The varint is taken as signed 64-bit, so one of 2^63 or more reads as a
                        // negative number.
                        value = JSONValue(static_cast<double>(*number));
                    }
                    break;
                case Reader::boolean:
                    if (auto number = Proto::numberField(fields, key.field)) value = JSONValue(*number != 0);
                    break;
                case Reader::textList: {
                    auto texts = textList(fields, key.field, budget);
                    // An empty list or map adds no key at all, rather than an empty array or
                    // object.
                    if (!texts.empty()) value = JSONValue(std::move(texts));
                    break;
                }
                case Reader::valueMap: {
                    auto map = protoValueMap(fields, key.field, 0, budget);
                    if (!map.empty()) value = JSONValue(std::move(map));
                    break;
                }
            }
            // Absent fields add no key, so an arguments message with none of the table's fields
            // gives an empty object, not nothing.
            if (!value || value->isNull()) continue;
            spend(budget);
            args.append(key.name, std::move(*value));
        }
    } catch (const OverBudget&) {
        // Any overrun discards the whole object; keys decoded before it are not returned either.
        return std::nullopt;
    }
    valueBudget = budget;
    return args;
}

CursorToolCall CursorSDKToolSpec::normalizedForOpenCode(const CursorToolCall& call) {
    // The name match ignores case, and any other tool is returned unchanged.
    if (text::lower(call.name) != "edit") return call;
    auto path = call.arguments.find("path");
    if (!path || !path->stringValue() || text::isBlank(*path->stringValue())) return call;
    auto content = call.arguments.find("streamContent");
    // streamContent is preferred; stream_content is tried only when the first is missing or not a
    // string. The content may be empty.
    if (!content || !content->isString()) content = call.arguments.find("stream_content");
    if (!content || !content->isString()) return call;
    // The rewritten call keeps only path and fileText. Every other edit argument is dropped, and
    // the name becomes lower-case write.
    JSONObject arguments;
    arguments.append("path", *path);
    arguments.append("fileText", *content);
    return CursorToolCall{"write", std::move(arguments)};
}

bool CursorSDKToolSpec::isEmittable(const CursorToolCall& call) {
    const JSONObject& args = call.arguments;
    // Names are compared lower-cased, so "readLints" matches "readlints" and "semSearch" matches
    // "semsearch".
    std::string name = text::lower(call.name);
    if (name == "glob") return hasGlobRequest(args);
    if (name == "ls") return true;
    if (name == "shell") return hasNonBlankText(args, Names{"command", "cmd", "script"});
    if (name == "write") {
        return hasNonBlankText(args, kPathKeys) &&
               hasText(args, Names{"fileText", "file_text", "content", "contents", "text", "fileContent",
                                   "file_content", "streamContent", "stream_content"});
    }
    if (name == "edit") {
        if (!hasNonBlankText(args, kPathKeys)) return false;
        // An edit passes with a patch, with whole stream content, or with both an old and a new
        // text. Example: path plus oldText alone fails.
        return hasText(args, Names{"patchContent", "patch_content", "patch", "diff", "unifiedDiff", "unified_diff"}) ||
               hasText(args, Names{"streamContent", "stream_content"}) ||
               (hasText(args, Names{"oldText", "old_text", "oldString", "old_string", "old_str", "old", "search",
                                    "searchString", "search_string"}) &&
                hasText(args, Names{"newText", "new_text", "newString", "new_string", "new_str", "replacement",
                                    "replace", "content"}));
    }
    if (name == "read" || name == "delete") return hasNonBlankText(args, kPathKeys);
    if (name == "grep") return hasNonBlankText(args, Names{"pattern", "query", "regex", "search"});
    if (name == "semsearch") return hasNonBlankText(args, Names{"query", "pattern", "search"});
    if (name == "readlints") return hasReadLintsPaths(args);
    if (name == "mcp") return hasNonBlankText(args, Names{"toolName", "tool_name", "name"});
    // A tool with none of these names is emittable whenever it has at least one argument.
    return !args.empty();
}

}  // namespace relayden
