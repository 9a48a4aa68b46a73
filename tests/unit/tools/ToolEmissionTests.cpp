// Emitted client calls: fixture cases of the kinds "emit" and "routingCalls",
// call ids and the tool-call memory, and every expected call checked against
// the client's own schema by an independent validator (python3-jsonschema).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "model/PreparedChatRequest.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/ClientTools.h"
#include "tools/MappingEnvironment.h"
#include "tools/ToolCallEmission.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolVocabulary.h"
#include "unit/tools/ArgumentTestSupport.h"
#include "unit/tools/ClientProcess.h"
#include "unit/tools/ToolFixtureDriver.h"

using namespace relayden;
namespace OC = relayden::OpenAICompatibility;
namespace fs = std::filesystem;

namespace {

using relayden::testing::object;
using relayden::testing::parse;
using relayden::testing::tool;

// Fixed outside facts, so that expected calls are exact.
OC::MappingEnvironment fixtureEnvironment() {
    // A pinned home folder, clock and UUID make every path, time or id that the mapping derives
    // from the environment the same on every run, so expected calls can list them literally.
    return {.homeFolder = [] { return std::string("/home/dev"); },
            .nowSeconds = [] { return std::int64_t{1700000000}; },
            .uuidString = [] { return std::string("00000000-0000-4000-8000-000000000000"); }};
}

// Writes compact JSON with sorted keys, so two values compare as text regardless of key order. A
// failed write shows as ?.
std::string show(const JSONValue& value) { return JSONWriter::write(value, JSONStyle::compactSorted()).value_or("?"); }

// An expectation: null (not emitted) or {"name": client tool, "arguments": {...}}.
void expectEmission(const std::optional<OC::ResolvedToolCall>& got, const JSONValue& want, const std::string& what) {
    // A null expectation means the call must be dropped. The failure message shows the name and
    // arguments that were emitted instead.
    if (want.isNull()) {
        EXPECT_FALSE(got) << what << " was emitted as " << (got ? got->name + " " + show(JSONValue(got->arguments)) : "");
        return;
    }
    // ASSERT ends the check here because the following lines dereference got.
    ASSERT_TRUE(got) << what << " was not emitted";
    EXPECT_EQ(got->name, *want.getString("name")) << what;
    // Arguments are compared through show, so key order does not matter but every value does.
    EXPECT_EQ(show(JSONValue(got->arguments)), show(*want.get("arguments"))) << what;
}

// {"call": {"name", "arguments"}, "expect": null | {"name", "arguments"}}
void emitKind(const relayden::testing::ToolFixtureCase& c) {
    // The scoped environment is held for the whole resolve, so the mapping sees the fixed facts.
    OC::ScopedMappingEnvironment environment(fixtureEnvironment());
    expectEmission(OC::resolveToolCall(c.agentCall(), c.tools, c.context), c.expect(), "call " + show(c.call()));
}

// {"expect": {"<sample name>": null | {"name", "arguments"}, ... all fifteen}}
void routingCallsKind(const relayden::testing::ToolFixtureCase& c) {
    OC::ScopedMappingEnvironment environment(fixtureEnvironment());
    // forEachRoutingSample first checks that expect names every sample. Unlike the routingSamples
    // kind, each sample then reaches resolveToolCall raw, without normalizeSDKToolCall, along with
    // the case's tools and context.
    relayden::testing::forEachRoutingSample(c, [&](const CursorToolCall& sample, const JSONValue& want) {
        expectEmission(OC::resolveToolCall(sample, c.tools, c.context), want, "sample " + sample.name);
    });
}

// These static registrations add both kinds to the fixture driver's table while the program loads,
// before the parameterised fixture tests run.
RELAYDEN_TOOL_FIXTURE_KIND("emit", emitKind);
RELAYDEN_TOOL_FIXTURE_KIND("routingCalls", routingCallsKind);

// Every expected client call of the emission fixtures, with the schema of the tool it names.
JSONArray expectedCallsWithSchemas() {
    JSONArray out;
    // add finds the tool named by an expectation and records the label, the schema and the
    // expected arguments. Null or incomplete expectations are skipped. A name with no matching
    // tool fails the test without stopping the walk.
    auto add = [&](const std::vector<OpenAIToolSpec>& tools, const JSONValue& want, const std::string& label) {
        if (want.isNull()) return;
        const std::string* name = want.getString("name");
        const JSONValue* arguments = want.get("arguments");
        if (!name || !arguments) return;
        for (const auto& tool : tools) {
            if (tool.name != *name) continue;
            JSONObject item;
            item.set("label", JSONValue(label));
            // A tool without parameters is checked against an empty schema, which any instance
            // satisfies.
            item.set("schema", tool.parameters ? *tool.parameters : JSONValue(JSONObject{}));
            item.set("instance", *arguments);
            out.push_back(JSONValue(std::move(item)));
            return;
        }
        ADD_FAILURE() << label << ": no client tool " << *name;
    };
    // Tools read from capture files are cached by file name, since many cases can share one
    // capture.
    std::map<std::string, std::vector<OpenAIToolSpec>> captures;
    auto toolsOf = [&](const JSONValue& object, const std::vector<OpenAIToolSpec>& fallback) {
        if (const std::string* capture = object.getString("toolsFrom")) {
            // try_emplace inserts an empty list only the first time a capture is seen, and fresh
            // tells whether the capture still has to be read. The lambda returns a copy of the
            // cached list.
            auto [at, fresh] = captures.try_emplace(*capture);
            if (fresh) at->second = relayden::testing::toolsOfCapture(*capture);
            return at->second;
        }
        if (const JSONValue* tools = object.get("tools")) return OC::parseTools(tools, false);
        return fallback;
    };
    // Only the emission fixture folder is scanned, without recursion. The kind and tools are
    // chosen as the driver does: the case's own first, then the file's.
    for (const auto& entry : fs::directory_iterator(relayden::testing::fixturePath("tools/cases/emission"))) {
        if (entry.path().extension() != ".json") continue;
        std::string file = entry.path().filename().string();
        JSONValue fixture = relayden::testing::readJSONFixture("tools/cases/emission/" + file);
        auto fileTools = toolsOf(fixture, {});
        // An empty default kind is enough here because only emit and routingCalls cases contribute
        // calls.
        std::string fileKind = fixture.getString("kind") ? *fixture.getString("kind") : "";
        for (const auto& testCase : *fixture.getArray("cases")) {
            auto tools = toolsOf(testCase, fileTools);
            std::string kind = testCase.getString("kind") ? *testCase.getString("kind") : fileKind;
            std::string label = file + ": " + (testCase.getString("name") ? *testCase.getString("name") : "?");
            const JSONValue* expect = testCase.get("expect");
            // A case without expect contributes nothing.
            if (!expect) continue;
            if (kind == "emit") add(tools, *expect, label);
            // A routingCalls expectation is an object keyed by sample name. Each non-null value
            // becomes its own item, labelled with the sample name.
            if (kind == "routingCalls")
                for (const auto& [sample, want] : *expect->objectValue()) add(tools, want, label + " / " + sample);
        }
    }
    return out;
}

TEST(ToolCallEmission, ExpectedCallsSatisfyTheClientsSchemaByAnIndependentValidator) {
    JSONArray items = expectedCallsWithSchemas();
    // The floor of 50 items stops the test from passing when the scan finds few or no fixtures.
    ASSERT_GT(items.size(), 50u);
    // The report must be exactly one line that counts all items, so any complaint from the
    // validator shows up as a text mismatch.
    std::string output = relayden::testing::jsonSchemaValidatorReport(items);
    EXPECT_EQ(output, "checked " + std::to_string(items.size()) + "\n");
}

TEST(ToolCallEmission, ResponseSuffixAndIds) {
    // The suffix keeps only the id's letters and digits, at most the last 18 of them. Here the 40
    // digits after chatcmpl_ end in 6789abcdef01234567.
    EXPECT_EQ(OC::toolCallResponseSuffix("chatcmpl_0123456789abcdef0123456789abcdef01234567"), "6789abcdef01234567");
    // Ten letters is under the limit, so once the dashes are dropped all of them are kept.
    EXPECT_EQ(OC::toolCallResponseSuffix("a-b-c-d-e-f-g-h-i-j"), "abcdefghij");
    // An id with no letters or digits gives an empty suffix.
    EXPECT_EQ(OC::toolCallResponseSuffix("--"), "");
    // An id joins call_, the suffix of the response id, the agent tool name and the index with
    // underscores, so resp_1 becomes resp1. Item ids use fc_ and leave out the name.
    EXPECT_EQ(OC::toolCallID("resp_1", "read", 3), "call_resp1_read_3");
    EXPECT_EQ(OC::responseToolCallItemID("resp_1", 3), "fc_resp1_3");
    // sdkCanonical reads the agent tool name back out of such an id.
    EXPECT_EQ(OC::sdkCanonical(OC::toolCallID("chatcmpl-x", "grep", 12)), "grep");
    // The argument text is compact JSON with keys sorted at every level, and the slashes are not
    // escaped.
    EXPECT_EQ(OC::toolCallArgumentsText(object(R"({"z": 1, "path": "/a/b", "a": {"y": 2.5, "b": true}})")),
              R"({"a":{"b":true,"y":2.5},"path":"/a/b","z":1})");
}

// read_file, write_file and ask, each with required string properties, make up the client
// inventory for the emission tests below.
const std::vector<OpenAIToolSpec>& clientTools() {
    static const std::vector<OpenAIToolSpec> tools = {
        tool("read_file", R"({"type": "object", "properties": {"path": {"type": "string"}},
                                       "required": ["path"]})"),
        tool("write_file", R"({"type": "object", "properties": {"path": {"type": "string"},
                                        "content": {"type": "string"}}, "required": ["path", "content"]})"),
        tool("ask", R"({"type": "object", "properties": {"question": {"type": "string"}},
                                 "required": ["question"]})"),
    };
    return tools;
}

CursorToolCall call(std::string name, std::string_view arguments) { return {std::move(name), object(arguments)}; }

TEST(ToolCallEmission, ChatToolCallsCarryIdsAndAreRemembered) {
    std::vector<CursorToolCall> calls = {
        call("read", R"({"path": "a/b.txt"})"),
        call("todowrite", R"({"todos": []})"),
        call("read", R"({"path": "c.txt", "offset": 2})"),
    };
    SDKToolCallMemoryStore memory;
    auto emitted = OC::toOpenAIToolCalls(calls, clientTools(), "chatcmpl-ids-0001", std::nullopt, &memory);
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(show(emitted[0]),
              R"({"function":{"arguments":"{\"path\":\"a/b.txt\"}","name":"read_file"},"id":"call_chatcmplids0001_read_0","type":"function"})");
    EXPECT_EQ(*emitted[1].getString("id"), "call_chatcmplids0001_read_2") << "a call left out keeps its index";

    // The memory is keyed by the emitted id and keeps the agent's tool name and arguments, not the
    // client's.
    auto first = memory.lookup("call_chatcmplids0001_read_0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "read");
    EXPECT_EQ(first->arguments, object(R"({"path": "a/b.txt"})"));
    auto third = memory.lookup("call_chatcmplids0001_read_2");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->arguments, object(R"({"path": "c.txt", "offset": 2})")) << "the agent's own arguments";
    // The dropped call leaves no record under the id it would have had.
    EXPECT_FALSE(memory.lookup("call_chatcmplids0001_todowrite_1"));

    // Emitting the same call again gives the same id and an equal record.
    auto again = OC::toOpenAIToolCall(2, calls[2], clientTools(), "chatcmpl-ids-0001", std::nullopt, &memory);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, emitted[1]);
}

TEST(ToolCallEmission, CallsThatCannotSatisfyTheSchemaAreNeitherEmittedNorRemembered) {
    // write_file requires content; a write without any is not sent.
    auto missing = call("write", R"({"path": "a.txt"})");
    SDKToolCallMemoryStore memory;
    // write_file requires content, so the mapped call fails its schema. No call is returned, and
    // no record exists under its would-be id.
    EXPECT_FALSE(OC::toOpenAIToolCall(0, missing, clientTools(), "chatcmpl-emit-missing", std::nullopt, &memory));
    EXPECT_FALSE(memory.lookup("call_chatcmplemitmissing_write_0"));
}

TEST(ToolCallEmission, ASpentBudgetNeverDropsAValidCall) {
    // Other calls of the answer spent the request's budget: what is left vouches for every call.
    OC::SchemaEvaluationBudget budget(3);
    for (int i = 0; i < 5; ++i) budget.spend();
    ASSERT_TRUE(budget.exhausted());
    auto valid = call("write", R"({"path": "src/App.tsx", "content": "x"})");
    // A null memory pointer is accepted, and the call is still emitted.
    auto emitted = OC::toOpenAIToolCall(0, valid, clientTools(), "chatcmpl-emit-spent", std::nullopt, nullptr);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(*emitted->get("function")->getString("name"), "write_file");
}

TEST(ToolCallEmission, StreamedEditIsEmittedAsAWrite) {
    // target_file and stream_content become the client's path and content. The id and the memory
    // show that the call is handled as write, not edit.
    auto streamed = call("edit", R"({"target_file": "notes.md", "stream_content": "# Notes\n"})");
    SDKToolCallMemoryStore memory;
    auto emitted = OC::toOpenAIToolCall(0, streamed, clientTools(), "chatcmpl-emit-stream", std::nullopt, &memory);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(*emitted->getString("id"), "call_chatcmplemitstream_write_0");
    EXPECT_EQ(*emitted->get("function")->getString("name"), "write_file");
    EXPECT_EQ(*emitted->get("function")->getString("arguments"), R"({"content":"# Notes\n","path":"notes.md"})");
    auto remembered = memory.lookup("call_chatcmplemitstream_write_0");
    ASSERT_TRUE(remembered);
    // The record keeps the normalised agent call: stream_content is replaced by fileText, and
    // target_file stays next to the added path.
    EXPECT_EQ(remembered->name, "write");
    EXPECT_EQ(remembered->arguments,
              object(R"({"target_file": "notes.md", "path": "notes.md", "fileText": "# Notes\n"})"));
}

TEST(ToolCallEmission, WithoutClientToolsTheAgentsCallPassesThrough) {
    auto lints = call("readLints", R"({"paths": ["src/a.ts"]})");
    // Nothing to remember in: the call is still emitted.
    auto emitted = OC::toOpenAIToolCall(4, lints, {}, "chatcmpl-emit-bare", std::nullopt, nullptr);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(show(*emitted),
              R"({"function":{"arguments":"{\"paths\":[\"src/a.ts\"]}","name":"readLints"},"id":"call_chatcmplemitbare_readlints_4","type":"function"})");

    // Characters other than letters and digits are dropped from the name in the id, and
    // sdkCanonical then finds no agent tool name in it.
    auto custom = call("My-Custom.Tool", R"({"x": 1})");
    emitted = OC::toOpenAIToolCall(0, custom, {}, "chatcmpl-emit-bare", std::nullopt, nullptr);
    ASSERT_TRUE(emitted);
    EXPECT_EQ(*emitted->getString("id"), "call_chatcmplemitbare_mycustomtool_0");
    EXPECT_FALSE(OC::sdkCanonical(*emitted->getString("id")));
}

TEST(ToolCallEmission, ResponsesItems) {
    PreparedChatRequest prepared;
    prepared.tools = clientTools();
    prepared.toolContext = ToolCallContext{"/repo"};
    prepared.toolCallMemory = std::make_shared<SDKToolCallMemoryStore>();
    // The item has a call_id in the same form as chat ids, plus an fc_ id built from the response
    // id and the index. Emitting it records the call in the prepared request's memory.
    auto item = OC::responseToolCallItem(call("read", R"({"path": "a.txt"})"), prepared, "resp_emit_items_01", 1);
    ASSERT_TRUE(item);
    EXPECT_EQ(show(*item), R"({"arguments":"{\"path\":\"a.txt\"}","call_id":"call_respemititems01_read_1",)"
                           R"("id":"fc_respemititems01_1","name":"read_file","status":"completed","type":"function_call"})");
    EXPECT_TRUE(prepared.toolCallMemory->lookup("call_respemititems01_read_1"));
    // recordScreen has no client counterpart, so no item is produced.
    EXPECT_FALSE(OC::responseToolCallItem(call("recordScreen", "{}"), prepared, "resp_emit_items_01", 2));
}

}  // namespace
