/*
 * Picks the client tool that will carry an agent tool call, and scores how well a client tool's
 * schema suits an agent tool. resolvedToolSpec tries its stages in a fixed order, and each stage
 * returns the first tool in list order that passes: exact name, name key, MCP target, alias keys,
 * the listing and image-reading cases, the highest compatibility score, and last a shell that can
 * emulate the call. fittedToolCall reruns that resolution with rejected tools removed when several
 * tools share a normalised name. explicitlyRequestedToolName finds a tool that the user's text
 * names outright.
 */
#include "tools/ToolResolution.h"

#include <algorithm>
#include <unordered_set>

#include "support/Text.h"
#include "tools/ArgumentAliases.h"
#include "tools/ArgumentNormalization.h"
#include "tools/ArgumentValues.h"
#include "tools/MCPRouting.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ShellFallback.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolSpecFacts.h"

namespace relayden::OpenAICompatibility {

namespace {

// The keys of the agent tool's aliases (text::nameKey); a blank one names nothing.
std::unordered_set<std::string> aliasKeys(std::string_view sdkToolName) {
    std::unordered_set<std::string> out;
    for (const auto& alias : toolAliases(sdkToolName))
        if (auto key = text::nameKey(alias); !key.empty()) out.insert(std::move(key));
    return out;
}

// Case and surrounding spaces are ignored, so " Photo.PNG " counts as an image and "photo.png.txt"
// does not.
bool isImagePath(std::string_view path) {
    std::string lowered = text::lower(text::trim(path));
    for (const char* extension : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"})
        if (text::endsWith(lowered, extension)) return true;
    return false;
}

// Only the first path-like argument found by firstArgument over the expanded arguments is looked
// at, and a path that is not a string never counts as an image.
bool readsImage(const JSONObject& arguments) {
    auto path = firstArgument(expandedToolArguments(arguments), pathPropertyAliases());
    return path && path->value.stringValue() && isImagePath(*path->value.stringValue());
}

bool carriesTodoList(const JSONObject& arguments) {
    auto todos = firstArgument(expandedToolArguments(arguments), todoCollectionAliases());
    if (!todos) return false;
    auto items = arrayArgumentValue(todos->value);
    return items && !items->empty();
}

}  // namespace

// One pass keeps both fallbacks. A tool whose canonical name is shell ends the search at once,
// while the first command-word tool and the first compatible tool are only remembered. The
// command-word tool outranks the first compatible tool even when it comes later in the list.
const OpenAIToolSpec* clientShellTool(const std::vector<OpenAIToolSpec>& tools, bool commandToolsOnly) {
    const OpenAIToolSpec* byCommandWord = nullptr;
    const OpenAIToolSpec* first = nullptr;
    for (const auto& tool : tools) {
        if (!schemaLooksCompatible("shell", tool)) continue;
        if (toolCanonicalName(tool) == "shell") return &tool;
        if (!first) first = &tool;
        if (!byCommandWord && isShellCommandTool(tool)) byCommandWord = &tool;
    }
    if (byCommandWord) return byCommandWord;
    // With commandToolsOnly set, nullptr comes back when no compatible tool is named shell or has
    // a command word.
    if (first && !commandToolsOnly) return first;
    return nullptr;
}

bool isShellCommandTool(const OpenAIToolSpec& tool) {
    // A tool named as another agent tool (a task with a "command" property) is that tool, not a shell.
    std::string canonical = toolCanonicalName(tool);
    if (canonical != "shell" && isKnownSDKCanonicalTool(canonical)) return false;
    return shellCommandWordProperty(toolShape(tool)->propertyOrder).has_value();
}

std::optional<OpenAIToolSpec> resolveToolSpec(std::string_view name, const JSONObject& arguments,
                                              const std::vector<OpenAIToolSpec>& tools,
                                              const std::optional<ToolCallContext>& context) {
    // Copies the tool out of the list; a caller that needs the tool's address in the list uses
    // resolvedToolSpec.
    if (const OpenAIToolSpec* tool = resolvedToolSpec(name, arguments, tools, context)) return *tool;
    return std::nullopt;
}

const OpenAIToolSpec* resolvedToolSpec(std::string_view name, const JSONObject& arguments,
                                       const std::vector<OpenAIToolSpec>& tools,
                                       const std::optional<ToolCallContext>& context) {
    if (tools.empty()) return nullptr;
    const std::string key = text::nameKey(name);
    const std::string canonical = canonicalToolName(name);
    // known gates the schema check in accepted, so a call name that is no known agent tool is
    // taken on its name alone.
    const bool known = isKnownSDKCanonicalTool(canonical);
    // A plan without a todo list gives a tool that takes only a todo list nothing but an empty
    // list, which would clear the client's own.
    const bool planWithoutTodos = canonical == "createplan" && !carriesTodoList(arguments);
    auto fitsCall = [&](const OpenAIToolSpec& tool) {
        // An image viewer never lists a folder and reads nothing but images, whatever its name.
        if ((canonical == "ls" || canonical == "read") && nameSaysImage(tool)) return false;
        return !planWithoutTodos || propertyName({"plan", "overview"}, toolShape(tool)->propertyOrder).has_value();
    };
    // A name match is taken as it stands when the tool declares no properties; otherwise a known
    // agent tool also needs a compatible schema.
    auto accepted = [&](const OpenAIToolSpec& tool) {
        if (!fitsCall(tool)) return false;
        return !known || toolShape(tool)->propertyOrder.empty() || schemaLooksCompatible(name, tool);
    };

    // The exact-name pass runs over the whole list before the key pass, so a later tool spelled
    // exactly like the call beats an earlier tool whose name only keys alike.
    for (const auto& tool : tools)
        if (text::canonicalEquals(tool.name, name) && accepted(tool)) return &tool;
    for (const auto& tool : tools)
        if (!key.empty() && toolNameKey(tool) == key && accepted(tool)) return &tool;

    if (canonical == "mcp")
        if (auto tool = resolveSpecificMCPTool(arguments, tools, context)) return tool;

    // Unlike the name passes, an alias match always needs a compatible schema, even for a tool
    // with no properties.
    auto aliases = aliasKeys(name);
    for (const auto& tool : tools)
        if (aliases.count(toolNameKey(tool)) && fitsCall(tool) && schemaLooksCompatible(name, tool))
            return &tool;

    // Listing prefers a glob-compatible tool, then only a real shell command tool, never a tool
    // that merely looks shell-compatible.
    if (canonical == "ls") {
        for (const auto& tool : tools)
            if (schemaLooksCompatible("glob", tool)) return &tool;
        // A shell lists a folder; any other tool with a path property would read, write or edit it.
        if (auto shell = clientShellTool(tools, true)) return shell;
    }

    if (canonical == "read" && readsImage(arguments))
        for (const auto& tool : tools)
            if (showsImages(tool) && propertyName(pathPropertyAliases(), toolShape(tool)->propertyOrder))
                return &tool;

    // The strict comparison keeps the earliest of equally scored tools, and a score of 0 never
    // wins. For a write call, a tool scoring 80 for an edit-like name beats one scoring a generic
    // 50.
    const OpenAIToolSpec* best = nullptr;
    int bestScore = 0;
    for (const auto& tool : tools) {
        int score = fitsCall(tool) ? schemaCompatibilityScore(name, tool) : 0;
        if (score > bestScore) {
            best = &tool;
            bestScore = score;
        }
    }
    if (best) return best;

    // This is the last resort for the file and search operations; it can still give nullptr when
    // no tool looks shell-compatible.
    if (canEmulateWithShell(name)) return clientShellTool(tools, false);
    return nullptr;
}

std::optional<FittedToolCall> fittedToolCall(const CursorToolCall& call, const std::vector<OpenAIToolSpec>& tools,
                                             const std::optional<ToolCallContext>& context) {
    auto fitted = [&](const OpenAIToolSpec& tool) {
        FittedToolCall out{&tool, normalizeArguments(call.arguments, call.name, tool, 0, context), false};
        out.fits = toolArgumentsSatisfySchema(out.arguments, tool);
        return out;
    };
    const OpenAIToolSpec* resolved = resolvedToolSpec(call.name, call.arguments, tools, context);
    if (!resolved) return std::nullopt;
    // The tool that plain resolution picked is tried first. It is returned even when its schema
    // refuses the call, unless another tool with the same name takes the call.
    FittedToolCall first = fitted(*resolved);
    if (first.fits) return first;
    auto sameName = [&](const OpenAIToolSpec& tool) { return text::sameNormalizedName(tool.name, resolved->name); };
    // With fewer than two tools of the same normalised name, there is no other tool to try.
    if (std::count_if(tools.begin(), tools.end(), sameName) < 2) return first;
    // The resolution over the tools not yet passed over names the next candidate.
    std::vector<const OpenAIToolSpec*> passedOver = {resolved};
    for (;;) {
        // rest holds copies because resolvedToolSpec searches only the list it is given. origin
        // maps each copy back to the caller's tool, and the returned FittedToolCall points at that
        // tool.
        std::vector<OpenAIToolSpec> rest;
        std::vector<const OpenAIToolSpec*> origin;
        for (const auto& tool : tools)
            if (std::find(passedOver.begin(), passedOver.end(), &tool) == passedOver.end()) {
                rest.push_back(tool);
                origin.push_back(&tool);
            }
        const OpenAIToolSpec* next = resolvedToolSpec(call.name, call.arguments, rest, context);
        if (!next || !sameName(*next)) return first;
        // next points into rest, so its index there picks the matching original in origin.
        const OpenAIToolSpec& candidate = *origin[static_cast<std::size_t>(next - rest.data())];
        if (FittedToolCall other = fitted(candidate); other.fits) return other;
        // Each round removes one more tool, so the loop ends once resolution gives nothing or a
        // tool with another name.
        passedOver.push_back(&candidate);
    }
}

// For example, a write call against a compatible tool with edit in its name, which is neither
// write by canonical name nor a write alias, scores 80. An ls call against a compatible tool whose
// canonical name is read scores 20, so any other compatible tool at 50 outranks it.
int schemaCompatibilityScore(std::string_view sdkToolName, const OpenAIToolSpec& tool) {
    if (!schemaLooksCompatible(sdkToolName, tool)) return 0;
    const std::string a = canonicalToolName(sdkToolName);
    const std::string t = toolCanonicalName(tool);
    const std::string toolName = toolNameKey(tool);
    if (t == a) return 100;
    if (aliasKeys(sdkToolName).count(toolName)) return 95;
    if (a == "write" && text::contains(toolName, "edit")) return 80;
    if (a != "ls") return 50;
    return t == "read" ? 20 : 50;
}

// Only these agent tools fall back to a shell in resolvedToolSpec; for any other name, the last
// stage gives nothing.
bool canEmulateWithShell(std::string_view sdkToolName) {
    static const std::unordered_set<std::string> emulated = {"write", "read", "edit", "delete",
                                                             "grep",  "glob", "ls",   "semsearch"};
    return emulated.count(canonicalToolName(sdkToolName)) > 0;
}

std::optional<std::string> explicitlyRequestedToolName(std::string_view text,
                                                       const std::vector<OpenAIToolSpec>& tools) {
    const std::string lowered = text::lower(text);
    std::vector<const OpenAIToolSpec*> ordered;
    for (const auto& tool : tools) ordered.push_back(&tool);
    // Longest names are checked first, so when the text holds both read_file_lines and read_file,
    // the longer name is returned. The stable sort keeps list order among names of equal length.
    std::stable_sort(ordered.begin(), ordered.end(), [](const OpenAIToolSpec* a, const OpenAIToolSpec* b) {
        return text::graphemeCount(a->name) > text::graphemeCount(b->name);
    });
    // Each tool's name as written, then what the text is searched for: the lower-cased name, the
    // phrases that name it as a tool, and its normalized name.
    constexpr std::size_t searched = 6;
    std::vector<std::string> names;
    std::vector<std::string> needles;
    for (const OpenAIToolSpec* tool : ordered) {
        std::string name = text::trimmed(tool->name);
        // Names shorter than four graphemes are never returned.
        if (text::graphemeCount(name) < 4) continue;
        std::string l = text::lower(name);
        needles.insert(needles.end(), {l, l + " tool", "tool " + l, "tool named " + l, "use " + l,
                                       text::normalizedName(name)});
        names.push_back(std::move(name));
    }
    // A few tools are looked for one at a time; many in one pass, so the text is read a fixed
    // number of times whatever the number of tools.
    std::vector<bool> found;
    if (names.size() > 8) found = text::containsEach(lowered, {needles.begin(), needles.end()});
    // has reads the batch result when there is one, and otherwise searches for that single needle.
    auto has = [&](std::size_t i) { return found.empty() ? text::contains(lowered, needles[i]) : bool(found[i]); };
    for (std::size_t t = 0; t < names.size(); ++t) {
        const std::string& name = names[t];
        const std::size_t first = t * searched;
        // Every phrase holds the name itself: a text without it needs no look for them.
        const bool mentioned = has(first);
        // A plain name needs a tool phrase. With a tool called Search, "search the repo" is not
        // enough, but "use search" names it.
        bool named = mentioned && (has(first + 1) || has(first + 2) || has(first + 3) || has(first + 4));
        // A name holding _ or - is named by a bare mention, or by its normalised form appearing in
        // the text when that form is not empty.
        if (!named && (text::contains(name, "_") || text::contains(name, "-")))
            named = mentioned || (!needles[first + 5].empty() && has(first + 5));
        if (named) return name;
    }
    return std::nullopt;
}

// Matches when the call already uses the requested name, or when resolution without context would
// send the call to that tool.
bool toolCallMatchesClientTool(std::string_view name, const JSONObject& arguments, std::string_view requestedTool,
                               const std::vector<OpenAIToolSpec>& tools) {
    if (text::sameNormalizedName(name, requestedTool)) return true;
    const OpenAIToolSpec* tool = resolvedToolSpec(name, arguments, tools, std::nullopt);
    return tool && text::sameNormalizedName(tool->name, requestedTool);
}

}  // namespace relayden::OpenAICompatibility
