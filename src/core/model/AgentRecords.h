#pragma once
// Values that cross subsystem borders: the agent's tool calls and run output,
// and the coding-agent clients with their integration state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"

namespace relayden {

struct CursorToolCall {
    std::string name;
    JSONObject arguments;

    bool operator==(const CursorToolCall& other) const { return name == other.name && arguments == other.arguments; }
    JSONValue toJSON() const;
    // nullopt when "name" is not a string or "arguments" is not an object.
    static std::optional<CursorToolCall> fromJSON(const JSONValue& value);
};

struct CursorSDKOutput {
    std::string text;
    std::vector<CursorToolCall> toolCalls;
    std::string agentID;
    std::string runID;

    bool operator==(const CursorSDKOutput& other) const = default;
};

// What an output holds in memory, roughly: its text and its calls' arguments.
std::size_t heldBytes(const CursorSDKOutput& output);

enum class AgentIntegrationID { opencode, codex, vscode, cline, kilo, pi, continueDev, aider, roo };

namespace AgentIntegration {
const std::vector<AgentIntegrationID>& allCases();
const char* rawValue(AgentIntegrationID id);
const char* displayName(AgentIntegrationID id);
std::optional<AgentIntegrationID> fromRawValue(std::string_view raw);
}  // namespace AgentIntegration

struct AgentIntegrationStatus {
    AgentIntegrationID id;
    bool installed = false;
    std::optional<std::string> configPath;
    std::string detail;
    bool canInstall = false;

    bool operator==(const AgentIntegrationStatus&) const = default;
    bool needsUpdate() const;
    std::string actionTitle() const;
};

}  // namespace relayden
