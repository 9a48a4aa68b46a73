#pragma once
// The agent service's tool calls by protocol-buffer field number: which tool
// a field means, how its arguments message reads as JSON, and whether the
// resulting call is complete enough for a client to act on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/AgentRecords.h"
#include "support/JSONValue.h"

namespace relayden {

struct CursorSDKToolSpec {
    enum class Kind { delete_, edit, glob, grep, ls, mcp, readExec, readLints, readTool, semSearch, shell, write };

    const char* name;  // the agent-side tool name
    Kind kind;

    // Tool calls inside interaction updates, and tool requests inside exec
    // server messages; nullptr for a field number neither table has.
    static const CursorSDKToolSpec* interaction(std::int64_t fieldNumber);
    static const CursorSDKToolSpec* exec(std::int64_t fieldNumber);

    // The arguments as JSON; nothing when they would hold more values than
    // valueBudget has left. Every value taken, nested ones included, is
    // subtracted from it, so a hostile frame cannot make its calls' arguments
    // cost more than the budget.
    static std::optional<JSONObject> decodeArgs(Kind kind, std::string_view payload, std::size_t& valueBudget);
    // An edit that carries a whole new file text becomes a write.
    static CursorToolCall normalizedForOpenCode(const CursorToolCall& call);
    static bool isEmittable(const CursorToolCall& call);
};

}  // namespace relayden
