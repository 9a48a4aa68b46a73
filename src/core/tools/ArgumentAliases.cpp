/*
 * Turns an argument name sent for a tool into an ordered list of spellings that the tool's
 * properties might use, then picks among the tool's real properties with it. aliasPropertyName
 * normalizes the key and the tool name, asks toolSpecificArgumentAliases for candidates by the
 * tool's canonical kind, appends commonArgumentAliases, and passes the whole list to propertyName.
 * Fixed alias lists are built once in function-local statics and returned by reference, while
 * imageOutputPathAliases and globPatternAliases build a new list on each call. The in(...) sets
 * hold lower-case words without separators and must match the normalized key exactly, whereas
 * normalizedIn normalizes each list entry before comparing.
 */
#include "tools/ArgumentAliases.h"

#include <initializer_list>

#include "support/Text.h"

namespace relayden::OpenAICompatibility {

namespace {

using List = std::vector<std::string>;

// Copies the lists one after another in the given order, so a name found in two lists appears
// twice.
List concat(std::initializer_list<const List*> lists) {
    List out;
    for (const List* l : lists) out.insert(out.end(), l->begin(), l->end());
    return out;
}

// Each entry goes through normalizedName before the compare, so lists written in camelCase or
// snake_case can be tested against a normalized key; the cost is one normalization per entry on
// every call.
bool normalizedIn(std::string_view key, const List& list) {
    for (const auto& entry : list)
        if (text::normalizedName(entry) == key) return true;
    return false;
}

// An exact, case-sensitive compare, so the key must already be in the normalized form of the set's
// words.
bool in(std::string_view key, std::initializer_list<std::string_view> set) {
    for (auto entry : set)
        if (entry == key) return true;
    return false;
}

// The path-like keys that read, delete, write and edit all answer with pathPropertyAliases.
bool isPathKey(std::string_view k) {
    return in(k, {"targeting", "target", "targetpath", "targetfile", "filepath", "absolutepath", "relativepath",
                  "path", "file"});
}

}  // namespace

const List& fileContentAliases() {
    static const List l = {"fileText", "file_text", "content",      "contents",      "text",
                           "body",     "data",      "value",        "newContents",   "new_contents",
                           "fileContent", "file_content", "streamContent", "stream_content"};
    return l;
}

const List& oldTextAliases() {
    static const List l = {"oldString", "old_string", "old_str", "oldText",      "old_text",
                           "oldContents", "old_contents", "old", "search",       "searchString",
                           "search_string", "find",     "findText", "find_text"};
    return l;
}

const List& newTextAliases() {
    static const List l = {"newString",   "new_string",  "new_str",     "newText",     "new_text",
                           "newContents", "new_contents", "replacement", "replace",    "replaceWith",
                           "replace_with", "content"};
    return l;
}

const List& shellCommandAliases() {
    // "commands": a list of command lines, one shell command each (Cline's run_commands).
    static const List l = {"command",       "cmd",         "commands",     "script", "input", "shellCommand",
                           "shell_command", "commandLine", "command_line", "code"};
    return l;
}

const List& shellWorkdirAliases() {
    static const List l = {"workingDirectory", "working_directory", "workingDir", "working_dir", "workdir",
                           "cwd",              "directory",         "dir",        "path",        "root",
                           "rootDir",          "root_dir",          "projectRoot", "project_root"};
    return l;
}

const List& fileCollectionAliases() {
    // Built once, on the first call: the four collection names first, then a copy of
    // pathPropertyAliases taken at that moment.
    static const List l = [] {
        List head = {"paths", "files", "filePaths", "file_paths"};
        return concat({&head, &pathPropertyAliases()});
    }();
    return l;
}

const List& semanticSearchQueryAliases() {
    static const List l = {"query", "pattern", "search", "searchQuery", "search_query", "semanticQuery",
                           "semantic_query", "prompt"};
    return l;
}

const List& semanticSearchDirectoryAliases() {
    static const List l = {"targetDirectories", "target_directories", "targetDirectory", "target_directory",
                           "directories",       "directory",          "paths",           "path",
                           "folders",           "folder",             "roots",           "root",
                           "searchPaths",       "search_paths",       "searchPath",      "search_path",
                           "basePaths",         "base_paths",         "basePath",        "base_path"};
    return l;
}

const List& todoCollectionAliases() {
    static const List l = {"todos", "todoList", "todo_list", "todoItems", "todo_items",
                           "items", "tasks",    "taskList",  "task_list"};
    return l;
}

const List& taskSubagentTypeAliases() {
    static const List l = {"subagentType", "subagent_type", "subagent", "subagentKind", "subagent_kind",
                           "agentType",    "agent_type",    "type"};
    return l;
}

const List& imageDescriptionAliases() {
    static const List l = {"description", "desc", "summary", "prompt", "input", "query"};
    return l;
}

const List& mcpProviderAliases() {
    static const List l = {"providerIdentifier", "provider_identifier", "provider", "server", "serverName",
                           "server_name"};
    return l;
}

const List& mcpPayloadAliases() {
    static const List l = {"args", "arguments", "input", "params", "parameters", "payload", "data"};
    return l;
}

const List& wrapperObjectPropertyAliases() {
    static const List l = {"input", "args", "arguments", "params", "parameters", "payload", "data"};
    return l;
}

const List& globPathAliases() {
    static const List l = {"targetDirectory", "target_directory", "targeting",  "directory",  "dir",
                           "cwd",             "workdir",          "workingDirectory", "working_directory",
                           "path",            "root",             "rootDir",    "root_dir",   "basePath",
                           "base_path",       "searchPath",       "search_path", "targetDirectories",
                           "target_directories", "directories",   "folders",    "paths",      "roots",
                           "rootDirs",        "root_dirs",        "basePaths",  "base_paths", "searchPaths",
                           "search_paths"};
    return l;
}

// A fresh copy of pathPropertyAliases with the four output names appended, built on every call.
List imageOutputPathAliases() {
    List out = pathPropertyAliases();
    out.insert(out.end(), {"outputPath", "output_path", "outputFile", "output_file"});
    return out;
}

// The order is the pattern names, then query when includeQuery is set, then include, includeGlob
// and include_glob last.
List globPatternAliases(bool includeQuery) {
    List out = {"globPattern",      "glob_pattern",     "fileGlob",     "file_glob",     "filePattern",
                "file_pattern",     "includePattern",   "include_pattern", "pathPattern", "path_pattern",
                "pattern",          "glob",             "globPatterns", "glob_patterns", "fileGlobs",
                "file_globs",       "filePatterns",     "file_patterns", "includePatterns", "include_patterns",
                "pathPatterns",     "path_patterns",    "patterns",     "globs"};
    if (includeQuery) out.push_back("query");
    out.insert(out.end(), {"include", "includeGlob", "include_glob"});
    return out;
}

// Unknown kinds, and keys that no branch knows, give an empty list; within a branch the sets are
// tested in order and the first match returns.
std::vector<std::string> toolSpecificArgumentAliases(std::string_view normalizedTool, std::string_view k) {
    std::string kind = canonicalToolName(normalizedTool);
    if (kind == "glob") {
        // Pattern-like keys, query among them, map to the whole glob pattern family with query
        // included.
        if (in(k, {"globpattern", "globpatterns", "fileglob", "fileglobs", "filepattern", "filepatterns",
                   "includepattern", "includepatterns", "glob", "globs", "include", "includes", "pattern",
                   "patterns", "query"}))
            return globPatternAliases(true);
        if (in(k, {"targeting", "targetdirectory", "targetdirectories", "searchpath", "searchpaths", "basepath",
                   "basepaths", "root", "roots", "rootdir", "rootdirs", "cwd", "directory", "directories", "folder",
                   "folders", "dir", "path", "paths"}))
            return globPathAliases();
    } else if (kind == "grep") {
        // grep uses its own short lists: a search-like key offers pattern, query, regex and search
        // in that order, and a glob key offers include, glob and files.
        if (in(k, {"query", "search", "searchstring", "regex", "pattern"})) return {"pattern", "query", "regex", "search"};
        if (in(k, {"globpattern", "glob", "include"})) return {"include", "glob", "files"};
        if (in(k, {"literal", "fixedstring"})) return {"literal", "fixedString", "fixed_string"};
    } else if (kind == "read" || kind == "delete") {
        // read and delete remap only path-like keys; any other key gets no tool-specific
        // candidates.
        if (isPathKey(k)) return pathPropertyAliases();
    } else if (kind == "write") {
        if (isPathKey(k)) return pathPropertyAliases();
        // For write, content-like keys offer fileContentAliases, which starts with fileText and
        // file_text.
        if (in(k, {"newcontents", "contents", "content", "text", "body", "data", "value", "filetext"}))
            return fileContentAliases();
    } else if (kind == "edit") {
        if (isPathKey(k)) return pathPropertyAliases();
        if (in(k, {"oldstring", "oldtext", "oldcontents", "search", "searchstring", "find", "findtext"}))
            return oldTextAliases();
        if (in(k, {"newstring", "newtext", "newcontents", "replacement", "replace", "replacewith", "content"}))
            return newTextAliases();
    } else if (kind == "shell") {
        if (in(k, {"cmd", "commandline", "command", "script", "shellcommand", "code"})) return shellCommandAliases();
        if (in(k, {"workingdirectory", "cwd", "directory", "dir", "path", "workdir"})) return shellWorkdirAliases();
    } else if (kind == "todowrite") {
        if (normalizedIn(k, todoCollectionAliases())) return todoCollectionAliases();
    } else if (kind == "task") {
        // task narrows description-like keys to description alone and prompt-like ones, including
        // input and query, to prompt alone.
        if (in(k, {"description", "desc", "summary"})) return {"description"};
        if (in(k, {"prompt", "instructions", "input", "query"})) return {"prompt"};
        if (normalizedIn(k, taskSubagentTypeAliases())) return taskSubagentTypeAliases();
    } else if (kind == "createplan") {
        // createplan returns the same four-name set it tests, so plan, overview, description and
        // summary stand for each other.
        if (in(k, {"plan", "overview", "description", "summary"})) return {"plan", "overview", "description", "summary"};
        if (normalizedIn(k, todoCollectionAliases())) return todoCollectionAliases();
    } else if (kind == "generateimage") {
        if (normalizedIn(k, imageDescriptionAliases())) return imageDescriptionAliases();
        if (normalizedIn(k, imageOutputPathAliases())) return imageOutputPathAliases();
    } else if (kind == "recordscreen") {
        if (in(k, {"mode", "action", "operation", "op"})) return {"mode", "action", "operation", "op"};
    } else if (kind == "semsearch") {
        if (normalizedIn(k, semanticSearchQueryAliases())) return semanticSearchQueryAliases();
        if (normalizedIn(k, semanticSearchDirectoryAliases())) return semanticSearchDirectoryAliases();
    }
    return {};
}

// Fallbacks that hold for any tool. Several answers reach across families: a content key also
// offers newString, an old-text key also offers text, and a folder key also offers pattern.
std::vector<std::string> commonArgumentAliases(std::string_view k) {
    // File-name keys answer with the image output list: pathPropertyAliases followed by
    // outputPath, output_path, outputFile and output_file.
    if (in(k, {"absolutepath", "relativepath", "filepath", "filename", "target", "targetpath", "targetfile", "file",
               "outputpath", "outputfile"}))
        return imageOutputPathAliases();
    if (in(k, {"commandline", "shellcommand", "cmd", "command", "script", "code"})) return shellCommandAliases();
    if (in(k, {"contents", "content", "filetext", "body", "data", "value"})) {
        List out = fileContentAliases();
        out.push_back("newString");
        return out;
    }
    if (in(k, {"newcontents", "newtext", "newstring", "replacement", "replace", "replacewith"}))
        return concat({&newTextAliases(), &fileContentAliases()});
    if (in(k, {"oldcontents", "oldstring", "oldtext", "searchstring", "find", "findtext"})) {
        List out = oldTextAliases();
        out.push_back("text");
        return out;
    }
    if (in(k, {"glob", "globs", "globpattern", "globpatterns", "fileglob", "fileglobs", "filepattern", "filepatterns",
               "includepattern", "includepatterns", "include", "includes"}))
        return globPatternAliases(true);
    if (in(k, {"literal", "fixedstring"})) return {"literal", "fixedString", "fixed_string"};
    // Search-like keys add prompt after the four pattern names.
    if (in(k, {"pattern", "query", "regex", "search"})) return {"pattern", "query", "regex", "search", "prompt"};
    if (in(k, {"targetdirectory", "targetdirectories", "targeting", "searchpath", "searchpaths", "basepath",
               "basepaths", "root", "roots", "rootdir", "rootdirs", "directory", "directories", "folder", "folders",
               "dir", "cwd", "workingdirectory", "workdir"})) {
        // The glob folder names come before pathPropertyAliases, and pattern is appended last.
        List out = concat({&globPathAliases(), &pathPropertyAliases()});
        out.push_back("pattern");
        return out;
    }
    if (in(k, {"prompt", "instructions"})) return {"prompt", "description", "instructions", "query"};
    // Mode-like keys map to the same four names they are tested against, as they do for
    // recordscreen.
    if (in(k, {"mode", "action", "operation", "op"})) return {"mode", "action", "operation", "op"};
    if (in(k, {"tasks", "todo", "items"})) return todoCollectionAliases();
    if (in(k, {"subagenttype", "subagent", "agenttype"})) return taskSubagentTypeAliases();
    if (in(k, {"url", "uri", "href"})) return {"url", "uri", "href"};
    return {};
}

// When the normalized key is cmd and canonicalToolName gives shell, the tool branch and the common
// fallback both return shellCommandAliases, so propertyName receives that list twice in a row.
std::optional<std::string> aliasPropertyName(std::string_view key, std::string_view toolName,
                                             const std::vector<std::string>& properties) {
    std::string k = text::normalizedName(key);
    std::string n = text::normalizedName(toolName);
    List candidates = toolSpecificArgumentAliases(n, k);
    List common = commonArgumentAliases(k);
    // Tool-specific candidates stay ahead of the common ones, and duplicates are not removed.
    candidates.insert(candidates.end(), common.begin(), common.end());
    return propertyName(candidates, properties);
}

}  // namespace relayden::OpenAICompatibility
