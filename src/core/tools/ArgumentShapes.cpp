#include "tools/ArgumentShapes.h"

#include "support/Regex.h"
#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentValues.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// The presence of any of these characters marks text as a glob.
constexpr std::string_view globCharacters = "*?[]{}";

// Strips every leading and trailing slash, so "/" becomes empty.
std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}


}  // namespace

bool looksLikeGlobPattern(std::string_view s) {
    auto t = text::trim(s);
    return !t.empty() && t.find_first_of(globCharacters) != std::string_view::npos;
}

// Any slash counts, so "a/b" is a path.
bool looksLikePath(std::string_view s) {
    auto t = text::trim(s);
    return text::startsWith(t, "/") || text::startsWith(t, "./") || text::startsWith(t, "../") ||
           t.find('/') != std::string_view::npos;
}

// Examples: "src" gives true, since it has no glob and no extension. "main.cpp" gives false
// because the final regex finds the ".cpp" extension. "*.ts" gives false. "~/x" and "$HOME" give
// true.
bool looksLikeGlobSearchRoot(std::string_view s) {
    auto t = text::trim(s);
    if (t.empty()) return false;
    if (t == "." || t == "./" || t == ".." || t == "../" || looksLikePath(t) || text::startsWith(t, "~") ||
        text::startsWith(t, "$"))
        return true;
    if (looksLikeGlobPattern(t)) return false;
    return !text::regexSearch(R"(\.[^/.]+$)", t);
}

GlobTargetSplit splitGlobTargetPath(std::string_view s) {
    auto t = text::trim(s);
    auto g = t.find_first_of(globCharacters);
    if (t.empty() || g == std::string_view::npos) return {std::string(t), std::nullopt};
    auto nonEmpty = [](std::string_view v) -> std::optional<std::string> {
        if (v.empty()) return std::nullopt;
        return std::string(v);
    };
    auto j = t.rfind('/', g);
    if (j == std::string_view::npos) return {std::nullopt, nonEmpty(t)};
    std::string_view path = j == 0 ? std::string_view("/") : t.substr(0, j);
    return {nonEmpty(path), nonEmpty(trimSlashes(t.substr(j + 1)))};
}

std::optional<std::string> combineGlobPatterns(const std::optional<std::string>& targetPattern,
                                               const std::optional<std::string>& pattern) {
    std::optional<std::string> a, b;
    if (targetPattern) a = std::string(trimSlashes(*targetPattern));
    if (pattern) b = std::string(trimSlashes(*pattern));
    if (!a || a->empty()) return b;
    if (!b || b->empty()) return a;
    if (*a == "**") return *b == "*" ? std::string("**/*") : "**/" + *b;
    if (*a == "*") return b;
    if (*b == "*") return a;
    return b;
}

// A directory that is not a string is returned as given.
GlobArguments normalizedGlobArguments(const JSONObject& arguments, const std::optional<ToolCallContext>& context) {
    GlobArguments result;
    auto p = firstArgument(arguments, globPatternAliases(true));
    auto d = firstArgument(arguments, globPathAliases());
    if (p) {
        result.consumedKeys.insert(p->name);
        result.pattern = p->value;
    }
    if (d) {
        result.consumedKeys.insert(d->name);
        result.targetDirectory = d->value;
    }
    const std::string* directory = d ? d->value.stringValue() : nullptr;
    if (!directory) return result;

    auto absolute = absolutizeToolPath(*directory, context);
    // A directory with no glob characters is simply made absolute.
    if (!looksLikeGlobPattern(absolute)) {
        result.targetDirectory = JSONValue(absolute);
        return result;
    }
    const std::string* patternText = p ? p->value.stringValue() : nullptr;
    // This case treats the two values as swapped. A glob-like directory paired with a pattern that
    // looks like a search root exchanges roles.
    if (patternText && !looksLikeGlobPattern(*patternText) && looksLikeGlobSearchRoot(*patternText)) {
        result.targetDirectory = JSONValue(absolutizeToolPath(*patternText, context));
        result.pattern = JSONValue(absolute);
        return result;
    }
    // When the split yields no directory, the target directory is cleared instead of keeping the
    // glob text.
    auto split = splitGlobTargetPath(absolute);
    if (split.path)
        result.targetDirectory = JSONValue(*split.path);
    else
        result.targetDirectory.reset();
    std::optional<std::string> agentPattern;
    if (patternText) agentPattern = *patternText;
    if (auto combined = combineGlobPatterns(split.pattern, agentPattern)) {
        result.pattern = JSONValue(*combined);
        // When the agent sent no pattern key, the name "pattern" is recorded, so consumedKeys may
        // name a key the arguments lack.
        if (!p) result.consumedKeys.insert("pattern");
    } else {
        result.pattern.reset();
    }
    return result;
}

JSONObject listAsGlobArguments(const JSONObject& arguments, const OpenAIToolSpec& tool,
                               const std::optional<ToolCallContext>& context) {
    auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    const auto& properties = shape.propertyOrder;
    if (properties.empty()) return arguments;

    JSONObject result;
    if (auto p = propertyName(globPatternAliases(true), properties))
        result.set(*p, normalizeToolArgumentValue(JSONValue(arguments.empty() ? "**/*" : "*"), *p, tool, context));

    auto target = propertyName(globPathAliases(), properties);
    auto d = firstArgument(arguments, globPathAliases());
    if (d && !isPlaceholderText(d->value) && target) {
        result.set(*target, normalizeToolArgumentValue(d->value, *target, tool, context));
        return result;
    }
    if (target && shape.isRequired(*target))
        result.set(*target, normalizeToolArgumentValue(JSONValue("."), *target, tool, context));
    return result.empty() ? arguments : result;
}

JSONObject normalizeTodoWriteArguments(const JSONObject& arguments) {
    auto found = firstArgument(arguments, todoCollectionAliases());
    if (!found || !found->value.isArray()) return arguments;
    JSONArray items = *found->value.arrayValue();
    for (auto& item : items) {
        auto* object = item.objectValue();
        if (!object) continue;
        if (auto* status = object->find("status"); status && status->isString())
            *status = JSONValue(normalizedTodoStatus(*status->stringValue()));
        const JSONValue* priority = object->find("priority");
        bool missing = object->empty() || !priority || priority->isNull() ||
                       (priority->isString() && text::isBlank(*priority->stringValue()));
        if (missing) object->set("priority", JSONValue("medium"));
    }
    JSONObject result = arguments;
    result.set(found->name, JSONValue(std::move(items)));
    return result;
}

std::string normalizedTodoStatus(std::string_view status) {
    auto regex = text::Regex::get(R"([\s-]+)");
    std::string k = text::lower(text::trim(status));
    if (regex) k = regex->replaceAll(k, "_");
    if (k == "todo_status_pending" || k == "todo" || k == "pending") return "pending";
    if (k == "todo_status_inprogress" || k == "todo_status_in_progress" || k == "inprogress" || k == "in_progress")
        return "in_progress";
    if (k == "todo_status_done" || k == "todo_status_complete" || k == "todo_status_completed" || k == "done" ||
        k == "complete" || k == "completed")
        return "completed";
    return std::string(status);
}

// For example, "Stop" normalises to "stop" and selects the save candidates. Each candidate is
// tried against the tool's enum names in turn, and the first hit is returned in the enum's
// spelling. With no hit, the first candidate such as "SAVE_RECORDING" is returned. Values that are
// not strings, and empty text, pick the start candidates. Unknown text is tried as is.
std::string normalizedScreenRecordMode(const JSONValue& value, std::string_view property,
                                       const OpenAIToolSpec& tool) {
    std::string text;
    if (const auto* s = value.stringValue()) text = std::string(text::trim(*s));
    auto k = text::normalizedName(text);

    std::vector<std::string> candidates;
    if (k == "saverecording" || k == "save" || k == "stop" || k == "stoprecording" || k == "finish" ||
        k == "finishrecording")
        candidates = {"SAVE_RECORDING", "save_recording", "save", "stop", "stop_recording"};
    else if (k == "discardrecording" || k == "discard" || k == "cancel" || k == "cancelrecording")
        candidates = {"DISCARD_RECORDING", "discard_recording", "discard", "cancel", "cancel_recording"};
    else if (k == "startrecording" || k == "start" || k == "record" || k == "recordscreen" || k == "screenrecord" ||
             k.empty())
        candidates = {"START_RECORDING", "start_recording", "start", "record", "record_screen"};
    else
        candidates = {text};

    auto names = stringEnumNames(property, tool);
    for (const auto& candidate : candidates)
        if (const std::string* value = names->find(candidate)) return *value;
    return candidates.front();
}

}  // namespace relayden::OpenAICompatibility
