/*
 * Checks the record and the repair hint built from a client's tool result, first through JSON
 * fixture cases and then through targeted cases. Each case feeds a call id, a tool name, the
 * result text, the calls remembered for the response and the client's tool list into
 * toolResultFeedback and toolResultRepairHint. An SDKToolCallMemoryStore is passed alongside and
 * can supply the agent-side name and arguments of an emitted call. The round-trip test fills that
 * store through toOpenAIToolCalls, then floods it so that records must resolve from the id and the
 * client's arguments alone. The remaining tests pin the order of the argument-record walk, nested
 * lookups and timeout unit conversion.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolHints.h"
#include "tools/ToolResultFeedback.h"
#include "tools/ToolVocabulary.h"
#include "testlib/TestSupport.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden {
namespace {

using namespace OpenAICompatibility;
using testing::toolsOfCapture;
using testing::object;
using testing::fixtureToolList;
using testing::readJSONFixture;

// Copies the object that value holds; a null pointer or a non-object value gives an empty object,
// so fixture entries may leave arguments out.
JSONObject objectOf(const JSONValue* value) {
    if (value && value->objectValue()) return *value->objectValue();
    return {};
}

// Builds the per-response call memory from a fixture object keyed by call id. A missing name
// becomes the empty string and missing arguments an empty object, while sdkName and sdkArguments
// stay unset unless they are present with the right type.
RememberedToolCalls rememberedOf(const JSONValue* value) {
    RememberedToolCalls out;
    if (!value || !value->objectValue()) return out;
    for (const auto& [id, entry] : *value->objectValue()) {
        ResponseToolCallMemory memory;
        memory.name = entry.getString("name") ? *entry.getString("name") : "";
        memory.arguments = objectOf(entry.get("arguments"));
        if (auto sdkName = entry.getString("sdkName")) memory.sdkName = *sdkName;
        if (auto sdkArguments = entry.getObject("sdkArguments")) memory.sdkArguments = *sdkArguments;
        out[id] = std::move(memory);
    }
    return out;
}

int occurrences(const std::string& haystack, const std::string& needle) {
    int count = 0;
    // Each search restarts one past the previous hit, so overlapping matches all count: "aaa"
    // holds "aa" twice.
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

TEST(ToolResultFeedback, FixtureCases) {
    JSONValue fixture = readJSONFixture("tools/feedback/cases.json");
    // Declared outside the loop, so calls that one fixture case remembers stay in the store for
    // every later case, and the order of the fixture's cases matters.
    SDKToolCallMemoryStore memoryStore;
    for (const auto& testCase : *fixture.getArray("cases")) {
        std::string name = *testCase.getString("name");
        SCOPED_TRACE(name);
        if (const JSONObject* memory = testCase.getObject("memory"))
            for (const auto& [id, entry] : *memory)
                memoryStore.remember(id, *entry.getString("name"), objectOf(entry.get("arguments")));

        RememberedToolCalls remembered = rememberedOf(testCase.get("remembered"));
        std::vector<OpenAIToolSpec> tools = fixtureToolList(testCase);
        std::string id = *testCase.getString("toolCallId");
        std::string toolName = *testCase.getString("toolName");
        std::string text = *testCase.getString("text");

        std::string record = toolResultFeedback(id, toolName, text, remembered, tools, &memoryStore);
        // The record must stay on one line even when the result text holds newlines.
        EXPECT_EQ(record.find('\n'), std::string::npos);
        // Compared after parsing, so only the JSON value matters, not how escapes or spacing are
        // written.
        EXPECT_EQ(JSONReader::parse(record), *testCase.get("expected")) << record;

        auto repair = toolResultRepairHint(id, toolName, text, remembered, tools, std::nullopt, &memoryStore);
        const JSONValue* expectedRepair = testCase.get("repair");
        // A JSON null under "repair" means no hint is expected; any other value must equal the
        // hint exactly.
        if (expectedRepair->isNull()) {
            EXPECT_FALSE(repair.has_value()) << *repair;
        } else {
            ASSERT_TRUE(repair.has_value());
            EXPECT_EQ(*repair, *expectedRepair->stringValue());
            // The repair marker must appear exactly once, and the hint must also stay on one line.
            EXPECT_EQ(occurrences(*repair, "LOCAL TOOL ERROR REPAIR:"), 1);
            EXPECT_EQ(repair->find('\n'), std::string::npos);
        }
    }
}

TEST(ToolResultFeedback, RecordKeysAndTextStayWhole) {
    std::string text = "line one\nline \"two\" with a/slash";
    // The record shows bash under its canonical name shell, with empty arguments because nothing
    // was remembered. The newline and the quotes in the result are escaped but the slash is not,
    // and the keys come in the order toolCallId, toolName, arguments, result.
    std::string record = toolResultFeedback("call_fbwhole_shell_0", "bash", text, {}, {}, nullptr);
    EXPECT_EQ(record, "{\"toolCallId\":\"call_fbwhole_shell_0\",\"toolName\":\"shell\",\"arguments\":{},"
                      "\"result\":\"line one\\nline \\\"two\\\" with a/slash\"}");
}

TEST(ToolResultFeedback, RecordThatCannotBeWrittenIsEmptyObject) {
    RememberedToolCalls remembered;
    // The fields in order are client name, client arguments, SDK name and SDK arguments. An
    // infinite timeout has no JSON form, so the whole record falls back to an empty object rather
    // than partial output.
    remembered["call_fbinf"] = ResponseToolCallMemory{
        "bash", {}, std::string("shell"), JSONObject{{"timeout", std::numeric_limits<double>::infinity()}}};
    EXPECT_EQ(toolResultFeedback("call_fbinf", "bash", "x", remembered, {}, nullptr), "{}");
}

// A call emitted to the client comes back under the agent's own name and
// arguments; once 2048 newer calls have pushed it out of the server's
// memory, the id and the client's own call still name the agent's tool.
TEST(ToolResultFeedback, MemoryRoundTripAndEviction) {
    std::vector<OpenAIToolSpec> tools = toolsOfCapture("opencode.jsonl");
    ASSERT_FALSE(tools.empty());
    std::vector<CursorToolCall> samples = sdkRoutingSamples();
    const std::string responseID = "chatcmpl-feedbackroundtrip0001";
    SDKToolCallMemoryStore memoryStore;
    // Each emitted id ends in an underscore followed by the index of the sample it came from,
    // which the loop below parses back.
    JSONArray emitted = toOpenAIToolCalls(samples, tools, responseID, std::nullopt, &memoryStore);
    // With fewer than eight emitted calls, most of the sample tools would go unchecked.
    ASSERT_GE(emitted.size(), 8u);

    struct Returned {
        std::string id;
        std::string clientName;
        JSONObject clientArguments;
        // The sample after normalizeSDKToolCall, which is the form the agent's record should show.
        CursorToolCall agentCall;
    };
    std::vector<Returned> returned;
    for (const auto& call : emitted) {
        std::string id = *call.getString("id");
        // The digits after the last underscore index samples; at() throws if an id names a sample
        // that does not exist.
        auto index = text::parseInt(id.substr(id.rfind('_') + 1));
        ASSERT_TRUE(index.has_value()) << id;
        const JSONValue* function = call.get("function");
        JSONObject clientArguments = object(*function->getString("arguments"));
        returned.push_back({id, *function->getString("name"), clientArguments,
                            normalizeSDKToolCall(samples.at(static_cast<std::size_t>(*index)))});
    }

    // The record the agent is shown for the client's result of a returned call.
    auto recordOf = [&](const Returned& r) {
        // Only the client's name and arguments are remembered, with no SDK fields, so the agent's
        // name and arguments must come from the store or, once the entry is evicted, from the id
        // and the client's arguments.
        RememberedToolCalls remembered{{r.id, ResponseToolCallMemory{r.clientName, r.clientArguments, {}, {}}}};
        JSONValue record =
            JSONReader::parse(toolResultFeedback(r.id, r.clientName, "out", remembered, tools, &memoryStore));
        EXPECT_EQ(*record.getString("toolName"), canonicalToolName(r.agentCall.name));
        return record;
    };
    for (const auto& r : returned) {
        SCOPED_TRACE(r.id);
        JSONValue record = recordOf(r);
        EXPECT_EQ(*record.get("arguments"), JSONValue(r.agentCall.arguments)) << record.dump();
    }

    // Every new id is distinct, so these entries only add to the store; the next line then
    // requires that each returned call has been pushed out.
    for (int i = 0; i < 2048; ++i) memoryStore.remember("call_fbnewer_shell_" + std::to_string(i), "shell", {});
    for (const auto& r : returned) EXPECT_FALSE(memoryStore.lookup(r.id).has_value()) << r.id;

    for (const auto& r : returned) {
        SCOPED_TRACE(r.id);
        JSONValue record = recordOf(r);
        // After eviction only the id and the client's arguments remain, so these checks show that
        // the shell and read arguments are rebuilt to the sample values.
        if (r.agentCall.name == "shell") {
            // OpenCode's bash counts its timeout in milliseconds: the command and the timeout come back as sent.
            const JSONValue* arguments = record.get("arguments");
            EXPECT_EQ(*arguments->get("command"), JSONValue("<command>")) << record.dump();
            EXPECT_EQ(*arguments->get("timeout"), JSONValue(120000)) << record.dump();
        }
        if (r.agentCall.name == "read") {
            const JSONValue* arguments = record.get("arguments");
            // The read sample's offset and limit come back unchanged, but only the tail of the
            // path is checked.
            EXPECT_EQ(*arguments->get("offset"), JSONValue(1));
            EXPECT_EQ(*arguments->get("limit"), JSONValue(80));
            ASSERT_NE(arguments->getString("path"), nullptr);
            EXPECT_TRUE(text::endsWith(*arguments->getString("path"), "src/App.tsx"));
        }
    }
}

TEST(ToolResultFeedback, ArgumentRecordsOrder) {
    JSONObject arguments = object(R"({
        "files": [{"path": "f1"}, "{\"path\": \"f2\"}", "[1]", 3],
        "args": {"path": "a", "input": {"path": "a.i"}},
        "Input": {"path": "i"},
        "data": "{\"path\": \"d\"}",
        "payload": "not an object"
    })");
    std::vector<std::string> paths;
    // The walk yields seven records. The record without a path, shown as "-", comes first. String
    // members are parsed as JSON, and entries that give no object ("[1]", 3 and "not an object")
    // add no record.
    for (const auto& record : argumentRecords(arguments, 0)) {
        const JSONValue* path = record.find("path");
        paths.push_back(path ? *path->stringValue() : "-");
    }
    // Wrapper keys in their list order (input, args, ..., data), each expanded
    // depth first, then the list keys; a normalised key matches as well.
    EXPECT_EQ(paths, (std::vector<std::string>{"-", "i", "a", "a.i", "d", "f1", "f2"}));
}

TEST(ToolResultFeedback, NestedLookups) {
    // Records are searched with the outer object first, then input. script sits in the outer
    // object, so it is found even though command is the earlier candidate and is present in input.
    JSONObject arguments =
        object(R"({"cmd": 5, "input": {"command": "inner"}, "script": " outer "})");
    // An outer record's later key wins over an inner record's earlier key.
    auto found = firstArgumentInRecords(arguments, {"command", "script"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "script");
    // The first hit of a record that is not a string ends that record; the next record is tried.
    EXPECT_EQ(firstStringArgumentInRecords(arguments, {"cmd", "script"}), std::nullopt);
    // With script tried first, the outer record hits " outer ", which comes back trimmed.
    EXPECT_EQ(firstStringArgumentInRecords(arguments, {"script", "cmd"}), std::optional<std::string>("outer"));
    // The outer record's first hit is cmd=5, so that record is dropped, and input supplies
    // command.
    EXPECT_EQ(firstStringArgumentInRecords(arguments, {"command", "cmd"}), std::optional<std::string>("inner"));
    EXPECT_FALSE(firstArgumentInRecords(arguments, {"nothing"}).has_value());
}

TEST(ToolResultFeedback, TimeoutArgument) {
    // The result is the timeout in milliseconds. A _ms name keeps its value, a name saying seconds
    // is multiplied by 1000, a plain timeout is left as it is, and a value that is not a number
    // passes through unchanged.
    EXPECT_FALSE(sdkTimeoutArgument(std::nullopt, nullptr).has_value());
    EXPECT_EQ(sdkTimeoutArgument(NamedArgument{"timeout_ms", 250}, nullptr), JSONValue(250));
    EXPECT_EQ(sdkTimeoutArgument(NamedArgument{"Seconds", 2}, nullptr), JSONValue(2000));
    EXPECT_EQ(sdkTimeoutArgument(NamedArgument{"timeout", 2}, nullptr), JSONValue(2));
    EXPECT_EQ(sdkTimeoutArgument(NamedArgument{"timeout", true}, nullptr), JSONValue(true));
    // A tool property described as seconds turns a plain timeout into milliseconds, so 2 becomes
    // 2000; the property named TimeOut still matches the argument named timeout.
    OpenAIToolSpec seconds{"run", std::nullopt, JSONReader::parse(R"({"type": "object", "properties": {
        "TimeOut": {"type": "number", "description": "Limit in seconds"}}})")};
    EXPECT_EQ(sdkTimeoutArgument(NamedArgument{"timeout", 2}, &seconds), JSONValue(2000));
}

}  // namespace
}  // namespace relayden
