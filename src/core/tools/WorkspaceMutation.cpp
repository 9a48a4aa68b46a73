/*
 * Decides whether a tool call may change files in the workspace. isWorkspaceMutationToolCall
 * settles write, edit and delete by canonical name alone, and shell by its command text. Any other
 * tool has its spec resolved and its schema compared with the shell, write, edit and delete tools.
 * Arguments are searched over ArgumentRecords, so commands, paths and patches nested in wrapper
 * objects or operation lists also count. Command text is checked against a fixed list of regexes,
 * each guarded by a cheap word pre-check.
 */
#include "tools/WorkspaceMutation.h"

#include <algorithm>
#include <memory>
#include <string>

#include "support/Regex.h"
#include "support/Text.h"
#include "tools/ShellFallback.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

using Keys = std::vector<std::string>;

const Keys& shellCommandKeys() {
    // Within a record the list order is the exact-match priority: "command" is tried before "cmd"
    // and the rest.
    static const Keys keys = {"command", "cmd", "commands", "script", "input"};
    return keys;
}

// The first command line found record by record (a list of commands or an argument vector read as
// one line), trimmed and not blank.
std::optional<std::string> shellCommandInRecords(const JSONObject& arguments) {
    // Kept as a named local because the pointers from list() point into it, and list() is deleted
    // on temporaries.
    ArgumentRecords records(arguments);
    for (const JSONObject* record : records.list()) {
        const JSONMember* found = findArgument(*record, shellCommandKeys());
        if (!found) continue;
        // A record whose command is missing, unreadable or blank does not end the search; later
        // records are still tried.
        if (auto line = shellCommandLine(found->value, found->key); line && !text::isBlank(*line))
            return text::trimmed(*line);
    }
    return std::nullopt;
}

std::optional<std::string> stringArgument(const JSONObject& record, const Keys& keys) {
    auto found = firstArgument(record, keys);
    if (!found) return std::nullopt;
    // Only a string counts: a number or object under the first matching key gives nullopt, even
    // when a later key holds a string.
    if (const std::string* s = found->value.stringValue()) return *s;
    return std::nullopt;
}

bool usablePath(const JSONValue& value) {
    const std::string* s = value.stringValue();
    // A path that is not a string counts as usable; only a string that is blank, "undefined" or
    // "null" is rejected.
    if (!s) return true;
    std::string trimmedPath = text::lower(text::trim(*s));
    return !trimmedPath.empty() && trimmedPath != "undefined" && trimmedPath != "null";
}

bool recordLooksLikeMutation(const JSONObject& record) {
    static const Keys patchKeys = {"patchContent", "patch_content", "patch", "diff", "unifiedDiff", "unified_diff"};
    static const Keys operationKeys = {"command", "action", "operation", "op", "mode"};
    static const Keys contentKeys = {"fileText",      "file_text",    "content",       "contents",      "text",
                                     "fileContent",   "file_content", "streamContent", "stream_content"};
    static const Keys oldKeys = {"oldString", "old_string", "old_str", "oldText",
                                 "old_text",  "search",     "searchString", "search_string"};
    static const Keys newKeys = {"newString", "new_string", "new_str",    "newText",
                                 "new_text",  "replacement", "replace"};
    static const Keys mutatingOperations = {"write",  "create", "overwrite", "replace",   "edit",
                                            "update", "delete", "remove",    "strreplace"};

    // A patch string is enough on its own; no path is needed.
    if (stringArgument(record, patchKeys)) return true;

    auto path = firstArgument(record, pathPropertyAliases());
    if (!path || !usablePath(path->value)) return false;

    std::optional<std::string> operation;
    // For example "str_replace" normalises to "strreplace", which is listed; "view" is not listed,
    // so acts becomes false.
    if (auto word = stringArgument(record, operationKeys)) operation = text::normalizedName(*word);
    bool mutating = operation && std::find(mutatingOperations.begin(), mutatingOperations.end(), *operation) !=
                                     mutatingOperations.end();
    // With no operation word, content or an old/new pair is enough; a non-mutating word such as
    // "read" blocks both.
    bool acts = !operation || mutating;

    if (stringArgument(record, contentKeys) && acts) return true;
    if (stringArgument(record, oldKeys) && stringArgument(record, newKeys) && acts) return true;
    // Delete or remove needs only a usable path, with no content.
    return operation && (*operation == "delete" || *operation == "remove");
}

}  // namespace

bool isFileMutatingShellCommand(std::string_view command) {
    struct Pattern {
        std::shared_ptr<const text::Regex> regex;
        // No match without one of each group of words in the text: most commands are passed over
        // without running the pattern (a command is checked for every call in a conversation).
        std::vector<std::vector<std::string_view>> needed;
    };
    static const std::vector<Pattern> patterns = [] {
        auto pattern = [](const char* regex, std::vector<std::vector<std::string_view>> needed) {
            return Pattern{text::Regex::get(regex), std::move(needed)};
        };
        return std::vector<Pattern>{
            pattern(R"((^|[\s;&|])(?:cat|printf|echo)\b[\s\S]*(?:>|>>|<<))", {{"cat", "printf", "echo"}, {">", "<<"}}),
            pattern(R"((?:^|[\s;&|])(?:tee|touch|cp|mv|rm)\b)", {{"tee", "touch", "cp", "mv", "rm"}}),
            pattern(R"((?:^|[\s;&|])sed\b[^\n]*(?:\s-i\b|\s-i['"]?\s))", {{"sed"}, {"-i"}}),
            pattern(R"((?:^|[\s;&|])perl\b[^\n]*(?:\s-pi\b|\s-pi['"]?\s))", {{"perl"}, {"-pi"}}),
            pattern(R"((?:^|[\s;&|])(?:npm|pnpm|yarn|bun)\s+(?:init|install|add|create)\b)",
                    {{"npm", "yarn", "bun"}, {"init", "install", "add", "create"}}),
            pattern(R"((?:>|>>)\s*(?:\.{0,2}/)?[a-z0-9._/-]+)", {{">"}}),
            // The edit script of the shell fallback, and any python that writes a file through pathlib.
            pattern(R"((?:^|[\s;&|])python3?\b[\s\S]*\.write_(?:bytes|text)\()", {{"python"}, {".write_"}}),
        };
    }();
    // Lower-casing once lets the word checks and the lower-case patterns work on the same text.
    std::string lowered = text::lower(command);
    for (const auto& pattern : patterns) {
        // Each word group must have one word present: "sed -i s/a/b/ f" has "sed" and "-i", so
        // that regex runs, while "ls -la" fails the check of every pattern and no regex runs at
        // all. "pnpm" passes the npm group because it contains "npm".
        bool possible = std::all_of(pattern.needed.begin(), pattern.needed.end(), [&](const auto& words) {
            return std::any_of(words.begin(), words.end(), [&](auto word) { return text::contains(lowered, word); });
        });
        // A pattern without a compiled regex never matches.
        if (possible && pattern.regex && pattern.regex->search(lowered)) return true;
    }
    return false;
}

bool looksLikeWorkspaceMutationArguments(const JSONObject& arguments) {
    ArgumentRecords records(arguments);
    for (const JSONObject* record : records.list())
        if (recordLooksLikeMutation(*record)) return true;
    return false;
}

bool isWorkspaceMutationToolCall(std::string_view name, const JSONObject& arguments,
                                 const std::vector<OpenAIToolSpec>& tools) {
    std::string canonical = canonicalToolName(name);
    // The name decides on its own; the arguments are not examined.
    if (canonical == "write" || canonical == "edit" || canonical == "delete") return true;

    // Read before the shell branch because both the shell case and the shell-like schema case need
    // it.
    std::optional<std::string> command = shellCommandInRecords(arguments);
    // A shell call without a readable command is not a mutation.
    if (canonical == "shell") return command && isFileMutatingShellCommand(*command);

    const OpenAIToolSpec* tool = resolvedToolSpec(name, arguments, tools, std::nullopt);
    if (!tool) return false;
    // The kinds are checked in order: a shell-like schema whose command does not mutate still goes
    // on to the write and edit check, and after that to the delete check.
    if (schemaLooksCompatible("shell", *tool) && command && isFileMutatingShellCommand(*command)) return true;
    if (schemaLooksCompatible("write", *tool) || schemaLooksCompatible("edit", *tool))
        return looksLikeWorkspaceMutationArguments(arguments);
    if (schemaLooksCompatible("delete", *tool)) return looksLikeWorkspaceMutationArguments(arguments);
    return false;
}

}  // namespace relayden::OpenAICompatibility
