/*
 * Tests appendResponsesInput, which turns a Responses input value into prompt lines, reports
 * whether anything was appended and whether a tool output was seen, and updates a map of
 * remembered tool calls in place. The write helper parses a JSON literal, or passes a null pointer
 * when the literal is absent, and runs the conversion with empty options. It returns the lines,
 * the result and the map together. A table test pins the line shape of each record kind. Two more
 * tests check how function calls enter the memory map and how a later output finds its call's name
 * there.
 */
#include <gtest/gtest.h>

#include "model/RememberedToolCalls.h"
#include "openai/ResponsesInputRecords.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::parse;

// Outputs of one conversion; remembered is both an input and an output, because the function edits
// the map it is given.
struct Written {
    std::vector<std::string> lines;
    ResponsesInputAppendResult result;
    RememberedToolCalls remembered;
};

// A null input stands for an absent field and is passed on as a null pointer, which the tests keep
// apart from a parsed JSON "null". The last two arguments are empty or null in every test here.
Written write(const char* input, RememberedToolCalls remembered = {}) {
    Written w;
    w.remembered = std::move(remembered);
    JSONValue value;
    // Parsing only when a literal is given keeps a null pointer away from the parser; value stays
    // default-constructed otherwise.
    if (input) value = parse(input);
    w.result = appendResponsesInput(input ? &value : nullptr, w.lines, w.remembered, {}, nullptr);
    return w;
}

// An expected line ending in "*" matches by prefix.
void expectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* label) {
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of actual; the
    // failure message shows every produced line.
    ASSERT_EQ(actual.size(), expected.size()) << label << "\n" << text::join(actual, "\n");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        // The empty check guards back() on an empty string. For "LOCAL TOOL RESULT: {*", only
        // "LOCAL TOOL RESULT: {" is compared, so the JSON body of that line is not fixed by the
        // table.
        if (!e.empty() && e.back() == '*')
            EXPECT_TRUE(text::startsWith(actual[i], e.substr(0, e.size() - 1))) << label << ": " << actual[i];
        else
            EXPECT_EQ(actual[i], e) << label;
    }
}

// Worked rules from the rows: "" gives "[empty]", while absent, null or [] give nothing and
// appended false. A message type without role reads as ASSISTANT, a role-less object as USER.
// Empty content drops a record, whitespace content keeps it. A record without content is written
// as its own JSON. Non-string arguments become "{}", and id stands in for a missing call_id. Each
// function_call_output adds a LOCAL TOOL RESULT line, and a null output is not replaced by
// content. Nested arrays flatten, but an object directly in a top-level array is written as JSON.
TEST(ResponsesInputRecords, RecordTable) {
    struct Case {
        const char* input;
        std::vector<std::string> lines;
        bool appended;
        bool sawToolOutput;
    };
    const Case cases[] = {
        {R"("")", {"[empty]"}, true, false},
        {R"("hi")", {"hi"}, true, false},
        {nullptr, {}, false, false},
        {"null", {}, false, false},
        {"[]", {}, false, false},
        {"3", {"3"}, true, false},
        {R"([{"role":"user","content":"Hi"}])", {"USER: Hi"}, true, false},
        {R"([{"role":"developer","content":[{"type":"input_text","text":"Hi"}]}])", {"DEVELOPER: Hi"}, true, false},
        {R"([{"type":"message","content":"x"}])", {"ASSISTANT: x"}, true, false},
        {R"([{"content":"x"}])", {"USER: x"}, true, false},
        {R"([{"role":"user","content":""}])", {}, false, false},
        {R"([{"role":"user","content":"  "}])", {"USER:   "}, true, false},
        {R"([{"role":"user"}])", {R"(USER: {"role":"user"})"}, true, false},
        {R"([{"type":"reasoning","content":null,"summary":[]}])", {"USER: [empty]"}, true, false},
        {R"([{"role":"assistant","content":null}])", {}, false, false},
        {R"([{"type":"item_reference","id":"r1"}])", {R"(USER: {"type":"item_reference","id":"r1"})"}, true, false},
        {R"([{"type":"compaction","encrypted_content":"  ","content":"abc"}])",
         {"COMPACTED CONVERSATION SUMMARY: abc"}, true, false},
        {R"([{"type":"compaction","encrypted_content":" sum "}])", {"COMPACTED CONVERSATION SUMMARY: sum"}, true, false},
        {R"([{"type":"compaction","summary":[{"type":"summary_text","text":"s"}]}])",
         {"COMPACTED CONVERSATION SUMMARY: s"}, true, false},
        {R"([{"type":"compaction"}])", {"COMPACTED CONVERSATION SUMMARY: [empty]"}, true, false},
        {R"([{"type":"function_call","call_id":"c1","name":"read","arguments":"{\"path\":\"/a/b\"}"}])",
         {R"(ASSISTANT FUNCTION_CALL: {"arguments":"{\"path\":\"/a/b\"}","call_id":"c1","name":"read"})"}, true, false},
        {R"([{"type":"function_call","id":"fc1","name":"x","arguments":{"a":1}}])",
         {R"(ASSISTANT FUNCTION_CALL: {"arguments":"{}","call_id":"fc1","name":"x"})"}, true, false},
        {R"([{"type":"function_call"}])", {R"(ASSISTANT FUNCTION_CALL: {"arguments":"{}","call_id":"","name":""})"}, true,
         false},
        {R"([{"type":"function_call","call_id":"c1","name":"read","arguments":"{}"},
             {"type":"function_call_output","call_id":"c1","output":"data"}])",
         {R"(ASSISTANT FUNCTION_CALL: {"arguments":"{}","call_id":"c1","name":"read"})",
          "FUNCTION CALL OUTPUT (name=read call_id=c1): data", "LOCAL TOOL RESULT: {*"},
         true, true},
        {R"([{"type":"function_call_output","call_id":"c9","output":"data"}])",
         {"FUNCTION CALL OUTPUT (call_id=c9): data", "LOCAL TOOL RESULT: {*"}, true, true},
        {R"([{"type":"function_call_output","output":"data"}])",
         {"FUNCTION CALL OUTPUT: data", "LOCAL TOOL RESULT: {*"}, true, true},
        {R"([{"type":"function_call_output","call_id":"c9","output":null,"content":"ignored"}])",
         {"FUNCTION CALL OUTPUT (call_id=c9): [empty]", "LOCAL TOOL RESULT: {*"}, true, true},
        {R"([{"type":"function_call_output","call_id":"c9","content":[{"type":"output_text","text":"used"}]}])",
         {"FUNCTION CALL OUTPUT (call_id=c9): used", "LOCAL TOOL RESULT: {*"}, true, true},
        {R"(["a", [{"role":"user","content":"m"}]])", {"a", "USER: m"}, true, false},
        {R"(["a", {"role":"user","content":"m"}])", {"a", R"({"role":"user","content":"m"})"}, true, false},
        {R"(["", 2, [{"type":"function_call_output","call_id":"c","output":"o"}]])",
         {"[empty]", "2", "FUNCTION CALL OUTPUT (call_id=c): o", "LOCAL TOOL RESULT: {*"}, true, true},
    };
    for (const auto& c : cases) {
        auto w = write(c.input);
        // A null pointer cannot be streamed into a failure message, so absent input gets its own
        // label.
        const char* label = c.input ? c.input : "(absent)";
        expectLines(w.lines, c.lines, label);
        EXPECT_EQ(w.result.appended, c.appended) << label;
        EXPECT_EQ(w.result.sawToolOutput, c.sawToolOutput) << label;
    }
}

// The existing c1 entry is replaced as a whole, which resets its last two fields to nullopt.
// Arguments that are not JSON are remembered as an empty object but written verbatim. The call
// with neither call_id nor id is not remembered, so the map holds 2 entries.
TEST(ResponsesInputRecords, FunctionCallsAreRemembered) {
    auto w = write(R"([{"type":"function_call","call_id":"c1","name":"read","arguments":"{\"path\":\"a\"}"},
                       {"type":"function_call","call_id":"c2","name":"bash","arguments":"not json"},
                       {"type":"function_call","name":"nameless-id","arguments":"{}"}])",
                   {{"c1", ResponseToolCallMemory{"old", {}, std::string("shell"), JSONObject{}}}});
    ASSERT_EQ(w.remembered.size(), 2u);
    EXPECT_EQ(w.remembered["c1"], (ResponseToolCallMemory{"read", JSONObject{{"path", "a"}}, std::nullopt, std::nullopt}));
    EXPECT_EQ(w.remembered["c2"], (ResponseToolCallMemory{"bash", {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(w.lines[1], R"(ASSISTANT FUNCTION_CALL: {"arguments":"not json","call_id":"c2","name":"bash"})");
}

// Only the seeded memory supplies the name "bash" here, since the input has no function_call
// record of its own.
TEST(ResponsesInputRecords, OutputNamesTheRememberedCall) {
    auto w = write(R"([{"type":"function_call_output","call_id":"c1","output":"a.txt"}])",
                   {{"c1", ResponseToolCallMemory{"bash", JSONObject{{"command", "ls"}}, std::nullopt, std::nullopt}}});
    ASSERT_EQ(w.lines.size(), 2u);
    EXPECT_EQ(w.lines[0], "FUNCTION CALL OUTPUT (name=bash call_id=c1): a.txt");
    // The fixed prefix is cut off so that the rest parses as JSON; toolCallId and result repeat
    // the call id and the output text.
    auto feedback = JSONReader::parse(w.lines[1].substr(std::string_view("LOCAL TOOL RESULT: ").size()));
    EXPECT_EQ(*feedback.getString("toolCallId"), "c1");
    EXPECT_EQ(*feedback.getString("result"), "a.txt");
}

}  // namespace
