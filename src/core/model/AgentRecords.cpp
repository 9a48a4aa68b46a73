/*
 * Converts agent tool calls to and from JSON, estimates what a run's output holds in memory, and
 * maps each coding-agent integration to its raw and display names through one table. It also turns
 * an integration's status into an action title: an installed one always reads Installed, and three
 * exact detail texts mark an installable one as needing an update.
 */
#include "model/AgentRecords.h"

namespace relayden {

JSONValue CursorToolCall::toJSON() const {
    JSONObject o;
    o.append("name", name);
    o.append("arguments", arguments);
    return o;
}

std::optional<CursorToolCall> CursorToolCall::fromJSON(const JSONValue& value) {
    auto name = value.getString("name");
    auto args = value.getObject("arguments");
    if (!name || !args) return std::nullopt;
    return CursorToolCall{*name, *args};
}

// Counts string lengths rather than their capacity, and adds each call's own object size, its name
// and the bytes its arguments hold.
std::size_t heldBytes(const CursorSDKOutput& output) {
    std::size_t bytes = output.text.size() + output.agentID.size() + output.runID.size();
    for (const auto& call : output.toolCalls) bytes += sizeof call + call.name.size() + heldBytes(call.arguments);
    return bytes;
}

namespace AgentIntegration {

namespace {
struct Row {
    AgentIntegrationID id;
    const char* raw;
    const char* display;
};
// rawValue and displayName index this table by the enum's number, so row i must stay the i-th
// enumerator: continueDev is 6, and row 6 is "continue".
constexpr Row kRows[] = {
    {AgentIntegrationID::opencode, "opencode", "OpenCode"}, {AgentIntegrationID::codex, "codex", "Codex"},
    {AgentIntegrationID::vscode, "vscode", "VS Code"},      {AgentIntegrationID::cline, "cline", "Cline"},
    {AgentIntegrationID::kilo, "kilo", "Kilo Code"},        {AgentIntegrationID::pi, "pi", "pi"},
    {AgentIntegrationID::continueDev, "continue", "Continue"}, {AgentIntegrationID::aider, "aider", "Aider"},
    {AgentIntegrationID::roo, "roo", "Roo Code"},
};
}  // namespace

const std::vector<AgentIntegrationID>& allCases() {
    static const std::vector<AgentIntegrationID> cases = [] {
        std::vector<AgentIntegrationID> v;
        for (const auto& r : kRows) v.push_back(r.id);
        return v;
    }();
    return cases;
}

const char* rawValue(AgentIntegrationID id) { return kRows[static_cast<int>(id)].raw; }
const char* displayName(AgentIntegrationID id) { return kRows[static_cast<int>(id)].display; }

// The raw name must match exactly, case included, so "Codex" gives nullopt.
std::optional<AgentIntegrationID> fromRawValue(std::string_view raw) {
    for (const auto& r : kRows)
        if (raw == r.raw) return r.id;
    return std::nullopt;
}

}  // namespace AgentIntegration

namespace {
bool isUpdateable(const std::string& detail) {
    return detail == "Provider needs update" || detail == "Provider found with a different local URL" ||
           detail == "Provider points at a hosted API";
}
}  // namespace

bool AgentIntegrationStatus::needsUpdate() const { return !installed && canInstall && isUpdateable(detail); }

// Installed wins over everything else; otherwise Update needs both canInstall and one of the three
// detail texts, the same test needsUpdate makes.
std::string AgentIntegrationStatus::actionTitle() const {
    if (installed) return "Installed";
    if (canInstall && isUpdateable(detail)) return "Update";
    if (canInstall) return "Install";
    return "Unavailable";
}

}  // namespace relayden
