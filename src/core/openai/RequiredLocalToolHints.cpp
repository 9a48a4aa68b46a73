/*
 * Decides whether the latest user text calls for a local tool call, given the client's tools, and
 * writes the hint block that tells the agent so. A tool named explicitly in the text settles it at
 * once; otherwise keyword rules over the lower-cased text, combined with which tool kinds are
 * compatible, decide. LocalToolRequirement caches both answers for the last text it was asked
 * about, so repeated questions about one text run each check at most once.
 * appendRequiredLocalToolHintForTool then adds a blank line, the marker, the reason and one hint
 * chosen by what the client offers.
 */
#include "openai/RequiredLocalToolHints.h"

#include <array>

#include "openai/PromptPatterns.h"
#include "openai/PromptTexts.h"
#include "support/Text.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"

namespace relayden::OpenAICompatibility {

namespace {

// Plain substring search, not whole words: "file" is found inside "profile", and "/" matches any
// slash.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (text::contains(text, needle)) return true;
    return false;
}

// shouldRequireLocalTool for a text that names no client tool.
bool requiresLocalToolUnnamed(std::string_view latestUserText, const std::vector<OpenAIToolSpec>& tools) {
    // Lower-cased once so that the lower-case needles and word lists match any capitalisation.
    const std::string text = text::lower(latestUserText);

    const bool pathHint = containsAny(text, {"~/", "/", "desktop", "file", "folder", "directory"}) ||
                          PromptPatterns::containsFileNameWithListedExtension(text);
    const std::vector<std::string> writeOrShell = {"write", "shell"};

    // The word lists are looked for in one pass over the text, which may be megabytes.
    enum : unsigned { changeVerb = 1, buildVerb = 2, appNoun = 4, inspectVerb = 8, runVerb = 16 };
    const unsigned words = PromptPatterns::wordListsFound(
        text, {{"create", "write", "save", "overwrite", "edit", "modify", "update", "delete", "remove", "make"},
               {"build", "create", "make", "scaffold", "generate", "implement", "setup", "set up"},
               {"app", "application", "site", "website", "project", "component", "page", "vite", "react", "next", "vue",
                "svelte", "todo", "dashboard", "cli"},
               {"read", "show", "list", "inspect", "open", "find", "search", "grep", "look at", "check", "review",
                "scan", "where"},
               {"run", "execute", "start", "launch"}});

    // "create a file notes.txt" sets pathHint (the word "file" and the .txt name) and changeVerb,
    // and so needs a compatible write or shell tool.
    if (pathHint && (words & changeVerb) && hasAnyCompatibleTool(writeOrShell, tools)) return true;
    if ((words & buildVerb) && (words & appNoun) && hasAnyCompatibleTool(writeOrShell, tools)) return true;
    if ((words & inspectVerb) &&
        (pathHint || containsAny(text, {"repo", "repository", "project", "codebase", "workspace"})) &&
        hasAnyCompatibleTool({"read", "grep", "glob", "ls", "semsearch", "shell"}, tools))
        return true;
    // Unlike the rules above, a run request returns whatever the shell check gives instead of
    // falling through to false.
    if ((words & runVerb) && containsAny(text, {"command", "shell", "terminal", "server"}))
        return hasCompatibleTool("shell", tools);
    return false;
}

}  // namespace

bool shouldRequireLocalTool(std::string_view latestUserText, const std::vector<OpenAIToolSpec>& tools) {
    // With no tools, nothing is required, even when the text names one.
    if (tools.empty()) return false;
    if (explicitlyRequestedToolName(latestUserText, tools)) return true;
    return requiresLocalToolUnnamed(latestUserText, tools);
}

LocalToolRequirement::Answers& LocalToolRequirement::answersFor(std::string_view latestUserText) {
    // Only one text is cached; a different text replaces it and clears both answers.
    if (!last_ || last_->text != latestUserText) last_.emplace(Answers{std::string(latestUserText), {}, {}});
    return *last_;
}

const std::optional<std::string>& LocalToolRequirement::requestedTool(std::string_view latestUserText) {
    Answers& answers = answersFor(latestUserText);
    // Computed once per text, and a "no tool named" result is cached as well.
    if (!answers.requested) answers.requested = explicitlyRequestedToolName(latestUserText, tools_);
    return *answers.requested;
}

bool LocalToolRequirement::operator()(std::string_view latestUserText) {
    if (tools_.empty()) return false;
    if (requestedTool(latestUserText)) return true;
    // requestedTool has just set last_ for this text, so the cached answers are safe to read here.
    Answers& answers = *last_;
    if (!answers.required) answers.required = requiresLocalToolUnnamed(latestUserText, tools_);
    return *answers.required;
}

void appendRequiredLocalToolHint(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                 std::string_view latestUserText) {
    appendRequiredLocalToolHintForTool(lines, tools, explicitlyRequestedToolName(latestUserText, tools));
}

void appendRequiredLocalToolHintForTool(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                        const std::optional<std::string>& requested) {
    lines.emplace_back();
    lines.emplace_back(PromptTexts::localToolRequiredMarker);
    lines.emplace_back(PromptTexts::localToolRequiredReason);
    // Exactly one hint line is added, tried in this order: the requested tool, dedicated
    // write/edit tools, a shell tool, and then the generic file-tool hint.
    if (requested)
        lines.push_back(requestedToolHint(*requested) + PromptTexts::afterLocalToolResult);
    else if (hasDedicatedCompatibleTool({"write", "edit"}, tools))
        lines.emplace_back(PromptTexts::hintDedicatedFileTools);
    else if (hasCompatibleTool("shell", tools))
        lines.emplace_back(PromptTexts::hintShellTool);
    else
        lines.emplace_back(PromptTexts::hintAnyFileTool);
}

std::string requestedToolHint(std::string_view name) {
    auto trimmed = text::trim(name);
    std::string line = PromptTexts::requestedToolLead;
    // The trimmed name becomes the toolName, or the name as given when it is all blank; the name
    // as given is placed again before "schema".
    line.append(trimmed.empty() ? name : trimmed);
    line.append(PromptTexts::requestedToolArgs);
    line.append(name);
    line.append(trimmed.empty() ? PromptTexts::requestedToolUnnamedTail : PromptTexts::requestedToolNamedTail);
    return line;
}

}  // namespace relayden::OpenAICompatibility
