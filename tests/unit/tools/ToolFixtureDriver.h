#pragma once
// Fixture-driven tests of the tool-call mapping. Every *.json file under
// tests/fixtures/tools/cases/ holds
//   {"tools": [...] | "toolsFrom": "<capture>.jsonl", "kind"?: "...", "context"?: {...},
//    "cases": [{"name", "kind"?, "tools"?, "toolsFrom"?, "context"?, "call", "expect"}]}
// A case's kind (else the file's, else "resolve") selects a handler. More kinds
// can be registered from any test file with RELAYDEN_TOOL_FIXTURE_KIND.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/AgentRecords.h"
#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::testing {

struct ToolFixtureCase {
    std::string file;
    std::string name;
    const JSONValue& fixture;
    const JSONValue& testCase;
    std::vector<OpenAIToolSpec> tools;
    std::optional<ToolCallContext> context;

    const JSONValue& call() const;
    const JSONValue& expect() const;
    // The case's "call" read as an agent tool call {"name", "arguments"}.
    CursorToolCall agentCall() const;
};

using ToolFixtureKindHandler = std::function<void(const ToolFixtureCase&)>;

bool registerToolFixtureKind(const std::string& kind, ToolFixtureKindHandler handler);

// Each of the fifteen routing samples with its expectation, the case's
// {"expect": {"<sample name>": ..., ... all fifteen}}.
void forEachRoutingSample(const ToolFixtureCase& c,
                          const std::function<void(const CursorToolCall& sample, const JSONValue& want)>& check);

// The tools of the first request of a capture file that carries any.
std::vector<OpenAIToolSpec> toolsOfCapture(const std::string& file);
// A fixture's or case's tools: its own "tools", or those of its "toolsFrom" capture; else fallback's.
std::vector<OpenAIToolSpec> fixtureToolList(const JSONValue& object, const std::vector<OpenAIToolSpec>* fallback = nullptr);

}  // namespace relayden::testing

#define RELAYDEN_TOOL_FIXTURE_KIND_CONCAT2(a, b) a##b
#define RELAYDEN_TOOL_FIXTURE_KIND_CONCAT(a, b) RELAYDEN_TOOL_FIXTURE_KIND_CONCAT2(a, b)
#define RELAYDEN_TOOL_FIXTURE_KIND(kind, handler)                                                          \
    static const bool RELAYDEN_TOOL_FIXTURE_KIND_CONCAT(relaydenToolFixtureKind_, __LINE__) =              \
        ::relayden::testing::registerToolFixtureKind(kind, handler)
