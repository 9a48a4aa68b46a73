/*
 * Turns the agent's write, read, edit, delete, grep, glob, ls and semsearch calls into one command
 * line for the client's shell tool, and builds that tool's whole argument object around it.
 * shellFallbackCommand picks the command by canonical tool name. shellFallbackArguments puts it
 * under the tool's command property, carries over a working folder and a timeout, and adds a
 * description. fillRequiredShellArguments then supplies required properties that are still
 * missing, and sanitizeSyntheticShellWorkdirs resets or drops placeholder folders.
 * shellCommandLine reads a command back out of such a value, and shouldDetachShellCommand with
 * detachedShellCommand moves blocking commands into the background.
 */
#include "tools/ShellFallback.h"

#include <limits>

#include "support/CompilerWarnings.h"
#include "support/JSONWriter.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentShapes.h"
#include "tools/ArgumentValues.h"
#include "tools/FileEditArguments.h"
#include "tools/MappingEnvironment.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Points at the value of the first alias firstArgument finds, and only when that value is a
// string; otherwise nullptr. The pointer lives as long as `arguments` is unchanged.
const std::string* stringArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    const JSONValue* value = nullptr;
    if (auto found = firstArgument(arguments, keys)) {
        // firstArgument copies the value; point into the object instead.
        value = arguments.find(found->name);
    }
    return value ? value->stringValue() : nullptr;
}

// Later aliases are not tried: when the first alias found holds a non-integer, the answer is
// nullopt.
std::optional<std::int64_t> integerArgument(const JSONObject& arguments, const std::vector<std::string>& keys) {
    auto found = firstArgument(arguments, keys);
    if (!found) return std::nullopt;
    return integerValue(found->value);
}

// The path aliases come first, with "directory" and "dir" added after them.
std::vector<std::string> searchDirectoryAliases() {
    auto keys = pathPropertyAliases();
    keys.push_back("directory");
    keys.push_back("dir");
    return keys;
}

// "--regexp=" joined to the quoted text: one word, never read as an option.
std::string optionWithValue(std::string_view option, std::string_view value) {
    return std::string(option) + "=" + shellQuoted(value);
}

// The delimiter is quoted, so the shell expands nothing inside the here-document, and it never
// occurs in content, so no line of content can end it early. For example, content "a" gives "...
// <<'RELAYDEN_EOF'\na\nRELAYDEN_EOF" and writes "a\n".
std::string writeCommand(const std::string& path, const std::string& content) {
    auto delimiter = heredocDelimiter(content);
    std::string command = "mkdir -p -- \"$(dirname -- " + shellQuoted(path) + ")\" && cat > " + shellQuoted(path) +
                          " <<'" + delimiter + "'\n" + content;
    // The here-document adds the line feed that ends its last line; content that has one needs no other.
    if (!text::endsWith(content, "\n")) command += "\n";
    command += delimiter;
    return command;
}

// Without both a start and a count of at least 1, the whole file is printed. Otherwise start 10
// and count 5 give sed -n '10,14p'. A start below 1 is read as 1.
std::string readCommand(const std::string& path, const JSONObject& arguments) {
    auto start = integerArgument(arguments, lineStartAliases());
    auto count = integerArgument(arguments, lineCountAliases());
    if (!start || !count || *count < 1) return "cat -- " + shellQuoted(path);
    std::int64_t first = std::max<std::int64_t>(*start, 1);
    // Saturates instead of overflowing; count is at least 1 here, so count - 1 cannot wrap.
    std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - (*count - 1)
                            ? std::numeric_limits<std::int64_t>::max()
                            : first + (*count - 1);
    return "sed -n " + shellQuoted(std::to_string(first) + "," + std::to_string(last) + "p") + " -- " +
           shellQuoted(path);
}

// The three texts enter the Python script as JSON string literals, which escape every control
// character. Each text therefore stays on its own line and cannot form a line reading PY, which
// would end the quoted here-document.
std::string editCommand(const std::string& path, const std::string& oldText, const std::string& newText,
                        bool replaceAll) {
    std::vector<std::string> lines = {
        "python3 - <<'PY'",
        "from pathlib import Path",
        "path = Path(" + jsonStringLiteral(path) + ")",
        "old = " + jsonStringLiteral(oldText),
        "new = " + jsonStringLiteral(newText),
        // Bytes in and out: line endings and undecodable bytes outside the edit stay as they were.
        "text = path.read_bytes().decode(\"utf-8\", \"surrogateescape\")",
        "if old not in text and \"\\r\\n\" in text:",
        "    old, new = (s.replace(\"\\r\\n\", \"\\n\").replace(\"\\n\", \"\\r\\n\") for s in (old, new))",
        "if old not in text:",
        "    raise SystemExit(f\"oldString not found in {path}\")",
        std::string("path.write_bytes(text.replace(old, new, ") + (replaceAll ? "-1" : "1") +
            ").encode(\"utf-8\", \"surrogateescape\"))",
        "PY",
    };
    return text::join(lines, "\n");
}

// Pattern "foo" with no glob gives rg --line-number --color never --hidden --regexp='foo' -- '.'.
// A blank glob adds no filter.
std::string grepCommand(const std::string& pattern, const std::string& directory, const std::string* glob) {
    std::vector<std::string> words = {"rg", "--line-number", "--color", "never", "--hidden"};
    if (glob && !text::isBlank(*glob)) words.push_back(optionWithValue("--glob", *glob));
    // Joined with "=", a pattern such as "-v" stays the value of --regexp; the "--" keeps the
    // folder from being read as an option.
    words.push_back(optionWithValue("--regexp", pattern));
    words.push_back("--");
    words.push_back(shellQuoted(directory));
    return text::join(words, " ");
}

std::string globCommand(const JSONObject& arguments) {
    auto glob = normalizedGlobArguments(arguments, std::nullopt);
    std::string pattern = "**/*";
    std::string directory = ".";
    if (glob.pattern && glob.pattern->isString()) pattern = *glob.pattern->stringValue();
    if (glob.targetDirectory && glob.targetDirectory->isString()) directory = *glob.targetDirectory->stringValue();
    std::vector<std::string> lines = {
        "python3 - <<'PY'",
        "from pathlib import Path",
        "base = Path(" + jsonStringLiteral(directory) + ")",
        "pattern = " + jsonStringLiteral(pattern),
        "for item in sorted(base.glob(pattern)):",
        "    print(item)",
        "PY",
    };
    return text::join(lines, "\n");
}

// The query is searched as an rg regular expression in each folder given. A single string counts
// as one folder, and a value with no strings keeps ".".
std::string semanticSearchCommand(const std::string& query, const JSONObject& arguments) {
    std::vector<std::string> directories = {"."};
    if (auto found = firstArgument(arguments, semanticSearchDirectoryAliases()))
        if (auto list = stringArrayValue(found->value)) directories = *list;
    std::vector<std::string> words = {"rg", "--line-number", "--color", "never", "--hidden",
                                      optionWithValue("--regexp", query), "--"};
    for (const auto& directory : directories) words.push_back(shellQuoted(directory));
    return text::join(words, " ");
}


}  // namespace

// Built once. Any alias whose normalised name is "path" is left out, so an agent argument called
// path is never carried over as the working folder.
const std::vector<std::string>& shellExplicitWorkdirAliases() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& name : shellWorkdirAliases())
            if (text::normalizedName(name) != "path") out.push_back(name);
        return out;
    }();
    return list;
}

// Both millisecond and second spellings are listed; the matched name is passed on to
// normalizeToolArgumentValue along with the value.
const std::vector<std::string>& shellTimeoutAliases() {
    static const std::vector<std::string> list = {"timeout", "timeoutMs", "timeout_ms", "timeoutSeconds",
                                                  "timeout_seconds"};
    return list;
}

const std::vector<std::string>& replaceAllAliases() {
    static const std::vector<std::string> list = {"replaceAll", "replace_all", "replaceAllOccurrences",
                                                  "replace_all_occurrences"};
    return list;
}

const std::vector<std::string>& grepPatternAliases() {
    static const std::vector<std::string> list = {"pattern", "query", "regex", "search", "searchPattern",
                                                  "search_pattern"};
    return list;
}

const std::vector<std::string>& grepGlobAliases() {
    static const std::vector<std::string> list = {"glob",        "include",         "includeGlob",    "include_glob",
                                                  "fileGlob",    "file_glob",       "includePattern", "include_pattern"};
    return list;
}

std::optional<std::string> shellCommandProperty(const std::vector<std::string>& properties) {
    return propertyName(shellCommandAliases(), properties);
}

// Names such as "script" that shellCommandProperty accepts give nullopt here.
std::optional<std::string> shellCommandWordProperty(const std::vector<std::string>& properties) {
    auto property = shellCommandProperty(properties);
    if (!property) return std::nullopt;
    auto key = text::normalizedName(*property);
    if (key == "command" || key == "cmd" || key == "commands" || key == "shellcommand" || key == "commandline")
        return property;
    return std::nullopt;
}

// For example, line "ls" gives "ls" for a string property, ["ls"] for an array property named
// commands, and ["sh", "-c", "ls"] for any other array property.
JSONValue shellCommandArgumentValue(const std::string& line, std::string_view property, const OpenAIToolSpec& tool) {
    if (!toolPropertyPrefersArray(tool, property)) return JSONValue(line);
    if (text::normalizedName(property) == "commands") return JSONValue(JSONArray{JSONValue(line)});
    // An argument vector is run without a shell; sh is the one the commands are written for.
    return JSONValue(JSONArray{JSONValue("sh"), JSONValue("-c"), JSONValue(line)});
}

// Any element that is not a string, or an empty array, gives nullopt.
std::optional<std::string> shellCommandLine(const JSONValue& value, std::string_view property) {
    if (const std::string* line = value.stringValue()) return *line;
    const JSONArray* items = value.arrayValue();
    if (!items || items->empty()) return std::nullopt;
    std::vector<std::string> words;
    words.reserve(items->size());
    for (const auto& item : *items) {
        const std::string* word = item.stringValue();
        if (!word) return std::nullopt;
        words.push_back(*word);
    }
    if (words.size() == 1) return words.front();
    if (text::normalizedName(property) == "commands") return text::join(words, "\n");
    // Compares the program's base name: "/bin/bash" reads as "bash". When there is no '/', npos +
    // 1 wraps to 0 and the whole word is used.
    auto program = std::string_view(words[0]).substr(words[0].rfind('/') + 1);
    bool shell = program == "sh" || program == "bash" || program == "zsh" || program == "dash";
    // Only exactly three words unwrap. ["bash", "-c", "ls", "x"] goes on to quoting instead.
    if (shell && words.size() == 3 && (words[1] == "-c" || words[1] == "-lc")) return words[2];
    // Words made only of letters, digits and _@%+=:,./- are left bare. Any other word, the empty
    // word included, is quoted, so ["ls", "-la", "my file"] becomes ls -la 'my file'.
    auto plain = [](const std::string& word) {
        if (word.empty()) return false;
        for (char c : word)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("_@%+=:,./-").find(c) != std::string_view::npos))
                return false;
        return true;
    };
    for (auto& word : words)
        if (!plain(word)) word = shellQuoted(word);
    return text::join(words, " ");
}

// Inside single quotes the shell reads every character literally, so each ' closes the quote, adds
// an escaped quote and reopens it: it's becomes 'it'\''s'.
RELAYDEN_GCC12_STRING_INSERT_BEGIN
std::string shellQuoted(std::string_view text) { return "'" + text::replaceAll(text, "'", "'\\''") + "'"; }
RELAYDEN_GCC12_STRING_INSERT_END

std::string jsonStringLiteral(std::string_view text) {
    // JSONWriter::quoted is only ever handed valid UTF-8.
    if (!text::isValidUTF8(text)) return "\"\"";
    return JSONWriter::quoted(text);
}

// The text is searched anywhere, not only as whole lines. A text holding both "RELAYDEN_EOF" and
// "RELAYDEN_EOF_1" gets "RELAYDEN_EOF_2".
std::string heredocDelimiter(std::string_view text) {
    const std::string base = "RELAYDEN_EOF";
    if (!text::contains(text, base)) return base;
    for (int i = 1; i <= 100; ++i) {
        auto candidate = base + "_" + std::to_string(i);
        if (!text::contains(text, candidate)) return candidate;
    }
    // Hyphens become underscores, so the delimiter stays one word of letters, digits and
    // underscores.
    return base + "_" + text::replaceAll(mappingUUIDString(), "-", "_");
}

std::optional<std::string> shellFallbackCommand(const JSONObject& arguments, std::string_view sdkToolName) {
    auto canonical = canonicalToolName(sdkToolName);
    if (canonical == "write") {
        const auto* path = stringArgument(arguments, pathPropertyAliases());
        const auto* content = stringArgument(arguments, fileContentAliases());
        if (!path || !content) return std::nullopt;
        return writeCommand(*path, *content);
    }
    if (canonical == "read") {
        const auto* path = stringArgument(arguments, pathPropertyAliases());
        if (!path) return std::nullopt;
        return readCommand(*path, arguments);
    }
    if (canonical == "edit") {
        const auto* path = stringArgument(arguments, pathPropertyAliases());
        const auto* oldText = stringArgument(arguments, oldTextAliases());
        const auto* newText = stringArgument(arguments, newTextAliases());
        // An empty old text is refused; in the edit script it would match at every position.
        if (!path || !oldText || oldText->empty() || !newText) return std::nullopt;
        bool replaceAll = false;
        // Only a boolean turns on replacing every match; any other value keeps the
        // first-match-only default.
        if (auto found = firstArgument(arguments, replaceAllAliases()))
            if (auto b = found->value.boolValue()) replaceAll = *b;
        return editCommand(*path, *oldText, *newText, replaceAll);
    }
    if (canonical == "delete") {
        const auto* path = stringArgument(arguments, pathPropertyAliases());
        if (!path) return std::nullopt;
        return "rm -rf -- " + shellQuoted(*path);
    }
    if (canonical == "grep") {
        const auto* pattern = stringArgument(arguments, grepPatternAliases());
        if (!pattern) return std::nullopt;
        const auto* directory = stringArgument(arguments, searchDirectoryAliases());
        // With no folder the search runs in "."; the glob pointer may be null, and grepCommand
        // then adds no filter.
        return grepCommand(*pattern, directory ? *directory : ".", stringArgument(arguments, grepGlobAliases()));
    }
    // Always yields a command, since globCommand has defaults for both of its inputs.
    if (canonical == "glob") return globCommand(arguments);
    if (canonical == "ls") {
        const auto* directory = stringArgument(arguments, searchDirectoryAliases());
        return "ls -la -- " + shellQuoted(directory ? *directory : ".");
    }
    if (canonical == "semsearch") {
        const auto* query = stringArgument(arguments, semanticSearchQueryAliases());
        if (!query) return std::nullopt;
        return semanticSearchCommand(*query, arguments);
    }
    return std::nullopt;
}

// The arguments come back unchanged when the tool has no properties, no command property, or no
// command for this agent tool. Otherwise a fresh object holds only the command and the properties
// carried over below, and the agent's other arguments are dropped.
JSONObject shellFallbackArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                  const OpenAIToolSpec& tool) {
    // heldShape keeps alive the shape that `shape` and `properties` refer to.
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    const auto& properties = shape.propertyOrder;
    if (properties.empty()) return arguments;
    auto commandProperty = shellCommandProperty(properties);
    if (!commandProperty) return arguments;
    auto command = shellFallbackCommand(arguments, sdkToolName);
    if (!command) return arguments;

    JSONObject result;
    result.set(*commandProperty, shellCommandArgumentValue(*command, *commandProperty, tool));

    // A working folder is carried over only when the tool has a property for one and the value is
    // not placeholder text.
    if (auto workdir = firstArgument(arguments, shellExplicitWorkdirAliases()))
        if (auto property = propertyName(shellExplicitWorkdirAliases(), properties))
            if (!isPlaceholderText(workdir->value)) result.set(*property, workdir->value);

    // The timeout is normalised for the tool's own property, and the name it was found under is
    // passed along.
    if (auto timeout = firstArgument(arguments, shellTimeoutAliases()))
        if (auto property = propertyName(shellTimeoutAliases(), properties))
            result.set(*property,
                       normalizeToolArgumentValue(timeout->value, *property, tool, std::nullopt, timeout->name));

    if (auto description = propertyName({"description"}, properties))
        result.set(*description, JSONValue(shellToolDescription(*command)));

    // Filling comes before sanitising, so a working folder either copied or defaulted to "." also
    // passes through the placeholder rule.
    fillRequiredShellArguments(result, arguments, properties, shape.required, tool);
    sanitizeSyntheticShellWorkdirs(result, properties, shape.required);
    return result;
}

// Sets only required properties that are still missing, comparing names through text::nameKey. A
// missing working folder becomes ".", a missing timeout becomes 120000 normalised for the
// property, and a missing description is made from the command read back out of result.
void fillRequiredShellArguments(JSONObject& result, const JSONObject& source,
                                const std::vector<std::string>& properties, const std::set<std::string>& required,
                                const OpenAIToolSpec& tool) {
    if (required.empty()) return;
    auto isRequired = [&](const std::string& property) { return required.contains(text::nameKey(property)); };

    if (auto property = propertyName(shellExplicitWorkdirAliases(), properties);
        property && isRequired(*property) && !result.contains(*property)) {
        auto found = firstArgument(source, shellExplicitWorkdirAliases());
        result.set(*property, found ? found->value : JSONValue("."));
    }
    if (auto property = propertyName(shellTimeoutAliases(), properties);
        property && isRequired(*property) && !result.contains(*property)) {
        auto found = firstArgument(source, shellTimeoutAliases());
        JSONValue value = found ? found->value : JSONValue(120000);
        // No source name is passed for the default value, so normalisation works from the property
        // and the value alone.
        result.set(*property, normalizeToolArgumentValue(value, *property, tool, std::nullopt,
                                                         found ? std::string_view(found->name) : std::string_view()));
    }
    if (auto property = propertyName({"description"}, properties);
        property && isRequired(*property) && !result.contains(*property)) {
        std::string command = "shell command";
        if (auto commandProperty = shellCommandProperty(properties))
            if (const JSONValue* value = result.find(*commandProperty))
                if (auto line = shellCommandLine(*value, *commandProperty)) command = std::move(*line);
        result.set(*property, JSONValue(shellToolDescription(command)));
    }
}

// A string folder that trims to "", ".", "/workspace" or "workspace" becomes "." when required and
// is removed otherwise. Values that are not strings are left alone.
void sanitizeSyntheticShellWorkdirs(JSONObject& result, const std::vector<std::string>& properties,
                                    const std::set<std::string>& required) {
    std::set<std::string> handled;
    for (const auto& name : shellExplicitWorkdirAliases()) {
        auto property = propertyName({name}, properties);
        // Several aliases can resolve to the same property; `handled` keeps a property from being
        // treated twice.
        if (!property || handled.contains(*property)) continue;
        const JSONValue* value = result.find(*property);
        if (!value || !value->isString()) continue;
        auto t = text::trim(*value->stringValue());
        if (!(t.empty() || t == "." || t == "/workspace" || t == "workspace")) continue;
        handled.insert(*property);
        if (required.contains(text::nameKey(*property)))
            result.set(*property, JSONValue("."));
        else
            result.erase(*property);
    }
}

// Write-like text is tested first, so the multi-line command from writeCommand reads "Create
// requested file". A single line of at most 80 graphemes is named in full: "ls -la" gives "Run ls
// -la".
std::string shellToolDescription(std::string_view command) {
    auto t = text::trim(command);
    auto l = text::lower(t);
    if (text::contains(l, "cat >") || text::contains(l, "tee ") || text::contains(l, "mkdir -p"))
        return "Create requested file";
    if (text::contains(t, "\n")) return "Run local shell command";
    if (text::graphemeCount(t) <= 80) return "Run " + (t.empty() ? std::string("shell command") : std::string(t));
    return "Run local shell command";
}

bool shouldDetachShellCommand(std::string_view command) {
    auto t = text::trim(command);
    // Commands already ending in & are not wrapped again, nor are those using nohup, disown, tmux,
    // screen, --detach or " -d ".
    if (t.empty() || text::endsWith(t, "&")) return false;
    auto l = text::lower(t);
    if (text::contains(l, " nohup ") || text::startsWith(l, "nohup ") || text::contains(l, " disown") ||
        text::startsWith(l, "tmux ") || text::contains(l, " tmux ") || text::startsWith(l, "screen ") ||
        text::contains(l, " screen ") || text::contains(l, " --detach") || text::contains(l, " -d "))
        return false;
    // Every pattern ignores case and must start the text or follow ;, & or |, so "cd app && npm
    // run dev" matches while "echo npm run dev" does not.
    static const char* const patterns[] = {
        R"((?i)(^|[;&|]\s*)(python3?|uv)\s+-m\s+http\.server\b)",
        R"((?i)(^|[;&|]\s*)python3?\s+-m\s+simplehttpserver\b)",
        R"((?i)(^|[;&|]\s*)(npm|pnpm|yarn|bun)\s+(run\s+)?(dev|start|serve|preview)\b)",
        R"((?i)(^|[;&|]\s*)(vite|next|nuxt|astro|webpack-dev-server)\b)",
        R"((?i)(^|[;&|]\s*)webpack\s+serve\b)",
        R"((?i)(^|[;&|]\s*)python3?\s+manage\.py\s+runserver\b)",
        R"((?i)(^|[;&|]\s*)(flask\s+run|fastapi\s+dev|uvicorn|gunicorn)\b)",
        R"((?i)(^|[;&|]\s*)(rails\s+server|bin/rails\s+server|bundle\s+exec\s+rails\s+server)\b)",
        R"((?i)(^|[;&|]\s*)tail\s+-f\b)",
        R"((?i)(^|[;&|]\s*)(watchexec|nodemon|ts-node-dev)\b)",
    };
    for (const char* pattern : patterns)
        if (text::regexSearch(pattern, t)) return true;
    return false;
}

std::string detachedShellCommand(std::string_view command) {
    // A fresh 0700 folder per command: nothing in the shared temporary folder
    // can be planted in advance, and two commands never share a log.
    std::string log = "$relayden_log_dir/dev-server-" + std::to_string(mappingNowSeconds()) + ".log";
    // The && keeps anything from running when mktemp fails. The quoted command runs under sh -lc,
    // with output and errors going to the log and input from /dev/null. $! is the background
    // process id.
    return "relayden_log_dir=$(mktemp -d \"${TMPDIR:-/tmp}/relayden.XXXXXX\") && { nohup sh -lc -- " +
           shellQuoted(command) + " > \"" + log + "\" 2>&1 < /dev/null & echo \"Started background process $! (log: " +
           log + ")\"; }";
}

}  // namespace relayden::OpenAICompatibility
