// The whole mapping over real client tool lists: which routing samples reach
// the client, and each emitted call's result back in the agent's own terms.

#include <gtest/gtest.h>

#include "model/RememberedToolCalls.h"
#include "support/JSONReader.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolHints.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolVocabulary.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden::testing {
namespace {

namespace OC = OpenAICompatibility;

// {"expect": {"<sample name>": client tool | null, ... all fifteen}}
void mappingSuiteKind(const ToolFixtureCase& c) {
    // The fixture must hold an object keyed by routing sample name and a non-empty client tool
    // list, or the case stops here.
    const JSONObject* expected = c.expect().objectValue();
    ASSERT_TRUE(expected);
    ASSERT_FALSE(c.tools.empty());
    auto samples = OC::sdkRoutingSamples();
    // The equal count and the per-name lookup below together catch samples that have no
    // expectation and expectations that were added or dropped.
    ASSERT_EQ(expected->size(), samples.size()) << "every sample needs an expectation";
    // The response ID gets a suffix derived from the case name's hash, reduced below 100000.
    const std::string responseID = "resp_mappingsuite" + std::to_string(std::hash<std::string>{}(c.name) % 100000);
    // One memory store serves every sample of this case and is passed to emission, feedback and
    // the repair hint alike.
    SDKToolCallMemoryStore memory;

    for (std::size_t index = 0; index < samples.size(); ++index) {
        const CursorToolCall& sample = samples[index];
        SCOPED_TRACE(sample.name);
        const JSONValue* want = expected->find(sample.name);
        ASSERT_TRUE(want) << "no expectation for " << sample.name;

        auto resolved = OC::resolveToolCall(sample, c.tools, c.context);
        // A null expectation means the sample must not resolve at all. A string names the client
        // tool it must resolve to. Comparing the two optionals checks both cases.
        std::optional<std::string> got;
        if (resolved) got = resolved->name;
        std::optional<std::string> expectedName;
        if (want->stringValue()) expectedName = *want->stringValue();
        EXPECT_EQ(got, expectedName);
        if (!resolved) continue;

        // Only resolved samples reach this point. Their arguments must satisfy the chosen tool's
        // schema before the call is emitted.
        auto tool = OC::toolSpec(resolved->name, c.tools);
        ASSERT_TRUE(tool != nullptr);
        EXPECT_TRUE(OC::toolArgumentsSatisfySchema(resolved->arguments, *tool));

        auto emitted = OC::toOpenAIToolCall(index, sample, c.tools, responseID, c.context, &memory);
        ASSERT_TRUE(emitted.has_value());
        std::string id = *emitted->getString("id");
        const JSONValue* function = emitted->get("function");
        JSONValue clientArguments = JSONReader::parse(*function->getString("arguments"));
        // Remembers the emitted call under its id, with the client's name and parsed arguments, as
        // a client reply would refer to it.
        RememberedToolCalls remembered{
            {id, ResponseToolCallMemory{*function->getString("name"), *clientArguments.objectValue(), {}, {}}}};

        CursorToolCall agentCall = OC::normalizeSDKToolCall(sample);
        // Feeding an "ok" result back must restore the agent's canonical tool name and its
        // original arguments, not the client's.
        JSONValue record = JSONReader::parse(
            OC::toolResultFeedback(id, *function->getString("name"), "ok", remembered, c.tools, &memory));
        EXPECT_EQ(*record.getString("toolName"), OC::canonicalToolName(agentCall.name)) << id;
        EXPECT_TRUE(*record.get("arguments") == JSONValue(agentCall.arguments)) << record.dump();
        // A plain "ok" result must never ask for a repair hint.
        EXPECT_FALSE(
            OC::toolResultRepairHint(id, *function->getString("name"), "ok", remembered, c.tools, c.context, &memory));
    }
}

RELAYDEN_TOOL_FIXTURE_KIND("mappingSuite", mappingSuiteKind);

}  // namespace
}  // namespace relayden::testing
