#pragma once
// The agent service's tool calls by protocol-buffer field number: which tool
// a field means, how its arguments message reads as JSON, and whether the
// resulting call is complete enough for a client to act on.

#include <cstdint>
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

    static JSONObject decodeArgs(Kind kind, std::string_view payload);
    // An edit that carries a whole new file text becomes a write.
    static CursorToolCall normalizedForOpenCode(const CursorToolCall& call);
    static bool isEmittable(const CursorToolCall& call);
};

}  // namespace relayden
