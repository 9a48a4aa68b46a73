/*
 * Maps tool names onto the agent's sixteen canonical tools, and finds arguments and schema
 * properties by name. canonicalToolName normalises a name and looks it up in a table built once
 * from alias groups; toolAliases, isKnownMappedToolName and sdkCanonical build on it and on the
 * fixed canonicalSDKTools order. Every lookup tries the exact spelling first and a normalised
 * comparison only after that, so an exact key beats a looser match. normalizeSDKToolCall uses the
 * same argument lookup to turn streaming edits into writes.
 */
#include "tools/ToolVocabulary.h"

#include <algorithm>
#include <unordered_map>

#include "support/Text.h"
#include "tools/ToolSpecFacts.h"

namespace relayden::OpenAICompatibility {

namespace {

// Keys are already normalised (lower case, no separators), so callers must normalise before
// looking up. Canonical names are not keys themselves; they pass through canonicalToolName as the
// normalised name.
const std::unordered_map<std::string, std::string>& canonicalTable() {
    static const std::unordered_map<std::string, std::string> table = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
            {"shell",
             {"bash", "runshellcommand", "runterminalcommand", "runterminalcmd", "terminal", "execute",
              "executecommand", "runcommand", "run"}},
            {"write", {"writefile", "createfile", "strreplaceeditor"}},
            {"edit", {"editfile", "replacefile", "searchreplace"}},
            {"read", {"readfile", "openfile", "viewfile"}},
            {"delete", {"deletefile", "removefile"}},
            {"grep", {"search", "searchfiles", "searchfilesystem", "ripgrep", "rg"}},
            {"glob", {"globfiles", "fileglob", "filesearch", "find", "findfile", "findfiles"}},
            {"ls", {"list", "listfiles", "listdirectory", "listdir"}},
            {"readlints", {"diagnostics", "getdiagnostics"}},
            {"semsearch", {"semanticsearch", "searchcode", "codesearch", "semanticcodesearch"}},
            {"todowrite", {"updatetodos", "updatetodostoolcall", "writetodos", "todowritetoolcall"}},
            {"task", {"tasktoolcall", "subagent", "subagenttask"}},
            {"createplan", {"createplantoolcall"}},
            {"generateimage", {"generateimagetoolcall", "imagegeneration", "imagegen"}},
            {"recordscreen", {"recordscreentoolcall", "screenrecord", "screenrecording"}},
            {"mcp", {"callmcptool"}},
        };
        std::unordered_map<std::string, std::string> t;
        // emplace keeps the first entry for a name, so a name listed in two groups would map to
        // the earlier group.
        for (const auto& [canonical, names] : groups)
            for (const auto& n : names) t.emplace(n, canonical);
        return t;
    }();
    return table;
}

// Keyed by canonical name, but the values keep the client-facing spellings with underscores or
// camel case, and toolAliases returns them as they are.
const std::unordered_map<std::string, std::vector<std::string>>& aliasTable() {
    static const std::unordered_map<std::string, std::vector<std::string>> table = {
        {"shell",
         {"shell", "bash", "run_shell_command", "run_terminal_command", "run_terminal_cmd", "terminal", "execute",
          "execute_command", "run_command", "run"}},
        {"write", {"write", "write_file", "create_file", "str_replace_editor"}},
        {"edit", {"edit", "edit_file", "replace_file", "search_replace"}},
        {"read", {"read", "read_file", "open_file", "view_file"}},
        {"delete", {"delete", "delete_file", "remove_file"}},
        {"grep", {"grep", "search", "search_files", "search_filesystem", "ripgrep", "rg"}},
        {"glob", {"glob", "glob_files", "file_glob", "file_search", "find", "find_file", "find_files"}},
        {"ls", {"ls", "list", "list_files", "list_directory", "list_dir"}},
        {"readlints", {"read_lints", "readLints", "diagnostics", "get_diagnostics"}},
        {"mcp", {"mcp", "call_mcp_tool"}},
        {"semsearch", {"sem_search", "semantic_search", "search_code", "code_search", "semantic_code_search"}},
        {"todowrite", {"todowrite", "todo_write", "update_todos", "updateTodos", "write_todos"}},
        {"task", {"task", "subagent", "subagent_task"}},
        {"createplan", {"createPlan", "create_plan"}},
        {"generateimage", {"generateImage", "generate_image", "image_generation", "image_gen"}},
        {"recordscreen", {"recordScreen", "record_screen", "screen_record", "screen_recording"}},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& canonicalSDKToolNames() {
    // Copied once from the constexpr array so callers can hold a reference to std::string values.
    static const std::vector<std::string> names(canonicalSDKTools.begin(), canonicalSDKTools.end());
    return names;
}

// Linear scan of sixteen names; for example "grep" gives 5 and "mcp" gives 9.
std::optional<std::size_t> canonicalSDKToolIndex(std::string_view canonical) {
    auto at = std::find(canonicalSDKTools.begin(), canonicalSDKTools.end(), canonical);
    if (at == canonicalSDKTools.end()) return std::nullopt;
    return static_cast<std::size_t>(at - canonicalSDKTools.begin());
}

const std::unordered_set<std::string>& knownSDKCanonicalTools() {
    static const std::unordered_set<std::string> set(canonicalSDKToolNames().begin(), canonicalSDKToolNames().end());
    return set;
}

bool isKnownSDKCanonicalTool(std::string_view canonical) {
    // The set has no heterogeneous lookup, so a std::string is built for each query.
    return knownSDKCanonicalTools().count(std::string(canonical)) > 0;
}

// For example "run_terminal_cmd" normalises to "runterminalcmd" and maps to "shell"; "Shell"
// becomes "shell", which is not a key and comes back as it is; "my_tool" comes back as "mytool".
std::string canonicalToolName(std::string_view name) {
    std::string n = text::normalizedName(name);
    const auto& table = canonicalTable();
    if (auto it = table.find(n); it != table.end()) return it->second;
    return n;
}

std::vector<std::string> toolAliases(std::string_view name) {
    const auto& table = aliasTable();
    // The lookup goes through the canonical name, so any spelling of any alias reaches its whole
    // group: "rg" returns the grep list. An unknown name comes back unnormalised as its only
    // alias.
    if (auto it = table.find(canonicalToolName(name)); it != table.end()) return it->second;
    return {std::string(name)};
}

bool isKnownMappedToolName(std::string_view name) {
    // A name counts as known when it canonicalises to one of the sixteen tools or when its
    // normalised form equals the normalised form of any listed alias.
    if (isKnownSDKCanonicalTool(canonicalToolName(name))) return true;
    std::string n = text::normalizedName(name);
    for (const auto& [canonical, aliases] : aliasTable())
        for (const auto& alias : aliases)
            if (text::normalizedName(alias) == n) return true;
    return false;
}

std::vector<CursorToolCall> sdkRoutingSamples() {
    auto todo = [](const char* status) {
        return JSONValue(JSONArray{JSONObject{{"content", "<task>"}, {"status", status}, {"priority", "medium"}}});
    };
    // Fifteen samples, none for mcp. Tool names are mixed case, which canonicalToolName
    // normalises; argument names are the agent's camelCase spellings.
    return {
        {"shell", {{"command", "<command>"}, {"workingDirectory", "/workspace"}, {"timeout", 120000}}},
        {"read", {{"path", "src/App.tsx"}, {"offset", 1}, {"limit", 80}}},
        {"write", {{"path", "src/App.tsx"}, {"fileText", "<file content>"}}},
        {"edit", {{"path", "src/App.tsx"}, {"oldString", "<old text>"}, {"newString", "<new text>"}}},
        {"delete", {{"path", "src/old.tsx"}}},
        {"glob", {{"targetDirectory", "."}, {"globPattern", "**/*"}}},
        {"grep", {{"pattern", "<pattern>"}, {"path", "."}, {"glob", "*"}}},
        {"ls", {{"path", "."}}},
        {"readLints", {{"paths", JSONArray{"src/App.tsx"}}}},
        {"semSearch", {{"query", "<query>"}, {"targetDirectories", JSONArray{"."}}}},
        {"todowrite", {{"todos", todo("in_progress")}}},
        {"task",
         {{"description", "<task summary>"},
          {"prompt", "<task prompt>"},
          {"subagentType", JSONObject{{"kind", "agent"}, {"name", "general"}}}}},
        {"createPlan", {{"plan", "<plan>"}, {"todos", todo("pending")}}},
        {"generateImage", {{"description", "<image description>"}, {"filePath", "assets/generated.png"}}},
        {"recordScreen", {{"mode", "START_RECORDING"}}},
    };
}

const std::vector<std::string>& pathPropertyAliases() {
    // The order matters: findArgument's exact pass tries these names in list order, so "path" wins
    // over "file_path" when both are present.
    static const std::vector<std::string> list = {
        "path",       "file_path",   "filePath",      "filename",     "file",          "target",
        "targetPath", "target_path", "targetFile",    "target_file",  "absolutePath",  "absolute_path",
        "relativePath", "relative_path"};
    return list;
}

CursorToolCall normalizeSDKToolCall(const CursorToolCall& call) {
    // Only a call that canonicalises to edit and has both a stream content and a usable path is
    // rewritten; every other call is returned as given.
    if (canonicalToolName(call.name) != "edit") return call;
    auto content = firstArgument(call.arguments, {"streamContent", "stream_content"});
    if (!content) return call;
    auto path = firstArgument(call.arguments, pathPropertyAliases());
    if (!path) return call;
    // A path that is not a string is accepted; only a string that is blank, "undefined" or "null"
    // after trimming and lower-casing stops the rewrite.
    if (const std::string* s = path->value.stringValue()) {
        std::string t = text::lower(text::trim(*s));
        if (t.empty() || t == "undefined" || t == "null") return call;
    }
    // The arguments are copied, both stream spellings are removed, and the content is added as
    // fileText. The path value found under any alias is also set as "path", while the original
    // alias key stays: {"file_path":"a.ts","streamContent":"x"} becomes a write holding file_path,
    // path "a.ts" and fileText "x".
    CursorToolCall out{"write", call.arguments};
    out.arguments.erase("streamContent");
    out.arguments.erase("stream_content");
    out.arguments.set("path", path->value);
    out.arguments.set("fileText", content->value);
    return out;
}

std::optional<std::string> sdkCanonical(std::string_view toolCallID) {
    // "call_abc_grep_3" splits into call, abc, grep, 3: the last piece parses as an integer and
    // the one before it lower-cases to the known "grep". Ids with fewer than two pieces, a
    // non-numeric tail or an unknown tool give nullopt.
    auto pieces = text::split(toolCallID, '_');
    if (pieces.size() < 2) return std::nullopt;
    if (!text::parseInt(pieces.back())) return std::nullopt;
    std::string canonical = text::lower(pieces[pieces.size() - 2]);
    if (!isKnownSDKCanonicalTool(canonical)) return std::nullopt;
    return canonical;
}

const OpenAIToolSpec* toolSpec(std::string_view name, const std::vector<OpenAIToolSpec>& tools) {
    std::string key = text::nameKey(name);
    // An empty key matches nothing, rather than matching the first tool whose key is also empty.
    if (key.empty()) return nullptr;
    // toolNameKey uses the key cached in the facts when there are any; the first matching tool
    // wins.
    for (const auto& tool : tools)
        if (toolNameKey(tool) == key) return &tool;
    return nullptr;
}

// Candidate lists are short (at most a few dozen names): a list beats a hash set.
std::optional<std::string> propertyName(const std::vector<std::string>& candidates,
                                        const std::vector<std::string>& properties) {
    // The canonicalEquals pass runs in candidate order, so the earliest candidate wins. The looser
    // sameNormalizedName pass runs in property order, so the schema's earliest property wins.
    if (candidates.empty() || properties.empty()) return std::nullopt;
    for (const auto& candidate : candidates)
        for (const auto& property : properties)
            if (text::canonicalEquals(property, candidate)) return property;
    for (const auto& property : properties)
        for (const auto& candidate : candidates)
            if (text::sameNormalizedName(candidate, property)) return property;
    return std::nullopt;
}

std::optional<std::string> propertyName(const std::vector<std::string>& candidates, const PropertyNames& properties) {
    const PropertyNameIndex* index = properties.index;
    // Without an index, or with an index that maps nothing, the list version gives the answer.
    if (!index || !index->mapped()) return propertyName(candidates, properties.names);
    for (const auto& candidate : candidates)
        if (auto at = index->canonical(candidate)) return properties.names[*at];
    // The normalised pass keeps the lowest property position over all candidates, which matches
    // the property-order pass of the list version rather than candidate order.
    std::optional<std::size_t> first;
    for (const auto& candidate : candidates)
        if (auto at = index->normalized(candidate); at && (!first || *at < *first)) first = at;
    if (first) return properties.names[*first];
    return std::nullopt;
}

const JSONMember* findArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    // For example keys {"command","cmd"} over members {"cmd","Command"}: the exact pass finds no
    // "command" but does find "cmd", so "cmd" is returned even though "Command" would match
    // "command" once normalised.
    if (keys.empty() || arguments.empty()) return nullptr;
    for (const auto& key : keys)
        for (const auto& member : arguments)
            if (member.key == key) return &member;
    for (const auto& member : arguments)
        for (const auto& key : keys)
            if (text::sameNormalizedName(key, member.key)) return &member;
    return nullptr;
}

const JSONMember* findArgument(const JSONObject& arguments, std::string_view key) {
    // This single-key form has no empty check; an empty object falls through both loops to
    // nullptr.
    for (const auto& member : arguments)
        if (member.key == key) return &member;
    for (const auto& member : arguments)
        if (text::sameNormalizedName(key, member.key)) return &member;
    return nullptr;
}

std::optional<NamedArgument> firstArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    // The key and value are copied, so the result does not depend on the object staying alive.
    if (const JSONMember* member = findArgument(arguments, keys)) return NamedArgument{member->key, member->value};
    return std::nullopt;
}

}  // namespace relayden::OpenAICompatibility
