/*
 * Chooses which of the client's tools a bridge run offers the agent, and in what order, by looking
 * for marker sentences and work words in the prepared prompt. bridgeToolSpecs drives the choice.
 * With no marker, no tools are offered. With the must-call marker and no required-tool marker,
 * every tool is forwarded. Otherwise tools named in the prompt as toolName "x" are taken, or, when
 * none are named, canonical names derived from the prompt's verbs and objects. Tools match by name
 * key, canonical name or a compatible schema. orderedBridgeTools then stable-sorts them by the
 * position of the first preferred name they fit.
 */
#include "tools/BridgeToolSelection.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "support/Text.h"
#include "support/WordSearch.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Rank given to a tool that fits no preferred name; tools with a lower preferred position sort
// ahead of it.
constexpr int unrelatedToolOrder = 1000;

// Marker sentences searched for as substrings of the prompt; any one of them makes bridgeToolSpecs
// offer tools.
constexpr std::string_view requiredToolMarker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST";
constexpr std::string_view mustCallMarker = "You must call at least one tool.";
constexpr std::string_view toolResultMarker = "LOCAL TOOL RESULT:";
constexpr std::string_view toolsExecutedMarker =
    "The above tool calls have been executed. Continue your response based on these results.";
constexpr std::string_view mcpHintMarker = "Use SDK mcp now with providerIdentifier";

using Names = std::vector<std::string>;

// Canonical tool names offered for each kind of work. preferredBridgeCanonicals merges these lists
// in a fixed order, so the order within each list becomes the tools' order.
const Names changeWork = {"write", "edit", "delete", "read", "grep", "glob", "ls", "shell"};
const Names buildWork = {"read", "grep",   "glob",      "ls",   "write",     "edit",
                         "delete", "shell", "todowrite", "task", "createplan"};
const Names inspectionWork = {"read", "grep", "glob", "ls", "semsearch", "shell"};
const Names runWork = {"shell"};
const Names toolResultTurn = buildWork;
const Names defaultWork = {"read", "grep", "glob", "ls", "write", "edit", "delete", "shell"};
// The canonical names compatibleBridgeTools accepts, by name or by schema, when no other selection
// matched.
const Names routable = {"read",      "grep",      "glob", "ls",         "write",         "edit",
                        "delete",    "shell",     "readlints", "semsearch", "todowrite", "task",
                        "createplan", "generateimage", "recordscreen"};

// Appends only names not yet present, keeping first-seen order. Adding inspectionWork after
// changeWork adds only "semsearch".
void addAll(Names& result, const Names& list) {
    for (const auto& name : list)
        if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
}

// True when the tool's schema looks like any of the given canonical tools, so a tool with a
// different name can still be selected.
bool schemaFitsAny(const OpenAIToolSpec& tool, const std::set<std::string>& canonicals) {
    for (const auto& canonical : canonicals)
        if (schemaLooksCompatible(canonical, tool)) return true;
    return false;
}

}  // namespace

bool shouldAttachBridgeTools(const PreparedChatRequest& prepared) {
    const std::string& p = prepared.prompt;
    return text::contains(p, requiredToolMarker) || text::contains(p, toolResultMarker) ||
           text::contains(p, toolsExecutedMarker) || text::contains(p, mustCallMarker) ||
           text::contains(p, mcpHintMarker);
}

// When both markers are present, the normal selection applies instead of forwarding every tool.
bool shouldForwardAllBridgeTools(const PreparedChatRequest& prepared) {
    return text::contains(prepared.prompt, mustCallMarker) && !text::contains(prepared.prompt, requiredToolMarker);
}

std::vector<std::string> preferredBridgeCanonicals(std::string_view prompt) {
    // The kinds of work are whole words of the lower-cased prompt, found in one pass: a run verb
    // with a run object at most 120 characters after it, a change verb, a build verb and a build
    // object, an inspection verb.
    enum : std::uint32_t { runVerb = 1, runObject = 2, changeVerb = 4, buildVerb = 8, buildObject = 16, inspectVerb = 32 };
    // List i corresponds to enum bit 1<<i, so a hit on the fourth list sets buildVerb.
    static const text::WholeWords words = {
        {"run", "execute", "start", "launch"},
        {"command", "shell", "terminal", "server", "test", "build"},
        {"create", "write", "save", "overwrite", "edit", "modify", "update", "delete", "remove", "make"},
        {"build", "create", "make", "scaffold", "generate", "implement", "setup", "set up", "fix"},
        {"app", "application", "site", "website", "project", "component", "page", "vite", "react", "next", "vue",
         "svelte", "todo", "dashboard", "cli", "bug", "feature"},
        {"read", "show", "list", "inspect", "open", "find", "search", "grep", "look at", "check", "review", "scan",
         "where"},
    };
    // Found when a runVerb hit is followed within 120 characters by a runObject hit. "run the
    // build" counts; "build, then run" does not.
    text::WordFollowedBy run(runVerb, runObject, 120);
    std::uint32_t seen = 0;
    words.scan(prompt, text::WordCase::lowered, [&](const text::WordHit& hit) {
        run.see(hit);
        seen |= hit.lists;
        // Nothing later can change the answer.
        return !(run.found() && (seen | runVerb | runObject) == 63);
    });
    const bool change = seen & changeVerb;
    // Build work needs both a build verb and a build object, as in "create a react app"; "create"
    // on its own counts only as change work.
    const bool build = (seen & buildVerb) && (seen & buildObject);
    // "/" stands for "~/" too; no character beyond ASCII lower-cases to it.
    static const text::LowerNeedles locationWords = {"file", "folder", "directory", "repo", "repository",
                                                     "project", "codebase", "workspace"};
    // Inspection also needs a location, either any '/' or one of the location words. "show the
    // repo" qualifies; "list three ideas" does not.
    const bool inspect = (seen & inspectVerb) && (text::contains(prompt, "/") || locationWords.foundIn(prompt));

    Names result;
    if (change) addAll(result, changeWork);
    if (build) addAll(result, buildWork);
    if (inspect) addAll(result, inspectionWork);
    if (run.found()) addAll(result, runWork);
    static const text::LowerNeedles toolResultTexts = {"local tool result:", text::lower(toolsExecutedMarker)};
    // A tool-result prompt adds the whole build list, whatever else was found.
    if (toolResultTexts.foundIn(prompt)) addAll(result, toolResultTurn);
    // When nothing matched, the general file-and-shell list is used; this is why the result is
    // never empty.
    if (result.empty()) addAll(result, defaultWork);
    return result;
}

// Returns the tools the prompt names as toolName "x", in request order. When none are named, it
// returns canonical names taken from the prompt's wording.
std::vector<std::string> preferredBridgeToolNames(const PreparedChatRequest& prepared) {
    Names names;
    std::vector<std::string> needles;
    for (const auto& tool : prepared.tools) needles.push_back("toolName \"" + tool.name + "\"");
    // Many tools are looked for in one pass over the prompt rather than one pass each.
    std::vector<bool> found;
    // With more than eight tools, one multi-needle pass replaces the per-tool searches. Otherwise
    // found stays empty, and the loop searches once per tool.
    if (needles.size() > 8) found = text::containsEach(prepared.prompt, {needles.begin(), needles.end()});
    for (std::size_t i = 0; i < needles.size(); ++i)
        if (found.empty() ? text::contains(prepared.prompt, needles[i]) : bool(found[i]))
            names.push_back(prepared.tools[i].name);
    if (!names.empty()) return names;
    return preferredBridgeCanonicals(prepared.prompt);
}

// A tool passes when its canonical name is routable or when its schema looks like any routable
// tool.
std::vector<OpenAIToolSpec> compatibleBridgeTools(const std::vector<OpenAIToolSpec>& tools) {
    std::vector<OpenAIToolSpec> out;
    for (const auto& tool : tools) {
        std::string canonical = toolCanonicalName(tool);
        bool fits = std::find(routable.begin(), routable.end(), canonical) != routable.end();
        for (std::size_t i = 0; !fits && i < routable.size(); ++i) fits = schemaLooksCompatible(routable[i], tool);
        if (fits) out.push_back(tool);
    }
    return out;
}

// An exact canonical match returns that name's position. Otherwise the preferred names are tried
// from the lowest position upward, and the first one with a compatible schema gives the rank. With
// {read:0, edit:3}, a tool that fits only the edit schema ranks 3.
int bridgeToolOrder(const OpenAIToolSpec& tool, const BridgePreferenceOrder& preferredOrder) {
    if (auto it = preferredOrder.find(toolCanonicalName(tool)); it != preferredOrder.end()) return it->second;
    std::vector<std::pair<int, std::string>> byValue;
    byValue.reserve(preferredOrder.size());
    for (const auto& [name, value] : preferredOrder) byValue.emplace_back(value, name);
    std::sort(byValue.begin(), byValue.end());
    for (const auto& [value, name] : byValue)
        if (schemaLooksCompatible(name, tool)) return value;
    return unrelatedToolOrder;
}

std::vector<OpenAIToolSpec> orderedBridgeTools(const std::vector<OpenAIToolSpec>& tools,
                                               const std::vector<std::string>& preferred) {
    if (tools.size() < 2) return tools;
    BridgePreferenceOrder order;
    for (std::size_t i = 0; i < preferred.size(); ++i) {
        std::string canonical = canonicalToolName(preferred[i]);
        // A name with nothing left after normalising names no tool.
        if (canonical.empty()) continue;
        // try_emplace keeps the earliest position when two preferred names reduce to the same
        // canonical name.
        order.try_emplace(std::move(canonical), static_cast<int>(i));
    }
    std::vector<std::pair<int, std::size_t>> ranked;
    ranked.reserve(tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) ranked.emplace_back(bridgeToolOrder(tools[i], order), i);
    // The stable sort keeps request order among tools of equal rank, such as two unrelated tools
    // both ranked 1000.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OpenAIToolSpec> out;
    out.reserve(tools.size());
    for (const auto& [value, index] : ranked) out.push_back(tools[index]);
    return out;
}

std::vector<OpenAIToolSpec> bridgeToolSpecs(const PreparedChatRequest& prepared) {
    if (prepared.tools.empty()) return {};
    if (!shouldAttachBridgeTools(prepared)) return {};
    if (shouldForwardAllBridgeTools(prepared))
        return orderedBridgeTools(prepared.tools, preferredBridgeCanonicals(prepared.prompt));

    Names preferred = preferredBridgeToolNames(prepared);
    std::set<std::string> nameKeys;
    std::set<std::string> canonicalNames;
    // Each preferred name is kept both as a name key and as a canonical name, so a tool can match
    // either way.
    for (const auto& name : preferred) {
        // A blank name, or a canonical name with nothing left, equals nothing.
        if (auto key = text::nameKey(name); !key.empty()) nameKeys.insert(std::move(key));
        if (auto canonical = canonicalToolName(name); !canonical.empty()) canonicalNames.insert(canonical);
    }

    std::vector<OpenAIToolSpec> selected;
    // A tool is selected by its exact name key, a shared canonical name, or a schema that fits any
    // preferred canonical name.
    for (const auto& tool : prepared.tools)
        if (nameKeys.count(toolNameKey(tool)) || canonicalNames.count(toolCanonicalName(tool)) ||
            schemaFitsAny(tool, canonicalNames))
            selected.push_back(tool);
    if (!selected.empty()) return orderedBridgeTools(selected, preferred);

    // When nothing fit, the fallback is the routable tools, then every tool; either way the result
    // is still ordered by the preferred names.
    std::vector<OpenAIToolSpec> fallback = compatibleBridgeTools(prepared.tools);
    if (fallback.empty()) fallback = prepared.tools;
    return orderedBridgeTools(fallback, preferred);
}

}  // namespace relayden::OpenAICompatibility
