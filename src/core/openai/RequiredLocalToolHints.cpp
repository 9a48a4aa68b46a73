#include "openai/RequiredLocalToolHints.h"

#include <array>

#include "openai/PromptPatterns.h"
#include "openai/PromptTexts.h"
#include "support/Text.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"

namespace relayden::OpenAICompatibility {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (text::contains(text, needle)) return true;
    return false;
}

}  // namespace

bool shouldRequireLocalTool(std::string_view latestUserText, const std::vector<OpenAIToolSpec>& tools) {
    using PromptPatterns::containsWord;
    if (tools.empty()) return false;
    if (explicitlyRequestedToolName(latestUserText, tools)) return true;
    const std::string text = text::lower(latestUserText);

    const bool pathHint = containsAny(text, {"~/", "/", "desktop", "file", "folder", "directory"}) ||
                          PromptPatterns::containsFileNameWithListedExtension(text);
    const std::vector<std::string> writeOrShell = {"write", "shell"};

    if (pathHint &&
        containsWord(text, {"create", "write", "save", "overwrite", "edit", "modify", "update", "delete", "remove",
                            "make"}) &&
        hasAnyCompatibleTool(writeOrShell, tools))
        return true;
    if (containsWord(text, {"build", "create", "make", "scaffold", "generate", "implement", "setup", "set up"}) &&
        containsWord(text, {"app", "application", "site", "website", "project", "component", "page", "vite", "react",
                            "next", "vue", "svelte", "todo", "dashboard", "cli"}) &&
        hasAnyCompatibleTool(writeOrShell, tools))
        return true;
    if (containsWord(text, {"read", "show", "list", "inspect", "open", "find", "search", "grep", "look at", "check",
                            "review", "scan", "where"}) &&
        (pathHint || containsAny(text, {"repo", "repository", "project", "codebase", "workspace"})) &&
        hasAnyCompatibleTool({"read", "grep", "glob", "ls", "semsearch", "shell"}, tools))
        return true;
    if (containsWord(text, {"run", "execute", "start", "launch"}) &&
        containsAny(text, {"command", "shell", "terminal", "server"}))
        return hasCompatibleTool("shell", tools);
    return false;
}

bool LocalToolRequirement::operator()(std::string_view latestUserText) {
    if (!last_ || last_->first != latestUserText)
        last_.emplace(std::string(latestUserText), shouldRequireLocalTool(latestUserText, tools_));
    return last_->second;
}

void appendRequiredLocalToolHint(std::vector<std::string>& lines, const std::vector<OpenAIToolSpec>& tools,
                                 std::string_view latestUserText) {
    lines.emplace_back();
    lines.emplace_back(PromptTexts::localToolRequiredMarker);
    lines.emplace_back(PromptTexts::localToolRequiredReason);
    if (auto requested = explicitlyRequestedToolName(latestUserText, tools))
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
    line.append(trimmed.empty() ? name : trimmed);
    line.append(PromptTexts::requestedToolArgs);
    line.append(name);
    line.append(trimmed.empty() ? PromptTexts::requestedToolUnnamedTail : PromptTexts::requestedToolNamedTail);
    return line;
}

}  // namespace relayden::OpenAICompatibility
