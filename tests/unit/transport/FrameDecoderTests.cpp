// The agent service's frames as text deltas and agent tool calls.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "testlib/TestSupport.h"
#include "transport/ConnectProto.h"
#include "transport/CursorSDKFrameDecoder.h"
#include "transport/CursorSDKToolSpec.h"
#include "transport/Proto.h"
#include "unit/transport/HexBytes.h"

namespace relayden {
namespace {

using testing::object;

using testing::hexBytes;

// Short names for the field encoders, so the nested payloads below read like their message
// structure.
std::string text(std::int64_t number, std::string_view value) { return Proto::stringField(number, value); }
std::string varint(std::int64_t number, std::int64_t value) { return Proto::varintField(number, value); }
std::string nested(std::int64_t number, std::string_view body) { return Proto::messageField(number, body); }

// Text deltas and tool-call updates travel as field 1 of a frame, messages of the exec server as
// field 2.
std::string interactionUpdate(std::string update) { return nested(1, update); }
std::string execServerMessage(std::string body) { return nested(2, body); }
// A text delta sits three levels down: interaction update, its field 1, and the text as that
// message's field 1.
std::string textDelta(std::string_view delta) { return interactionUpdate(nested(1, text(1, delta))); }
// An interaction tool-call update (field 2, 3 or 7) holding one tool field with its arguments
// and, once the tool has run, a result.
std::string toolCallUpdate(std::int64_t update, std::int64_t tool, std::string args, bool withResult = false) {
    // The tool's arguments are its field 1; a result, when asked for, is field 2 with a fixed
    // text, which the completed-edit cases use to tell a call with a result from one without.
    std::string toolBody = nested(1, args) + (withResult ? nested(2, text(1, "done")) : "");
    return interactionUpdate(nested(update, nested(2, nested(tool, toolBody))));
}
// Exec tools carry their arguments directly under the tool field, without the update and field 2
// wrapping of interaction calls.
std::string execTool(std::int64_t tool, std::string args) { return execServerMessage(nested(tool, args)); }

CursorToolCall call(std::string name, std::string_view argumentsJSON) { return {std::move(name), object(argumentsJSON)}; }

// Builds the events push must return for a frame holding exactly these calls and no text.
std::vector<CursorSDKStreamEvent> toolCallEvents(std::vector<CursorToolCall> calls) {
    std::vector<CursorSDKStreamEvent> events;
    for (auto& c : calls) events.push_back(CursorSDKStreamEvent::toolCall(std::move(c)));
    return events;
}

TEST(FrameDecoderTest, AccumulatesTextDeltas) {
    CursorSDKFrameDecoder decoder;
    // These bytes are what textDelta("Hi") builds, so the helper's nesting is pinned against a
    // literal frame.
    std::string hi = hexBytes("0a 06 0a 04 0a 02 48 69");
    EXPECT_EQ(decoder.push(hi), std::vector{CursorSDKStreamEvent::text("Hi")});
    EXPECT_EQ(decoder.text, "Hi");
    decoder.push(hi);
    EXPECT_EQ(decoder.text, "HiHi");
    // An empty delta still produces an event, while text that is not valid UTF-8 yields none and
    // leaves the accumulated text untouched.
    EXPECT_EQ(decoder.push(textDelta("")), std::vector{CursorSDKStreamEvent::text("")}) << "an empty delta is emitted";
    EXPECT_EQ(decoder.push(textDelta("\xff")), std::vector<CursorSDKStreamEvent>{}) << "not UTF-8";
    EXPECT_EQ(decoder.text, "HiHi");
    EXPECT_TRUE(decoder.toolCalls.empty());
}

TEST(FrameDecoderTest, DecodesToolCalls) {
    const std::string editArgs = text(1, "src/a.c") + text(6, "int main;");
    // Shared by the exec cases: as an exec read these arguments lose the call id in field 2 and
    // keep field 4 as the offset, and behind field 10 they produce nothing.
    const std::string readExecArgs = text(1, "/r") + text(2, "call-1") + varint(4, 10);
    struct Case {
        const char* name;
        std::string payload;
        std::vector<CursorToolCall> calls;
    };
    // Interaction tool 12 becomes a write only with stream content (field 6); under update field 3
    // a result makes the call be dropped, under field 7 it changes nothing. Exec messages skip
    // tool fields that cannot be emitted, stop at the first that can, and yield no call once field
    // 10 is present, whatever its wire type. For interaction calls the first known tool field
    // decides even when it cannot be emitted, so the later shell "ls" is never seen.
    const Case cases[] = {
        {"edit with stream content becomes write", toolCallUpdate(2, 12, editArgs),
         {call("write", R"({"path":"src/a.c","fileText":"int main;"})")}},
        {"edit without content", toolCallUpdate(2, 12, text(1, "src/a.c")), {}},
        {"completed edit with its result dropped", toolCallUpdate(3, 12, editArgs, true), {}},
        {"completed edit without a result", toolCallUpdate(3, 12, editArgs),
         {call("write", R"({"path":"src/a.c","fileText":"int main;"})")}},
        {"a result does not matter before completion", toolCallUpdate(7, 12, editArgs, true),
         {call("write", R"({"path":"src/a.c","fileText":"int main;"})")}},
        {"blank shell command", toolCallUpdate(2, 1, text(1, "  \n")), {}},
        {"shell", toolCallUpdate(2, 1, text(1, "ls -la")), {call("shell", R"({"command":"ls -la"})")}},
        {"interaction calls keep their call id", toolCallUpdate(2, 1, text(1, "ls") + text(4, "c1") + varint(3, 5)),
         {call("shell", R"({"command":"ls","timeout":5,"toolCallId":"c1"})")}},
        {"interaction read", toolCallUpdate(2, 8, text(1, "/r") + varint(2, 10) + varint(3, 20) + varint(5, 1)),
         {call("read", R"({"path":"/r","offset":10,"limit":20,"includeLineNumbers":true})")}},
        {"exec read drops the call id", execTool(7, readExecArgs), {call("read", R"({"path":"/r","offset":10})")}},
        {"exec request-context request", execServerMessage(nested(7, readExecArgs) + varint(10, 0)), {}},
        {"request-context field of any wire type", execServerMessage(text(10, "") + nested(2, text(1, "ls"))), {}},
        {"exec write", execTool(3, text(1, "f.txt") + text(2, "") + varint(4, 0)),
         {call("write", R"({"path":"f.txt","fileText":"","returnFileContentAfterWrite":false})")}},
        {"exec shell in field 14", execTool(14, text(1, "pwd")), {call("shell", R"({"command":"pwd"})")}},
        {"first emittable exec field wins",
         execServerMessage(nested(2, text(1, " ")) + nested(4, text(1, "gone")) + nested(2, text(1, "ls"))),
         {call("delete", R"({"path":"gone"})")}},
        {"the first known tool field decides",
         interactionUpdate(nested(2, nested(2, nested(99, "") + nested(1, nested(1, text(1, " "))) +
                                                     nested(1, nested(1, text(1, "ls")))))),
         {}},
        {"tool-call update without a tool call", interactionUpdate(nested(2, text(1, "x"))), {}},
        {"grep", toolCallUpdate(2, 5, text(1, "TODO") + varint(8, 1) + varint(5, -2) + varint(16, 3) + varint(15, 9)),
         {call("grep", R"({"pattern":"TODO","caseInsensitive":true,"contextBefore":-2,"offset":3})")}},
        {"ls always", toolCallUpdate(2, 13, text(2, "node_modules") + text(2, "\xff") + text(2, ".git")),
         {call("ls", R"({"ignore":["node_modules",".git"]})")}},
        {"readLints", toolCallUpdate(2, 14, text(1, " ") + text(1, "a.ts")), {call("readLints", R"({"paths":[" ","a.ts"]})")}},
        {"readLints without a path", toolCallUpdate(2, 14, text(1, " ")), {}},
        {"semSearch", toolCallUpdate(2, 16, text(1, "auth") + text(2, "src")),
         {call("semSearch", R"({"query":"auth","targetDirectories":["src"]})")}},
        {"unknown interaction field", toolCallUpdate(2, 6, text(1, "x")), {}},
        {"delete needs a path", toolCallUpdate(2, 3, text(2, "id")), {}},
    };
    // A fresh decoder per case: push returns this frame's events, and toolCalls must hold the same
    // calls since nothing was pushed before.
    for (const auto& c : cases) {
        CursorSDKFrameDecoder decoder;
        EXPECT_EQ(decoder.push(c.payload), toolCallEvents(c.calls)) << c.name;
        EXPECT_EQ(decoder.toolCalls, c.calls) << c.name;
    }
}

TEST(FrameDecoderTest, KeepsTheOrderOfTextAndCallsInAFrame) {
    // Top-level field 3 is not a known message and field 1 as a varint is not an update, so both
    // are skipped without ending the frame, and the rest keeps its order.
    std::string payload = textDelta("a") + toolCallUpdate(2, 1, text(1, "ls")) + execTool(2, text(1, "pwd")) +
                          nested(3, "ignored") + varint(1, 5) + textDelta("b");
    CursorSDKFrameDecoder decoder;
    std::vector<CursorSDKStreamEvent> expected = {
        CursorSDKStreamEvent::text("a"), CursorSDKStreamEvent::toolCall(call("shell", R"({"command":"ls"})")),
        CursorSDKStreamEvent::toolCall(call("shell", R"({"command":"pwd"})")), CursorSDKStreamEvent::text("b")};
    EXPECT_EQ(decoder.push(payload), expected);
    // output gathers the decoder's text and calls together with the two given strings.
    EXPECT_EQ(decoder.output("agent", "run"),
              (CursorSDKOutput{"ab", {call("shell", R"({"command":"ls"})"), call("shell", R"({"command":"pwd"})")},
                               "agent", "run"}));
}

// A call whose arguments the frame's budget cannot pay for spends it: no later call of the
// frame is decoded, however small; its text still is, and the next frame has a budget of its own.
TEST(FrameDecoderTest, AFrameWhoseBudgetIsSpentDecodesNoFurtherCalls) {
    std::string ignoreList;
    // At least one value more than the per-frame limit, so this call alone overruns the budget.
    for (std::size_t i = 0; i <= CursorSDKFrameDecoder::kMaxToolCallValuesPerFrame; ++i) ignoreList += text(2, "x");
    std::string small = execTool(2, text(1, "pwd"));
    CursorSDKFrameDecoder decoder;
    // The spent budget silences both small shell calls of this frame, yet the text between them is
    // still emitted.
    EXPECT_EQ(decoder.push(execTool(8, text(1, "/") + ignoreList) + small + textDelta("still read") + small),
              std::vector{CursorSDKStreamEvent::text("still read")});
    // A new push starts with a fresh budget, so the same small call decodes again.
    EXPECT_EQ(decoder.push(small), toolCallEvents({call("shell", R"({"command":"pwd"})")}));
}

// Values as the published well-known types encode them.
std::string nullValue() { return varint(1, 0); }
std::string numberValue(double d) {
    // The double's bits go out least significant byte first after the key, as fixed64 fields are
    // laid out.
    auto bits = std::bit_cast<std::uint64_t>(d);
    std::string out = hexBytes("11");  // field 2, fixed64
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
}
// A map entry: key as field 1, value message as field 2.
std::string entry(std::string_view key, std::string_view valueBytes) { return text(1, key) + nested(2, valueBytes); }
// Struct fields are repeated entries in field 1, the struct itself the Value's field 5.
std::string structValue(std::vector<std::string> entries) {
    std::string fields;
    for (auto& e : entries) fields += nested(1, e);
    return nested(5, fields);
}
// A list holds each Value as field 1, wrapped as the Value's field 6.
std::string listValue(std::vector<std::string> values) {
    std::string list;
    for (auto& v : values) list += nested(1, v);
    return nested(6, list);
}
// An MCP call whose "args" map (field 2) holds the given entries.
std::string mcpCall(std::vector<std::string> argEntries) {
    // The MCP tool's name goes in field 5 and each argument entry in field 2 of interaction tool
    // 15.
    std::string args = text(5, "search");
    for (auto& e : argEntries) args += nested(2, e);
    return toolCallUpdate(2, 15, args);
}

TEST(FrameDecoderTest, DecodesMCPArgumentValues) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* json;
    };
    // A null marker beats any other kind in the same Value, and non-finite numbers become null
    // since JSON has no such numbers. A number field of the wrong wire type is skipped and the
    // next kind is used; any nonzero bool varint reads true. In a list an empty Value is dropped
    // rather than kept as null, duplicate keys keep the last value, and when no entry decodes the
    // args key is left out.
    const Case cases[] = {
        {"null", {entry("a", nullValue())}, R"({"toolName":"search","args":{"a":null}})"},
        {"null wins over other fields", {entry("a", text(3, "s") + nullValue())}, R"({"toolName":"search","args":{"a":null}})"},
        {"number", {entry("n", numberValue(2.5))}, R"({"toolName":"search","args":{"n":2.5}})"},
        {"infinity", {entry("n", numberValue(INFINITY))}, R"({"toolName":"search","args":{"n":null}})"},
        {"NaN", {entry("n", numberValue(NAN))}, R"({"toolName":"search","args":{"n":null}})"},
        {"a number field of another wire type goes on", {entry("n", varint(2, 1) + text(3, "s"))},
         R"({"toolName":"search","args":{"n":"s"}})"},
        {"string", {entry("s", text(3, "hi"))}, R"({"toolName":"search","args":{"s":"hi"}})"},
        {"bool", {entry("b", varint(4, 2)), entry("f", varint(4, 0))}, R"({"toolName":"search","args":{"b":true,"f":false}})"},
        {"empty struct", {entry("o", structValue({}))}, R"({"toolName":"search","args":{"o":{}}})"},
        {"struct keeps nested nulls", {entry("o", structValue({entry("x", nullValue()), entry("y", text(3, "v"))}))},
         R"({"toolName":"search","args":{"o":{"x":null,"y":"v"}}})"},
        {"list", {entry("l", listValue({text(3, "a"), nullValue(), "", numberValue(1)}))},
         R"({"toolName":"search","args":{"l":["a",null,1]}})"},
        {"later key wins", {entry("k", text(3, "first")), entry("k", text(3, "second"))},
         R"({"toolName":"search","args":{"k":"second"}})"},
        {"entries without key or value skipped", {nested(2, text(3, "no key")), text(1, "no value"), entry("u", "")}, R"({"toolName":"search"})"},
        {"no decodable entries leave args out", {entry("x", varint(9, 1))}, R"({"toolName":"search"})"},
    };
    for (const auto& c : cases) {
        CursorSDKFrameDecoder decoder;
        decoder.push(mcpCall(c.args));
        ASSERT_EQ(decoder.toolCalls.size(), 1u) << c.name;
        // The failure message dumps the decoded arguments to show which value differed.
        EXPECT_EQ(decoder.toolCalls[0], call("mcp", c.json)) << c.name << ": " << JSONValue(decoder.toolCalls[0].arguments).dump();
    }
}

TEST(FrameDecoderTest, DeeplyNestedValuesStopAtAFixedDepth) {
    std::string deep = text(3, "bottom");
    // 5000 nested lists, far beyond the depth the assertions below allow.
    for (int i = 0; i < 5000; ++i) deep = listValue({deep});
    CursorSDKFrameDecoder decoder;
    // The flat entry after the deep one checks that reaching the limit cuts only the too-deep
    // value, not the rest of the arguments.
    decoder.push(mcpCall({entry("deep", deep), entry("flat", text(3, "kept"))}));
    ASSERT_EQ(decoder.toolCalls.size(), 1u);
    const JSONObject& args = *decoder.toolCalls[0].arguments.find("args")->objectValue();
    EXPECT_EQ(*args.find("flat"), JSONValue("kept"));
    // The innermost lists beyond the depth limit read as no value, so the chain ends in an empty list.
    const JSONValue* level = args.find("deep");
    int depth = 0;
    // Follow the first element down until something is not a non-empty list, counting levels.
    while (level && level->arrayValue() && !level->arrayValue()->empty()) {
        level = &level->arrayValue()->front();
        ++depth;
    }
    EXPECT_LT(depth, 100);
    EXPECT_TRUE(level->arrayValue() && level->arrayValue()->empty());
}

TEST(FrameDecoderTest, DecodesAWholeBody) {
    std::string first = textDelta("Hel");
    std::string second = textDelta("lo") + toolCallUpdate(2, 1, text(1, "ls"));
    // The three trailing zero bytes are fewer than an envelope header and are ignored, so decoding
    // the whole body must match pushing the two payloads one by one.
    std::string body = ConnectProto::frame(first) + ConnectProto::frame(second) + hexBytes("00 00 00");
    CursorSDKFrameDecoder pushed;
    pushed.push(first);
    pushed.push(second);
    EXPECT_EQ(CursorSDKFrameDecoder::decode(body), pushed);
    EXPECT_EQ(pushed.text, "Hello");

    CursorSDKFrameDecoder fresh;
    // An untouched decoder still yields an output, with empty text and no calls.
    EXPECT_EQ(fresh.output("a", "r"), (CursorSDKOutput{"", {}, "a", "r"}));
}

TEST(CursorSDKToolSpecTest, TurnsEditsWithWholeFileTextIntoWrites) {
    struct Case {
        const char* name;
        CursorToolCall given;
        CursorToolCall expected;
    };
    // An edit turns into a write only with a non-blank path and text content: streamContent is
    // preferred to stream_content unless it is not text, the path keeps its spaces, other keys are
    // dropped, and the tool name is matched in any letter case. Any other call comes back
    // unchanged.
    const Case cases[] = {
        {"stream content", call("edit", R"({"path":" a ","streamContent":"x","extra":1})"),
         call("write", R"({"path":" a ","fileText":"x"})")},
        {"snake-case content", call("Edit", R"({"path":"a","stream_content":""})"),
         call("write", R"({"path":"a","fileText":""})")},
        {"camel case first", call("edit", R"({"path":"a","streamContent":"c","stream_content":"s"})"),
         call("write", R"({"path":"a","fileText":"c"})")},
        {"non-text stream content falls back", call("edit", R"({"path":"a","streamContent":1,"stream_content":"s"})"),
         call("write", R"({"path":"a","fileText":"s"})")},
        {"blank path", call("edit", R"({"path":"  ","streamContent":"x"})"),
         call("edit", R"({"path":"  ","streamContent":"x"})")},
        {"no content", call("edit", R"({"path":"a","oldText":"x"})"), call("edit", R"({"path":"a","oldText":"x"})")},
        {"other tools unchanged", call("write", R"({"path":"a","streamContent":"x"})"),
         call("write", R"({"path":"a","streamContent":"x"})")},
    };
    for (const auto& c : cases) EXPECT_EQ(CursorSDKToolSpec::normalizedForOpenCode(c.given), c.expected) << c.name;
}

TEST(CursorSDKToolSpecTest, PassesOnlyCallsAClientCanActOn) {
    struct Case {
        const char* name;
        const char* args;
        bool emittable;
    };
    struct Tool {
        const char* tool;
        std::vector<Case> cases;
    };
    // Each tool has its own rule for the arguments it needs. For glob the first non-blank folder
    // key decides and counts only if it holds a pattern such as ** or braces; a blank one is
    // skipped. Edit needs a path and either a patch, both old and new text, or stream content.
    // readLints takes one text or a list holding a non-blank string, the mcp name is compared
    // lower-cased, and an unknown tool needs at least one argument.
    const Tool tools[] = {
        {"glob",
         {{"glob pattern", R"({"globPattern":"**/*.ts"})", true},
          {"plain folder alone", R"({"targetDirectory":"src"})", false},
          {"folder ending in a double asterisk", R"({"targetDirectory":"src/**"})", true},
          {"first non-blank folder key decides", R"({"targetDirectory":"src","path":"*.c"})", false},
          {"blank folder key skipped", R"({"targetDirectory":" ","path":"*.c"})", true},
          {"braces", R"({"target_directory":"{a,b}"})", true},
          {"include key", R"({"include":"*.md"})", true},
          {"blank pattern", R"({"globPattern":" "})", false},
          {"nothing", R"({})", false}}},
        {"ls", {{"always", R"({})", true}}},
        {"shell",
         {{"command", R"({"command":"ls"})", true},
          {"cmd", R"({"cmd":"ls"})", true},
          {"blank", R"({"command":" \t"})", false},
          {"not a text", R"({"command":1})", false}}},
        {"write",
         {{"path and empty text", R"({"path":"a","fileText":""})", true},
          {"file_path and contents", R"({"file_path":"a","contents":"x"})", true},
          {"no text", R"({"path":"a"})", false},
          {"blank path", R"({"path":" ","fileText":"x"})", false}}},
        {"edit",
         {{"patch", R"({"path":"a","diff":""})", true},
          {"old and new", R"({"targetFile":"a","old_string":"x","replacement":"y"})", true},
          {"old without new", R"({"path":"a","oldText":"x"})", false},
          {"stream content", R"({"path":"a","stream_content":"x"})", true},
          {"no path", R"({"diff":"x"})", false}}},
        {"read", {{"path", R"({"filePath":"a"})", true}, {"blank", R"({"path":""})", false}}},
        {"delete", {{"path", R"({"target_file":"a"})", true}, {"none", R"({"toolCallId":"c"})", false}}},
        {"grep", {{"regex", R"({"regex":"x"})", true}, {"none", R"({"path":"a"})", false}}},
        {"semSearch", {{"query", R"({"query":"x"})", true}, {"blank", R"({"query":" "})", false}}},
        {"readLints",
         {{"text", R"({"paths":"a"})", true},
          {"array with a path", R"({"paths":[1," ","a"]})", true},
          {"array of blanks", R"({"paths":[" ",2]})", false},
          {"empty array", R"({"paths":[]})", false}}},
        {"mcp", {{"tool name", R"({"toolName":"x"})", true}, {"only args", R"({"args":{"a":1}})", false}}},
        {"MCP", {{"name compared lower-cased", R"({"name":"x"})", true}}},
        {"other", {{"any argument", R"({"x":null})", true}, {"none", R"({})", false}}},
    };
    for (const auto& tool : tools) {
        for (const auto& c : tool.cases) {
            // Failures name both the tool and the case, since the same case names recur across
            // tools.
            EXPECT_EQ(CursorSDKToolSpec::isEmittable(call(tool.tool, c.args)), c.emittable) << tool.tool << ": " << c.name;
        }
    }
}

}  // namespace
}  // namespace relayden
