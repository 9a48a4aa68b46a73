/*
 * Tests the text hints that are returned when an agent tool call cannot be sent or the client
 * rejects it. They cover toolCallRetryHint on a normalised call, and the required-argument
 * summaries, property summaries and type labels it quotes. They also cover the error-phrase
 * detector isClientToolArgumentError, and toolResultRepairHint, which combines a remembered call,
 * the client's error text and the client tools. Tool inventories come from inline schemas or from
 * recorded requests read with toolsOfCapture. Most expected strings are compared in full, so any
 * change of wording in the hint builders shows up here.
 */
#include <gtest/gtest.h>

#include "model/RememberedToolCalls.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/ToolHints.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden {
namespace {

using namespace OpenAICompatibility;
using testing::toolsOfCapture;
using testing::object;
using testing::tool;

// The normalised-arguments part of a satisfied retry hint.
std::string argumentsPart(const std::string& hint) {
    // Takes the text between the retry phrase and the last required-arguments marker. It is used
    // only on hints that contain both, such as one that yields {"command":"ls"}.
    const std::string open = "retry with normalized arguments ";
    const std::string close = ". Required client arguments: ";
    auto from = hint.find(open) + open.size();
    return hint.substr(from, hint.rfind(close) - from);
}

TEST(ToolHints, RetryHintWithoutFittingTools) {
    // With no tools, the hint still names the agent tool after normalisation.
    EXPECT_EQ(toolCallRetryHint(CursorToolCall{"read_file", {}}, {}, std::nullopt),
              "No client tool inventory was available for SDK read_file.");
    // The call is normalised first: an edit streaming a whole file is a write.
    EXPECT_EQ(toolCallRetryHint(CursorToolCall{"edit", object(R"({"path": "a", "streamContent": "x"})")}, {},
                                std::nullopt),
              "No client tool inventory was available for SDK write.");
    std::vector<OpenAIToolSpec> tools = {tool("bash", R"({"type": "object", "properties": {"command": {}}})"),
                                         tool("ask", R"({"type": "object", "properties": {"q": {}}})")};
    // The available client tools are listed in inventory order, not sorted.
    EXPECT_EQ(toolCallRetryHint(CursorToolCall{"todowrite", object(R"({"todos": []})")}, tools, std::nullopt),
              "SDK todowrite did not match any client tool. Available client tools: bash, ask.");
}

TEST(ToolHints, RetryHintForms) {
    auto pi = toolsOfCapture("pi.jsonl");
    // When a client tool fits and the arguments pass its schema, the hint gives the mapped name,
    // the arguments and the required name:type pairs.
    EXPECT_EQ(toolCallRetryHint(CursorToolCall{"shell", object(R"({"command": "ls"})")}, pi, std::nullopt),
              "SDK shell maps to client bash; retry with normalized arguments {\"command\":\"ls\"}. "
              "Required client arguments: command:string.");
    // A numeric path fails path:string. The hint then quotes the arguments and the required
    // arguments, and lists every schema property in schema order.
    EXPECT_EQ(toolCallRetryHint(CursorToolCall{"read", object(R"({"path": 12})")}, pi, std::nullopt),
              "SDK read mapped to client read, but normalized arguments do not satisfy the client JSON schema. "
              "Normalized arguments: {\"path\":12}. Required client arguments: path:string. "
              "Client schema properties: path:string, offset:number, limit:number.");

    // Keys sorted, "/" bare.
    std::vector<OpenAIToolSpec> run = {tool("run", R"({"type": "object", "properties": {
        "workdir": {"type": "string"}, "command": {"type": "string"}}, "required": ["command"]})")};
    // workingDirectory is mapped to the client's workdir, and the keys come out sorted.
    std::string hint = toolCallRetryHint(
        CursorToolCall{"shell", object(R"({"workingDirectory": "/w/x", "command": "ls"})")}, run, std::nullopt);
    EXPECT_EQ(argumentsPart(hint), "{\"command\":\"ls\",\"workdir\":\"/w/x\"}") << hint;
}

TEST(ToolHints, RetryArgumentsCutAfter700Characters) {
    // The test relies on the ai-sdk capture offering exactly one tool.
    std::vector<OpenAIToolSpec> bash = toolsOfCapture("ai-sdk.jsonl");
    ASSERT_EQ(bash.size(), 1u);
    // {"command":"…"} is 14 characters around the command.
    auto hintFor = [&](std::size_t length) {
        JSONObject arguments;
        arguments.set("command", std::string(length, 'x'));
        return argumentsPart(toolCallRetryHint(CursorToolCall{"shell", arguments}, bash, std::nullopt));
    };
    // 686 x plus the 14 surrounding characters make exactly 700, which is kept whole.
    std::string whole = hintFor(686);
    EXPECT_EQ(whole, "{\"command\":\"" + std::string(686, 'x') + "\"}");
    // 701 characters: the first 700 and three dots.
    EXPECT_EQ(hintFor(687), "{\"command\":\"" + std::string(687, 'x') + "\"...");
    // Characters are user-perceived: "e" + combining acute counts once.
    JSONObject accents;
    std::string text;
    // Each accented letter is three bytes and two code points but one grapheme. The total stays at
    // 700 graphemes and nothing is cut, where a count by byte or by code point would have cut.
    for (int i = 0; i < 686; ++i) text += "e\xCC\x81";
    accents.set("command", text);
    std::string accented = argumentsPart(toolCallRetryHint(CursorToolCall{"shell", accents}, bash, std::nullopt));
    EXPECT_EQ(text::graphemeCount(accented), 700u);
    EXPECT_FALSE(text::endsWith(accented, "..."));
}

TEST(ToolHints, RequiredArgumentSummaries) {
    // Each case gives a schema, its required summary with entries sorted by path, and its property
    // summary in schema order. Nested required fields are joined with a dot for objects and [] for
    // array items. Only string enum members are kept. A required name that is not a property is
    // matched regardless of case and separators (LEVEL to level, file_path to filePath); otherwise
    // it shows as unknown. A const is appended as =value.
    struct Case {
        const char* schema;
        const char* required;
        const char* properties;
    } cases[] = {
        {R"({"type": "object", "properties": {"path": {"type": "string"}, "content": {"type": "string"}},
             "required": ["path", "content"]})",
         "content:string, path:string", "path:string, content:string"},
        {R"({"type": "object", "properties": {"path": {"type": "string"}, "edits": {"type": "array", "items": {
             "type": "object", "properties": {"oldText": {"type": "string"}, "newText": {"type": "string"}},
             "required": ["oldText", "newText"]}}}, "required": ["path", "edits"]})",
         "edits[].newText:string, edits[].oldText:string, path:string", "path:string, edits:array"},
        {R"({"type": "object", "properties": {"opts": {"type": "object", "properties": {
             "mode": {"enum": ["a", "b", 3]}, "level": {"type": ["integer", "null"]}}, "required": ["mode", "LEVEL"]}},
             "required": ["opts"]})",
         "opts.level:integer|null, opts.mode:enum(a|b)", "opts:object"},
        {R"({"type": "object", "properties": {"filePath": {"type": "string"}}, "required": ["file_path"]})",
         "filePath:string", "filePath:string"},
        {R"({"type": "object", "properties": {"a": {}}, "required": ["ghost"]})", "ghost:unknown", "a:any"},
        {R"({"type": "object", "properties": {"kind": {"type": "string", "const": "x"}}})", "none", "kind:string=x"},
        {R"({"type": "object"})", "none", "none"},
    };
    for (const auto& c : cases) {
        OpenAIToolSpec spec = tool("t", c.schema);
        EXPECT_EQ(toolRequiredArgumentSummary(spec), c.required) << c.schema;
        EXPECT_EQ(toolSchemaPropertySummary(spec), c.properties) << c.schema;
    }
    // A tool without parameters has no required arguments.
    EXPECT_EQ(toolRequiredArgumentSummary(OpenAIToolSpec{"t", std::nullopt, std::nullopt}), "none");
}

TEST(ToolHints, TypeLabels) {
    // A null schema and a schema that is not an object are both labelled unknown.
    EXPECT_EQ(schemaTypeLabel(nullptr), "unknown");
    JSONValue text("string");
    EXPECT_EQ(schemaTypeLabel(&text), "unknown");
    // An explicit type wins over enum, and enum alone lists its values. An empty schema is any,
    // and const is appended only when there is a type.
    struct Case {
        const char* schema;
        const char* label;
    } cases[] = {
        {R"({"enum": ["a", "b"]})", "enum(a|b)"},
        {R"({"enum": [1, 2], "type": "integer"})", "integer"},
        {R"({"type": ["string", "null"]})", "string|null"},
        {R"({})", "any"},
        {R"({"type": "string", "const": "fixed"})", "string=fixed"},
        {R"({"const": 1})", "any"},
    };
    for (const auto& c : cases) {
        JSONValue schema = JSONReader::parse(c.schema);
        EXPECT_EQ(schemaTypeLabel(&schema), c.label) << c.schema;
    }
    // On a null schema, the path itself is still reported, as unknown.
    EXPECT_EQ(requiredArgumentSummary("p", nullptr), std::vector<std::string>{"p:unknown"});
}

// Repeated required names walk a subtree again at every level; a small schema
// must not turn into an unbounded summary.
TEST(ToolHints, RepeatedRequiredNamesStayBounded) {
    // At each of 40 levels, a is required twice and A once, which also matches a. Following every
    // name would walk each subtree three times per level, 3^40 walks in all, so the summary must
    // end in ... and stay under 64 KiB.
    std::string schema = R"({"type": "string"})";
    for (int i = 0; i < 40; ++i)
        schema = R"({"type": "object", "properties": {"a": )" + schema + R"(}, "required": ["a", "a", "A"]})";
    JSONValue value = JSONReader::parse(schema);
    std::vector<std::string> entries = requiredArgumentSummary("root", &value);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "...");
    std::size_t total = 0;
    for (const auto& e : entries) total += e.size() + 2;
    EXPECT_LT(total, 64u * 1024);
    // The first entry is the full path of 40 steps, so the deepest string leaf is reached before
    // the cap applies.
    EXPECT_EQ(entries.front(), "root" + [] {
        std::string path;
        for (int i = 0; i < 40; ++i) path += ".a";
        return path;
    }() + ":string");
}

TEST(ToolHints, ArgumentErrorPhrases) {
    // These phrases are matched regardless of case and cover schema or argument errors, missing
    // required keys and markers such as tool_use_error.
    for (const char* text : {"SchemaError at /path", "Invalid Arguments", "invalid tool call", "Missing key: path",
                             "error: MISSING REQUIRED parameter", "value satisfies the expected schema? no",
                             "<tool_use_error>", "NoSuchTool: foo"})
        EXPECT_TRUE(isClientToolArgumentError(text)) << text;
    // Plain failures, such as a non-zero exit, a missing file or an invalid path, do not count as
    // argument errors.
    for (const char* text : {"", "command failed with exit code 1", "missing file", "invalid path"})
        EXPECT_FALSE(isClientToolArgumentError(text)) << text;
}

TEST(ToolHints, RepairHintIsOneLine) {
    auto opencode = toolsOfCapture("opencode.jsonl");
    // The remembered call, keyed by its id, supplies the agent name and the arguments, which the
    // repair hint maps again against the opencode tools.
    RememberedToolCalls remembered{{"call_hintrepair_edit_0",
                                    ResponseToolCallMemory{"edit", object(R"({"filePath": "/w/a.ts"})"), {}, {}}}};
    // The error text contains argument-error phrases, so a hint is produced.
    auto hint = toolResultRepairHint("call_hintrepair_edit_0", "edit",
                                     "Invalid arguments: missing required oldString; tool_use_error", remembered,
                                     opencode, ToolCallContext{"/w"}, nullptr);
    ASSERT_TRUE(hint.has_value());
    EXPECT_TRUE(text::startsWith(*hint, "LOCAL TOOL ERROR REPAIR: The client rejected the previous local tool "
                                        "arguments. SDK edit mapped to client edit, "));
    EXPECT_TRUE(text::endsWith(*hint, ". Do not repeat the rejected arguments; retry once with the normalized client "
                                      "argument shape above, or choose another SDK route from the routing map."));
    // The hint must be a single line, and its prefix must appear only at the start.
    EXPECT_EQ(hint->find('\n'), std::string::npos);
    EXPECT_EQ(hint->find("LOCAL TOOL ERROR REPAIR:", 1), std::string::npos);
    // A result text without any argument-error phrase gives no hint.
    EXPECT_FALSE(
        toolResultRepairHint("call_hintrepair_edit_0", "edit", "ok", remembered, opencode, std::nullopt, nullptr));
}

}  // namespace
}  // namespace relayden
