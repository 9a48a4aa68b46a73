/*
 * Checks the helpers that turn a client's earlier tool calls into transcript lines, remember them
 * by call id alongside the agent's side from a memory store, read argument values as objects, and
 * build the memory for a finished agent output. Calls are given as JSON text parsed by calls(),
 * and the results are compared with literal lines and ResponseToolCallMemory values.
 */
#include <gtest/gtest.h>

#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "openai/ResponseToolCallMemory.h"
#include "openai/ToolCallTranscript.h"
#include "support/JSONReader.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

// Dereferences arrayValue directly, so the text must parse to a JSON array.
JSONArray calls(std::string_view text) { return *JSONReader::parse(text).arrayValue(); }

TEST(ToolCallTranscript, TranscriptLine) {
    struct Case {
        const char* role;
        const char* calls;
        std::vector<std::string> lines;
    };
    // For the assistant each call becomes one tool_call line, with unknown for a missing id or
    // name, arguments shown as given when they are a string and {} otherwise, and a call without a
    // function object skipped; other roles, and an empty list, get the raw compact JSON. The role
    // is uppercased, ß becoming SS, and everything is appended as one string with newlines.
    std::vector<Case> cases = {
        {"assistant", "[]", {"ASSISTANT TOOL_CALLS: []"}},
        {"assistant",
         R"([{"id":"call_1","type":"function","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}},
             {"type":"function","function":{"name":"read","arguments":{"path":"a"}}},
             {"id":"call_3","function":{"arguments":"not json"}},
             {"id":"call_4","type":"function"}])",
         {"ASSISTANT TOOL_CALLS:\ntool_call(id: call_1, name: bash, args: {\"command\":\"ls\"})\n"
          "tool_call(id: unknown, name: read, args: {})\ntool_call(id: call_3, name: unknown, args: not json)"}},
        {"user", R"([{"id":"x","function":"bash"},{"id":"y"}])",
         {R"(USER TOOL_CALLS: [{"id":"x","function":"bash"},{"id":"y"}])"}},
        {"straße", R"([{"id":"a/b","function":{"name":"n","arguments":"{}"}}])",
         {"STRASSE TOOL_CALLS:\ntool_call(id: a/b, name: n, args: {})"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        appendToolCallTranscript(lines, c.role, calls(c.calls));
        EXPECT_EQ(lines, c.lines) << c.calls;
    }
}

TEST(ToolCallTranscript, RememberedCalls) {
    SDKToolCallMemoryStore memory;
    // The store already holds the agent's side for this id, so the remembered entry pairs the
    // client's bash call with that shell call.
    memory.remember("call_known_shell_0", "shell", JSONObject{{"command", "ls -la"}});
    RememberedToolCalls remembered;
    // Calls without an id or without a name are skipped, leaving four; arguments are kept only
    // from a string holding a JSON object, so both the object and the array string end as empty.
    rememberToolCalls(calls(R"([
        {"id":"call_known_shell_0","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}},
        {"id":"call_obj","function":{"name":"read","arguments":{"path":"a"}}},
        {"id":"call_bad","function":{"name":"read","arguments":"[1,2]"}},
        {"function":{"name":"no_id","arguments":"{}"}},
        {"id":"call_noname","function":{"arguments":"{}"}},
        {"id":"call_dup","function":{"name":"first","arguments":"{}"}}
    ])"),
                      remembered, &memory);
    // Without a memory only the client's side is remembered.
    rememberToolCalls(calls(R"([{"id":"call_dup","function":{"name":"second","arguments":"{\"a\":1}"}}])"), remembered,
                      nullptr);

    // The later call with the same id replaced the earlier one, so call_dup ends as second with
    // a:1.
    ASSERT_EQ(remembered.size(), 4u);
    EXPECT_EQ(remembered["call_known_shell_0"],
              (ResponseToolCallMemory{"bash", JSONObject{{"command", "ls"}}, "shell", JSONObject{{"command", "ls -la"}}}));
    EXPECT_EQ(remembered["call_obj"], (ResponseToolCallMemory{"read", {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(remembered["call_bad"], (ResponseToolCallMemory{"read", {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(remembered["call_dup"], (ResponseToolCallMemory{"second", JSONObject{{"a", 1}}, std::nullopt, std::nullopt}));
}

TEST(ToolCallTranscript, JSONArguments) {
    auto read = [](const char* text) {
        // Scalar top levels are allowed so that strings, null and numbers can reach jsonArguments.
        JSONValue v = JSONReader::parse(text, {.allowScalarTopLevel = true});
        return jsonArguments(&v);
    };
    // Only an object, or a string whose parse is an object, yields members; a null pointer,
    // arrays, other strings, null and numbers all give an empty object.
    EXPECT_EQ(jsonArguments(nullptr), JSONObject{});
    EXPECT_EQ(read(R"({"a":1})"), (JSONObject{{"a", 1}}));
    EXPECT_EQ(read(R"("{\"b\":[true]}")"), (JSONObject{{"b", JSONArray{true}}}));
    EXPECT_EQ(read(R"("[1]")"), JSONObject{});
    EXPECT_EQ(read(R"("nope")"), JSONObject{});
    EXPECT_EQ(read("[1]"), JSONObject{});
    EXPECT_EQ(read("null"), JSONObject{});
    EXPECT_EQ(read("3"), JSONObject{});
}

}  // namespace

namespace {

TEST(ToolCallTranscript, MemoryOfAFinishedOutput) {
    PreparedChatRequest prepared;
    prepared.tools = {OpenAIToolSpec{"bash", std::nullopt,
                                     JSONReader::parse(R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})")}};
    // A shared store lets the test check that building the memory also records the agent's calls
    // there.
    prepared.toolCallMemory = std::make_shared<SDKToolCallMemoryStore>();
    CursorSDKOutput output;
    output.toolCalls = {CursorToolCall{"shell", JSONObject{{"command", "ls"}}},
                        CursorToolCall{"todowrite", JSONObject{{"todos", JSONArray{}}}},
                        CursorToolCall{"delete", JSONObject{{"path", "old.txt"}}}};
    // Ids are call_, the last eighteen characters of the response id, the agent's tool name and
    // the call's position.
    auto memory = responseToolCallMemory("resp_0123456789abcdef0123456789ABCDEF", prepared, output);

    // The second call maps to no client tool: left out, its position still used.
    ASSERT_EQ(memory.size(), 2u);
    // The agent's shell call maps to the client's bash tool with the same command.
    const auto& shell = memory.at("call_ef0123456789ABCDEF_shell_0");
    EXPECT_EQ(shell, (ResponseToolCallMemory{"bash", JSONObject{{"command", "ls"}}, "shell", JSONObject{{"command", "ls"}}}));
    const auto& removal = memory.at("call_ef0123456789ABCDEF_delete_2");
    EXPECT_EQ(removal.name, "bash");
    EXPECT_EQ(removal.sdkName, "delete");
    EXPECT_EQ(removal.sdkArguments, (JSONObject{{"path", "old.txt"}}));
    // The store keeps the agent's own name under the same id.
    auto remembered = prepared.toolCallMemory->lookup("call_ef0123456789ABCDEF_delete_2");
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->name, "delete");

    // Without client tools every call is kept under the agent's own name and arguments.
    prepared.tools.clear();
    // The short response id loses its - and _ and is used whole in the ids.
    auto bare = responseToolCallMemory("resp-x_y", prepared, output);
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare.at("call_respxy_todowrite_1"),
              (ResponseToolCallMemory{"todowrite", JSONObject{{"todos", JSONArray{}}}, "todowrite",
                                      JSONObject{{"todos", JSONArray{}}}}));
}

}  // namespace
