/*
 * Tests appendConversationTranscript, which appends prompt lines for a messages array. It writes
 * role-labelled records, tool-call listings, a JSON "LOCAL TOOL RESULT:" line after each tool
 * record, and one closing sentence after tool results. When the latest user request still needs a
 * workspace-changing call, it adds the required-tool hint. The helper parses the messages and
 * passes the file tools, std::nullopt and nullptr.
 */
#include <gtest/gtest.h>

#include "openai/ConversationTranscript.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::tool;

const std::string marker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";
const std::string closing = "The above tool calls have been executed. Continue your response based on these results.";

// write_file takes path and content, and bash takes command; the hint cases below treat only some
// calls of these as doing the work.
const std::vector<OpenAIToolSpec> fileTools = {
    tool("write_file", R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}}})"),
    tool("bash", R"({"type":"object","properties":{"command":{"type":"string"}}})"),
};

// Appends into a fresh vector, so the returned lines are the transcript alone.
std::vector<std::string> transcript(std::string_view messages, const std::vector<OpenAIToolSpec>& tools = fileTools) {
    std::vector<std::string> lines;
    appendConversationTranscript(lines, *JSONReader::parse(messages).arrayValue(), tools, std::nullopt, nullptr);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 acts as a starts-with test. The remainder after the prefix is parsed as
// JSON.
JSONValue feedback(const std::string& line) {
    const std::string prefix = "LOCAL TOOL RESULT: ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return JSONReader::parse(line.substr(prefix.size()));
}

const char* writeCall = R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_w","type":"function",
    "function":{"name":"write_file","arguments":"{\"path\":\"a.txt\",\"content\":\"x\"}"}}]})";

TEST(ConversationTranscript, Records) {
    auto lines = transcript(std::string(R"([
        {"role":"system","content":"be brief"},
        {"content":"hi"},
        {"role":"developer","content":[{"type":"text","text":"dev note"}]},
        )") + writeCall + R"(,
        {"role":"tool","tool_call_id":"call_w","content":"done"},
        {"role":"tool","content":"orphan"},
        {"role":"tool","name":"","tool_call_id":"call_w","content":""},
        {"role":"tool","name":"custom","tool_call_id":"call_x"},
        {"role":"assistant","content":"  "}
    ])");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "SYSTEM: be brief");
    // A message without a role is written as USER.
    EXPECT_EQ(lines[1], "USER: hi");
    EXPECT_EQ(lines[2], "DEVELOPER: dev note");
    // An assistant with null content and tool calls writes "[empty]" first. The call listing,
    // which contains a newline, follows as a single element.
    EXPECT_EQ(lines[3], "ASSISTANT: [empty]");
    EXPECT_EQ(lines[4], "ASSISTANT TOOL_CALLS:\ntool_call(id: call_w, name: write_file, args: {\"path\":\"a.txt\",\"content\":\"x\"})");
    EXPECT_EQ(lines[5], "TOOL RESULT (name=write_file tool_call_id=call_w): done");
    EXPECT_EQ(feedback(lines[6]).getString("toolCallId") ? *feedback(lines[6]).getString("toolCallId") : "", "call_w");
    EXPECT_EQ(*feedback(lines[6]).getString("result"), "done");
    EXPECT_EQ(lines[7], "TOOL RESULT: orphan");
    // A "name" of "" is kept: no name part, and the remembered name is not consulted.
    EXPECT_EQ(lines[9], "TOOL RESULT (tool_call_id=call_w): [empty]");
    // Empty tool content gives "" in feedback but "[empty]" in the record. Missing content gives
    // "[empty]" in both.
    EXPECT_EQ(*feedback(lines[10]).getString("result"), "");
    EXPECT_EQ(lines[11], "TOOL RESULT (name=custom tool_call_id=call_x): [empty]");
    EXPECT_EQ(*feedback(lines[12]).getString("result"), "[empty]");
    // Whitespace-only assistant content is kept verbatim, not replaced by "[empty]".
    EXPECT_EQ(lines[13], "ASSISTANT:   ");
    EXPECT_EQ(lines[14], "");
    EXPECT_EQ(lines[15], closing);
}

TEST(ConversationTranscript, ToolNamesComeOnlyFromEarlierCalls) {
    auto lines = transcript(std::string(R"([{"role":"tool","tool_call_id":"call_w","content":"early"},)") + writeCall +
                            "]");
    // A result that comes before its call gets no name part.
    EXPECT_EQ(lines[0], "TOOL RESULT (tool_call_id=call_w): early");
    // The closing sentence is written once, also when later turns follow the tool results.
    lines = transcript(std::string("[") + writeCall + R"(,{"role":"tool","tool_call_id":"call_w","content":"1"},
        {"role":"tool","tool_call_id":"call_w","content":"2"},{"role":"user","content":"thanks"}])");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), closing), 1);
    // The closing line is appended at the very end, after later user turns.
    EXPECT_EQ(lines[lines.size() - 1], closing);
}

TEST(ConversationTranscript, RequiredToolHintFollowsTheLatestRequest) {
    struct Case {
        std::string messages;
        bool hint;
    };
    std::vector<Case> cases = {
        {R"([{"role":"user","content":"create a.txt"}])", true},
        // The call after the request did the work.
        {std::string(R"([{"role":"user","content":"create a.txt"},)") + writeCall + "]", false},
        // A blank user turn neither replaces the request nor clears the work done.
        {std::string(R"([{"role":"user","content":"create a.txt"},)") + writeCall + R"(,{"role":"user","content":" \n"}])",
         false},
        {R"([{"role":"user","content":"create a.txt"},{"role":"user","content":"  "}])", true},
        // A user turn without content is the text "[empty]", which asks for nothing.
        {R"([{"role":"user","content":"create a.txt"},{"role":"user"}])", false},
        // Calls before the first request do not count.
        {std::string("[") + writeCall + R"(,{"role":"user","content":"create a.txt"}])", true},
        // A new request after earlier work needs a tool again.
        {std::string(R"([{"role":"user","content":"create a.txt"},)") + writeCall +
             R"(,{"role":"tool","tool_call_id":"call_w","content":"ok"},{"role":"user","content":"now create b.txt"}])",
         true},
        // Reading is not a change of the workspace.
        {R"([{"role":"user","content":"create a.txt"},{"role":"assistant","tool_calls":[{"id":"c","function":{"name":"bash","arguments":"{\"command\":\"cat a.txt\"}"}}]}])",
         true},
        {R"([])", false},
    };
    // The hint must appear exactly when the case says so.
    for (const auto& c : cases) {
        auto lines = transcript(c.messages);
        EXPECT_EQ(has(lines, marker), c.hint) << c.messages;
    }
}

TEST(ConversationTranscript, ExplicitlyRequestedToolCallDoesTheWork) {
    // The user names run_tests explicitly. A call whose name matches after normalisation
    // ("Run-Tests" counts) suppresses the hint, while any other call leaves it.
    std::vector<OpenAIToolSpec> tools = {tool("run_tests", R"({"type":"object","properties":{"suite":{"type":"string"}}})")};
    auto with = [&](const char* call) {
        return transcript(std::string(R"([{"role":"user","content":"use the run_tests tool"},
            {"role":"assistant","tool_calls":[{"id":"c","function":{"name":")") + call + R"(","arguments":"{}"}}]}])",
                          tools);
    };
    EXPECT_FALSE(has(with("run_tests"), marker));
    EXPECT_FALSE(has(with("Run-Tests"), marker));
    EXPECT_TRUE(has(with("something_else"), marker));
}

TEST(ConversationTranscript, EmptyNormalisedNamesMatchNothing) {
    // Both names are entirely non-ASCII, so both normalise to "": an unrelated call must not count as the
    // requested tool and suppress the hint.
    std::vector<OpenAIToolSpec> tools = {
        tool("\u65E5\u672C\u8A9E\u30C4\u30FC\u30EB", R"({"type":"object","properties":{"q":{"type":"string"}}})"),
        tool("\u30D5\u30A1\u30A4\u30EB\u64CD\u4F5C", R"({"type":"object","properties":{"x":{"type":"string"}}})"),
    };
    auto lines = transcript(R"([{"role":"user","content":"use \u65E5\u672C\u8A9E\u30C4\u30FC\u30EB"},
        {"role":"assistant","tool_calls":[{"id":"c","function":{"name":"\u30D5\u30A1\u30A4\u30EB\u64CD\u4F5C","arguments":"{}"}}]}])",
                            tools);
    ASSERT_TRUE(has(lines, marker));
    // The hint is the last line and quotes the requested tool's original name after toolName.
    EXPECT_TRUE(text::contains(lines.back(), "toolName \"\u65E5\u672C\u8A9E\u30C4\u30FC\u30EB\""));
    // A call of the requested tool itself, by its own name, still does the work.
    lines = transcript(R"([{"role":"user","content":"use \u65E5\u672C\u8A9E\u30C4\u30FC\u30EB"},
        {"role":"assistant","tool_calls":[{"id":"c","function":{"name":"\u65E5\u672C\u8A9E\u30C4\u30FC\u30EB","arguments":"{}"}}]}])",
                       tools);
    EXPECT_FALSE(has(lines, marker));
}

}  // namespace
