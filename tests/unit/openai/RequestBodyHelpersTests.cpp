/*
 * Tests the request-body helpers of the OpenAI-compatible layer. Bodies are parsed into objects,
 * with distinct errors for empty, non-object and malformed text. Message content is flattened to
 * text, and the working directory is found in prompt text. Tool choice, request options and the
 * usage flag are read from the body. The line helpers count graphemes and join lines as if the
 * lines were already one text.
 */
#include <gtest/gtest.h>

#include <random>

#include "model/RelaydenError.h"
#include "openai/RequestBodyHelpers.h"
#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::parse;

// Assumes the text parses to a JSON array.
JSONArray messages(std::string_view text) { return *parse(text).arrayValue(); }

TEST(RequestBodyHelpers, JSONObjectErrors) {
    try {
        jsonObject("");
        FAIL();
    } catch (const RelaydenError& e) {
        EXPECT_EQ(e.errorCase(), RelaydenError::Case::badRequest);
        // An empty body is a bad request with its own message.
        EXPECT_STREQ(e.what(), "Request body is required.");
    }
    try {
        jsonObject("[1]");
        FAIL();
    } catch (const RelaydenError& e) {
        EXPECT_STREQ(e.what(), "Request body must be a JSON object.");
    }
    // Not JSON: the client's fault, answered 400 with a message that says so.
    EXPECT_THROW(jsonObject("{\"a\":"), RequestBodyNotJSON);
    try {
        jsonObject("{\"a\":");
    } catch (const RequestBodyNotJSON& e) {
        // `{"a":` is 5 bytes long, so the missing value is reported at byte 5, with status 400.
        EXPECT_EQ(e.errorDescription(), "The request body is not valid JSON (a value is missing, at byte 5).");
        EXPECT_EQ(e.statusCode(), 400);
    }
    // A scalar top-level value is also refused.
    EXPECT_THROW(jsonObject("\"text\""), RelaydenError);
    EXPECT_EQ(jsonObject("{\"a\":1}"), parse("{\"a\":1}"));
}

TEST(RequestBodyHelpers, ContentText) {
    struct Case {
        const char* content;  // nullptr: absent
        const char* role;
        std::string expected;
    };
    // Absent or null content gives "" for assistant messages and "[empty]" for every other role,
    // while an empty string stays empty for all roles.
    std::vector<Case> cases = {
        {nullptr, "assistant", ""},
        {nullptr, "user", "[empty]"},
        {nullptr, "tool", "[empty]"},
        {nullptr, "system", "[empty]"},
        {"null", "assistant", ""},
        {"null", "user", "[empty]"},
        {"\"\"", "user", ""},
        {"\"\"", "assistant", ""},
        {"\"  padded \"", "user", "  padded "},
        {R"([{"type":"image_url","image_url":{"url":"x"}},{"type":"text","text":"hi"}])", "user",
         "[image omitted]\nhi"},
        {R"([{"type":"input_image","text":"both"}])", "user", "both"},
        {R"([{"text":{"value":"wrapped"}},{"type":"audio"},{"text":""}])", "user", "wrapped\n"},
        {"[]", "user", ""},
        {R"([{"type":"audio"}])", "user", ""},
        {"42", "user", "42"},
        {"0.5", "user", "0.5"},
        {"true", "user", "1"},
    };
    for (const auto& c : cases) {
        std::optional<JSONValue> value;
        // allowScalarTopLevel lets the content be a bare number, string or boolean.
        if (c.content) value = JSONReader::parse(c.content, {.allowScalarTopLevel = true});
        EXPECT_EQ(contentText(value ? &*value : nullptr, c.role), c.expected) << (c.content ? c.content : "absent");
    }
    // An array holding a non-object is rendered whole, not read as parts.
    JSONValue mixed = parse(R"(["a",{"text":"b"}])");
    // The whole array is rendered instead, so its output is not just the object's "b".
    EXPECT_NE(contentText(&mixed, "user"), "b");
}

TEST(RequestBodyHelpers, SanitizeContextPath) {
    // Trims white space and one pair of quotes, then rejects null and undefined in any case and
    // ".".
    EXPECT_EQ(sanitizeContextPath(std::string_view(" 'NULL' ")), std::nullopt);
    EXPECT_EQ(sanitizeContextPath(std::string_view("\".\"")), std::nullopt);
    EXPECT_EQ(sanitizeContextPath(std::string_view("Undefined")), std::nullopt);
    EXPECT_EQ(sanitizeContextPath(std::string_view("\"/a b/c\"")), "/a b/c");
    // An absent path stays absent.
    EXPECT_EQ(sanitizeContextPath(std::nullopt), std::nullopt);
}

TEST(RequestBodyHelpers, WorkingDirectory) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases = {
        {"Working directory: /a/b", "/a/b"},
        // Pattern 1 needs its label at the line start; pattern 2 takes the line.
        {"Current working directory: /a/b", "/a/b"},
        {"Working directory: .\nlater\nWorkspace root: /w", "/w"},
        {"intro\n   working DIRECTORY:   \"/q\"  \nrest", "/q"},
        // The value may stand on the next line.
        {"Working directory:\n\n  /next/line\n", "/next/line"},
        {"Workspace root folder: C:\\Users\\dev", "C:\\Users\\dev"},
        {"Working directory: D:/x:y", "D:/x:y"},
        {"see Working directory: /not/at/line/start", std::nullopt},
        // Only the first match of a pattern counts; a useless one falls through to the next pattern.
        {"Working directory: undefined\nWorking directory: /second", std::nullopt},
        {"Working directory: undefined\nWorkspace root: /root", "/root"},
        {"nothing here", std::nullopt},
        {"Working directory:", std::nullopt},
        {"Working directory:   \n", std::nullopt},
        // Longer than any path: no directory, and the next label is tried.
        {"Working directory: /" + std::string(workingDirectoryLengthLimit - 1, 'a'),
         "/" + std::string(workingDirectoryLengthLimit - 1, 'a')},
        {"Working directory: /" + std::string(workingDirectoryLengthLimit, 'a'), std::nullopt},
        {"Working directory: /" + std::string(10 << 20, 'a') + "\nWorkspace root: /w", "/w"},
    };
    for (const auto& c : cases) EXPECT_EQ(workingDirectory(c.text), c.expected) << c.text;
}

TEST(RequestBodyHelpers, ToolCallContextAndLatestUserText) {
    auto list = messages(R"([
        {"role":"system","content":"Working directory: /first"},
        {"content":"Working directory: /second"},
        {"role":"user","content":"real question"},
        {"role":"assistant","content":"answer"},
        {"role":"user","content":"  \n "}
    ])");
    // The first message that yields a directory wins, whatever its role; the second message has no
    // role at all.
    EXPECT_EQ(toolCallContext(list), (ToolCallContext{"/first"}));
    // The last user message is blank, so the one before it is taken.
    EXPECT_EQ(latestUserText(list), "real question");
    // A user message without content counts, with the text "[empty]".
    list.push_back(parse(R"({"role":"user"})"));
    EXPECT_EQ(latestUserText(list), "[empty]");
    EXPECT_EQ(toolCallContext(messages(R"([{"role":"user","content":"hello"}])")), std::nullopt);
    // With no user message the text is empty.
    EXPECT_EQ(latestUserText(messages("[]")), "");
    // Parts are read like any content.
    EXPECT_EQ(toolCallContext(messages(R"([{"role":"user","content":[{"type":"text","text":"Workspace root: /p"}]}])")),
              (ToolCallContext{"/p"}));
}

TEST(RequestBodyHelpers, ToolChoiceFunctionName) {
    struct Case {
        const char* choice;
        std::optional<std::string> expected;
    };
    // A string choice gives no name; a function's name is trimmed, and a blank one falls back to
    // the top-level name.
    std::vector<Case> cases = {
        {R"("auto")", std::nullopt},
        {R"("required")", std::nullopt},
        {R"({"type":"function","function":{"name":"  write_file  "}})", "write_file"},
        {R"({"type":"tool","name":"bash"})", std::nullopt},
        {R"({"type":"other","function":{"name":"read"}})", "read"},
        {R"({"type":"function","name":"flat"})", "flat"},
        {R"({"type":"function","function":{"name":" "},"name":"fallback"})", "fallback"},
        {R"({"type":"function"})", std::nullopt},
    };
    for (const auto& c : cases) {
        JSONValue v = JSONReader::parse(c.choice, {.allowScalarTopLevel = true});
        EXPECT_EQ(toolChoiceFunctionName(&v), c.expected) << c.choice;
    }
    // No choice gives no name.
    EXPECT_EQ(toolChoiceFunctionName(nullptr), std::nullopt);
}

TEST(RequestBodyHelpers, AppendOptions) {
    std::vector<std::string> lines = {"x"};
    appendOptions(lines, parse(R"({"top_p":1,"temperature":0.5,"stream":true})"));
    // A blank line, a header, then one entry with the options joined by line feeds in a fixed
    // order (temperature before top_p), whatever the body's order; stream is not an option.
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "", "REQUEST OPTIONS:", "temperature: 0.5\ntop_p: 1"}));

    lines.clear();
    appendOptions(lines, parse(R"({"max_completion_tokens":16384,"max_tokens":"1024","model":"m"})"));
    // max_tokens comes before max_completion_tokens, and the string "1024" is written without
    // quotes; model is skipped.
    EXPECT_EQ(lines, (std::vector<std::string>{"", "REQUEST OPTIONS:", "max_tokens: 1024\nmax_completion_tokens: 16384"}));

    lines.clear();
    appendOptions(lines, parse(R"({"messages":[],"stream_options":{"include_usage":true}})"));
    // A body with no option appends nothing at all.
    EXPECT_TRUE(lines.empty());

    // A null option is still present.
    appendOptions(lines, parse(R"({"temperature":null})"));
    // After the empty result above, the null option gives three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("temperature: ", 0), 0u);
}

TEST(RequestBodyHelpers, StreamIncludeUsage) {
    // include_usage alone decides, even with stream false.
    EXPECT_TRUE(streamIncludeUsage(parse(R"({"stream":false,"stream_options":{"include_usage":true}})")));
    // A non-zero number counts as true and zero as false; a string or a non-object stream_options
    // never does.
    EXPECT_TRUE(streamIncludeUsage(parse(R"({"stream_options":{"include_usage":1}})")));
    EXPECT_FALSE(streamIncludeUsage(parse(R"({"stream_options":{"include_usage":0}})")));
    EXPECT_FALSE(streamIncludeUsage(parse(R"({"stream_options":{"include_usage":"true"}})")));
    EXPECT_FALSE(streamIncludeUsage(parse(R"({"stream_options":true})")));
    EXPECT_FALSE(streamIncludeUsage(parse(R"({"stream":true})")));
}

}  // namespace

// The helpers must count and join lines as if they were one text joined by line feeds.
TEST(RequestBodyHelpers, LinesAreCountedAsTheirJoinedText) {
    // Carriage returns before the joining line feed, marks and joiners at either side of it.
    const std::vector<std::string> pieces = {"a", "\r", "\n", "\r\n", "\u0301", "\u200D", "\U0001F469", "\u00e9",
                                             " ", "", "\u1100", "\u1161", "\U0001F1EB", "x\r"};
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> lines(std::uniform_int_distribution<int>(0, 5)(rng));
        for (auto& line : lines)
            for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k)
                line += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        const std::size_t whole = text::graphemeCount(text::join(lines, "\n"));
        ASSERT_EQ(OpenAICompatibility::joinedGraphemeCount(lines), whole) << ::testing::PrintToString(lines);
        // Counted and let go in two steps, the lines give the same count.
        std::vector<std::string> rest(lines.begin(), lines.begin() + std::min<std::size_t>(lines.size(), i % 4));
        std::size_t dropped = OpenAICompatibility::countAndDropLeadingLines(rest);
        rest.insert(rest.end(), lines.begin() + std::min<std::size_t>(lines.size(), i % 4), lines.end());
        dropped += OpenAICompatibility::countAndDropLeadingLines(rest);
        // Each call drops all lines but at most one, which it keeps because a later line may still
        // join it into one grapheme.
        ASSERT_LE(rest.size(), 1u);
        ASSERT_EQ(dropped + OpenAICompatibility::joinedGraphemeCount(rest), whole) << ::testing::PrintToString(lines);
        // Moved into a text in two steps, the lines make the same text.
        std::string text = "x";
        // The first i % 3 lines are moved in the first call.
        std::vector<std::string> moved(lines.begin(), lines.begin() + std::min<std::size_t>(lines.size(), i % 3));
        OpenAICompatibility::moveLeadingLinesInto(text, moved);
        moved.insert(moved.end(), lines.begin() + std::min<std::size_t>(lines.size(), i % 3), lines.end());
        OpenAICompatibility::moveLeadingLinesInto(text, moved);
        ASSERT_LE(moved.size(), 1u);
        // The moved lines with their line feeds, plus the line left behind, must rebuild "x"
        // followed by the joined lines.
        ASSERT_EQ(text + text::join(moved, "\n"), "x" + text::join(lines, "\n")) << ::testing::PrintToString(lines);
    }
}
