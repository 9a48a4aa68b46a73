/*
 * Tests the request side, where prepareResponsesRequest turns a JSON body into a prepared request.
 * Its prompt is a fixed preamble, then optional INSTRUCTIONS, the INPUT records and optional
 * REQUEST OPTIONS, separated by blank lines. Other tests cover the helpers that derive a session
 * hint, count input tokens, find the latest user text, detect tool outputs and detect
 * workspace-mutating calls, as well as the compaction request builder. promptOf rebuilds expected
 * prompts from kPreamble, so a change to the emitted preamble must be mirrored there. Captured
 * client traffic read from files checks that real bodies prepare and read as intended.
 */
#include <gtest/gtest.h>

#include "openai/RequestBodyHelpers.h"

#include <cmath>

#include "model/RelaydenError.h"
#include "openai/ResponseCompaction.h"
#include "openai/ResponsesRequest.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::parse;

// Must match, line for line, the preamble the prompt builder emits. Tails passed to promptOf start
// with "" to produce the blank line after it.
const std::vector<std::string> kPreamble = {
    "You are running through a local Cursor SDK-compatible harness.",
    "The client owns local tool execution. When local inspection, shell commands, or file changes are needed, request "
    "a function_call and wait for the function_call_output.",
    "When the input includes function_call_output records, treat them as completed local tool results for your "
    "previous function_call requests and continue from those results.",
    "If the user explicitly names an allowed client tool, use that tool. Non-builtin client tools and OpenCode "
    "MCP/server tools are called through SDK mcp with providerIdentifier, toolName, and args.",
    "For local file inspection, edits, commands, and project work, use SDK mcp with providerIdentifier \"client\" so "
    "the outer client executes the operation.",
    "Do not claim that you created, edited, inspected, or ran anything locally unless you emitted a function_call and "
    "received a function_call_output confirming it.",
    "When starting a dev server or other long-running watcher, start it in the background with output redirected and "
    "return immediately.",
    "Do not say that agent mode or tools are unavailable.",
};

// Joins preamble and tail with "\n", the same separator the prompt uses, so a whole prompt can be
// compared as one string.
std::string promptOf(std::vector<std::string> tail) {
    auto lines = kPreamble;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return text::join(lines, "\n");
}

// Re-serializes a captured body compactly, because prepareResponsesRequest takes text and not a
// parsed value.
std::string bodyOf(const JSONValue& capture) { return *JSONWriter::write(*capture.get("body"), JSONStyle::compact()); }

TEST(ResponsesRequest, PlainPrompts) {
    struct Case {
        const char* body;
        std::vector<std::string> tail;
    };
    // Whitespace-only instructions are dropped, and other instructions are trimmed while their
    // inner newline is kept. A missing input, or records that append nothing, give "[empty]".
    // Options list temperature and top_p in name order, and max_output_tokens does not appear.
    const Case cases[] = {
        {R"({"model":"composer-2.5","input":"hi"})", {"", "INPUT:", "hi"}},
        {R"({"input":"hi","instructions":"  \n "})", {"", "INPUT:", "hi"}},
        {R"({"input":"hi","instructions":"  Be brief.\nAlways.  "})",
         {"", "INSTRUCTIONS:", "Be brief.\nAlways.", "", "INPUT:", "hi"}},
        {R"({"model":"composer-2.5"})", {"", "INPUT:", "[empty]"}},
        {R"({"input":[{"role":"assistant","content":""}]})", {"", "INPUT:", "[empty]"}},
        {R"({"input":"hi","top_p":1,"temperature":0.5,"max_output_tokens":9})",
         {"", "INPUT:", "hi", "", "REQUEST OPTIONS:", "temperature: 0.5\ntop_p: 1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(prepareResponsesRequest(c.body).prompt, promptOf(c.tail)) << c.body;
}

TEST(ResponsesRequest, ToolOutputClosesTheRecords) {
    auto prepared = prepareResponsesRequest(R"({"input":[
        {"role":"user","content":"say done after"},
        {"type":"function_call_output","call_id":"c1","output":"ok"}],"temperature":1})");
    auto prompt = prepared.prompt;
    // 8 is the length of "\nINPUT:\n", so records starts at the first record line.
    auto records = prompt.substr(prompt.find("\nINPUT:\n") + 8);
    auto lines = text::components(records, "\n");
    // 9 lines: 3 record lines, a blank line, two fixed continuation lines, a blank line, the
    // options header and one option.
    ASSERT_EQ(lines.size(), 9u) << records;
    EXPECT_EQ(lines[0], "USER: say done after");
    EXPECT_EQ(lines[1], "FUNCTION CALL OUTPUT (call_id=c1): ok");
    EXPECT_TRUE(text::startsWith(lines[2], "LOCAL TOOL RESULT: {"));
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "The above tool calls have been executed. Continue your response based on these results.");
    EXPECT_EQ(lines[5],
              "Continue the assistant response for the latest user request now. Do not summarize the local tool output "
              "as the final answer unless the user asked for that. If the latest user request specified exact text to "
              "reply after the tool result, output exactly that text.");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "REQUEST OPTIONS:");
    EXPECT_EQ(lines[8], "temperature: 1");
}

TEST(ResponsesRequest, Fields) {
    // Here stream accepts 1 and store accepts 0, and the previous response id is trimmed.
    auto p = prepareResponsesRequest(
        R"({"model":"composer-2.5","input":"x","stream":1,"stream_options":{"include_usage":true},
            "previous_response_id":"  resp_1 ","store":0,"tools":[{"type":"function","name":"bash"}]})");
    EXPECT_TRUE(p.stream);
    EXPECT_TRUE(p.streamIncludeUsage);
    EXPECT_EQ(p.previousResponseID, "resp_1");
    EXPECT_FALSE(p.storeResponse);
    EXPECT_EQ(p.model, "composer-2.5");
    EXPECT_EQ(p.cursorModelID, "composer-2.5");
    ASSERT_EQ(p.tools.size(), 1u);
    // promptCharacters counts graphemes, not bytes.
    EXPECT_EQ(p.promptCharacters, static_cast<std::int64_t>(text::graphemeCount(p.prompt)));
    EXPECT_FALSE(p.sessionKey);
    EXPECT_FALSE(p.incrementalPrompt);
    EXPECT_EQ(p.responseInputItems.size(), 1u);

    // null, the string "false" or an absent field leave store at true. Only false-like JSON values
    // such as false or 0 clear it.
    for (auto store : {R"("store":null)", R"("store":"false")", R"("other":1)"})
        EXPECT_TRUE(prepareResponsesRequest(std::string(R"({"input":"x",)") + store + "}").storeResponse) << store;
    EXPECT_FALSE(prepareResponsesRequest(R"({"store":false})").storeResponse);
    // The string "true" does not turn streaming on.
    EXPECT_FALSE(prepareResponsesRequest(R"({"stream":"true"})").stream);
    EXPECT_FALSE(prepareResponsesRequest(R"({"previous_response_id":"  "})").previousResponseID);
    EXPECT_FALSE(prepareResponsesRequest(R"({"previous_response_id":5})").previousResponseID);
    // tool_choice "none" drops every tool, but the match is case-sensitive, so "None" keeps them.
    EXPECT_TRUE(prepareResponsesRequest(R"({"tools":[{"type":"function","name":"bash"}],"tool_choice":"none"})")
                    .tools.empty());
    EXPECT_EQ(prepareResponsesRequest(R"({"tools":[{"type":"function","name":"bash"}],"tool_choice":"None"})")
                  .tools.size(),
              1u);
    // A tool context exists only when a working directory can be found. "Workspace root" in the
    // instructions wins over "Working directory" in the input.
    EXPECT_FALSE(prepareResponsesRequest("{}").toolContext);
    auto context = prepareResponsesRequest(R"({"input":"Working directory: /w/p\nlist"})").toolContext;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->workingDirectory, "/w/p");
    EXPECT_EQ(prepareResponsesRequest(R"({"instructions":"Workspace root: /i","input":"Working directory: /w"})")
                  .toolContext->workingDirectory,
              "/i");
}

TEST(ResponsesRequest, BadBodies) {
    // Empty and non-object bodies throw RelaydenError, and truncated JSON throws the narrower
    // RequestBodyNotJSON.
    EXPECT_THROW(prepareResponsesRequest(""), RelaydenError);
    EXPECT_THROW(prepareResponsesRequest("[]"), RelaydenError);
    EXPECT_THROW(prepareResponsesRequest("{\"input\":"), RequestBodyNotJSON);
    try {
        prepareResponsesRequest(R"({"model":"no-such-model"})");
        // Reached only if an unknown model does not throw; the catch then checks the error is the
        // notFound case.
        FAIL();
    } catch (const RelaydenError& e) {
        EXPECT_EQ(e.errorCase(), RelaydenError::Case::notFound);
    }
    EXPECT_THROW(responseInputTokenCountObject("[]"), RelaydenError);
}

TEST(ResponsesRequest, SessionHint) {
    struct Case {
        const char* body;
        std::optional<std::string> hint;
    };
    // A blank session_id falls through to conversation_id. Numbers and booleans are turned into
    // text, with true giving "1". Metadata thread_id wins over cwd. Non-object metadata is skipped
    // in favour of user, and a blank user or an object id gives no hint.
    const Case cases[] = {
        {R"({"session_id":"  ","conversation_id":"c7"})", "request:c7"},
        {R"({"session_id":42})", "request:42"},
        {R"({"thread_id":true})", "request:1"},
        {R"({"metadata":{"cwd":"/w"}})", "metadata-project:/w"},
        {R"({"metadata":{"thread_id":"t","cwd":"/w"}})", "metadata-session:t"},
        {R"({"metadata":"x","user":"u1"})", "user:u1"},
        {R"({"user":"  "})", std::nullopt},
        {R"({"session_id":{"a":1}})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(responseSessionHint(parse(c.body)), c.hint) << c.body;
    // The prepared request carries the same hint as requestedSessionKey.
    EXPECT_EQ(prepareResponsesRequest(R"({"conversation_id":"c"})").requestedSessionKey, "request:c");
}

TEST(ResponsesRequest, InputTokenCount) {
    // A prompt of 400 characters gives 100 tokens, of 401 characters 101.
    auto base = promptOf({"", "INPUT:", ""});
    // Pads the input with 'a' so the whole prompt is total characters long: total - base letters
    // on top of a prompt with empty input.
    auto count = [](std::size_t total, std::size_t base) {
        std::string body = R"({"input":")" + std::string(total - base, 'a') + R"("})";
        return *responseInputTokenCountObject(body).getDouble("input_tokens");
    };
    // Keeps total - base positive for the 4000 and 4001 totals below.
    ASSERT_LT(base.size(), 3000u);
    // ceil(4000 / 4) = 1000 and ceil(4001 / 4) = 1001, so a single extra character shows.
    EXPECT_EQ(count(4000, base.size()), 1000);
    EXPECT_EQ(count(4001, base.size()), 1001);
    // A body without input still yields an object of type "response.input_tokens".
    EXPECT_EQ(*responseInputTokenCountObject("{}").getString("object"), "response.input_tokens");
    // Counted item by item, the prompt counts as the whole prompt does, whatever its lines end or start
    // with: a count off by one to three characters shows in one of four paddings.
    for (std::string_view output : {"done\r", "\u0301mark", "", "\r\n", "line\r\nnext\r"})
        for (int padding = 0; padding < 4; ++padding) {
            // "\r\n" is one grapheme and a combining accent joins the character before it, so
            // splitting the prompt at record boundaries could count differently from the whole.
            // The CR-ended content and the lone accent message test those joins.
            JSONValue body = JSONObject{
                {"input", JSONArray{JSONObject{{"role", "user"}, {"content", std::string(padding, 'a') + "go\r"}},
                                    JSONObject{{"type", "function_call"},
                                               {"call_id", "c1"},
                                               {"name", "shell"},
                                               {"arguments", "{\"command\":\"ls\"}"}},
                                    JSONObject{{"type", "function_call_output"}, {"call_id", "c1"}, {"output", output}},
                                    JSONObject{{"role", "assistant"}, {"content", "\u0301"}}}}};
            std::string text = body.dump();
            // The whole prompt's grapheme count is the reference that the item-by-item count must
            // match after dividing by 4 and rounding up.
            auto whole = static_cast<double>(prepareResponsesRequest(text).promptCharacters);
            EXPECT_EQ(*responseInputTokenCountObject(text).getDouble("input_tokens"), std::ceil(whole / 4))
                << output << padding;
        }
    // A previous response is not followed.
    EXPECT_NO_THROW(responseInputTokenCountObject(R"({"previous_response_id":"resp_unknown"})"));
}

TEST(ResponsesRequest, LatestUserText) {
    struct Case {
        const char* input;
        const char* text;
    };
    // A plain string is returned as is, even when blank. Later assistant messages and tool outputs
    // do not replace an earlier user message, and a blank content falls back to the text field. A
    // bare input_text counts. In a top-level array, the plain string "a" wins over the object, and
    // the trailing blank string is skipped. Non-string, non-array input gives "".
    const Case cases[] = {
        {R"("  ")", "  "},
        {R"([{"role":"user","content":"first"},{"type":"message","role":"assistant","content":"a"},
             {"type":"function_call_output","call_id":"c","output":"o"}])",
         "first"},
        {R"([{"role":"user","content":"older"},{"role":"user","content":" ","text":"hello"}])", "hello"},
        {R"([{"type":"message","content":"role-less message counts as user"}])", "role-less message counts as user"},
        {R"([{"type":"input_text","text":"bare"}])", "bare"},
        {R"(["a", {"role":"user","content":"obj"}, "  "])", "a"},
        {"[]", ""},
        {"3", ""},
    };
    for (const auto& c : cases) {
        auto v = parse(c.input);
        EXPECT_EQ(latestUserText(&v), c.text) << c.input;
    }
}

TEST(ResponsesRequest, ToolOutputDetection) {
    struct Case {
        const char* value;
        bool expected;
    };
    // The search reaches into nested content, role "tool" counts, and an "output" key counts even
    // when it is empty. A message with a null output does not count, nor does a lone function_call
    // or a plain string.
    const Case cases[] = {
        {R"([{"role":"user","content":[{"type":"function_call_output"}]}])", true},
        {R"({"type":"message","output":null})", false},
        {R"({"role":"tool"})", true},
        {R"({"output":""})", true},
        {R"(["x", {"type":"function_call"}])", false},
        {R"("function_call_output")", false},
    };
    for (const auto& c : cases) {
        auto v = parse(c.value);
        EXPECT_EQ(responseInputHasToolOutput(&v), c.expected) << c.value;
    }
}

TEST(ResponsesRequest, MutationAfterLatestUser) {
    // Only the schema is given; the write tool's filePath property is what the mutation check
    // works from here.
    std::vector<OpenAIToolSpec> tools{
        OpenAIToolSpec{"write", std::nullopt, parse(R"({"type":"object","properties":{"filePath":{"type":"string"},
                                                         "content":{"type":"string"}}})")}};
    auto write = R"({"type":"function_call","call_id":"c","name":"write",
                     "arguments":"{\"filePath\":\"/t/a.txt\",\"content\":\"x\"}"})";
    auto before = parse(std::string("[") + write + R"(,{"role":"user","content":"create /t/b.txt"}])");
    auto after = parse(std::string(R"([{"role":"user","content":"create /t/b.txt"},)") + write + "]");
    // The same write call counts only when it comes after the latest user message, and a plain
    // string input holds no calls at all.
    EXPECT_FALSE(hasResponseWorkspaceMutationToolCallAfterLatestUser(&before, tools));
    EXPECT_TRUE(hasResponseWorkspaceMutationToolCallAfterLatestUser(&after, tools));
    auto s = parse(R"("create /t/b.txt")");
    EXPECT_FALSE(hasResponseWorkspaceMutationToolCallAfterLatestUser(&s, tools));
}

// The Responses requests real clients sent prepare without error, and their records read as the clients meant.
TEST(ResponsesRequest, CapturedRequests) {
    // 12 requests across the four capture files go to /v1/responses; captures on other paths are
    // skipped.
    int prepared = 0;
    for (auto file : {"codex.jsonl", "opencode-responses.jsonl", "pi-responses.jsonl", "openai-sdk.jsonl"}) {
        for (const auto& capture : relayden::testing::readCapture(file)) {
            if (*capture.getString("path") != "/v1/responses") continue;
            auto p = prepareResponsesRequest(bodyOf(capture));
            // Absent fields default as the preparer does: stream to false and store to true.
            EXPECT_EQ(p.stream, capture.get("body")->getBool("stream").value_or(false)) << file;
            EXPECT_EQ(p.storeResponse, capture.get("body")->getBool("store").value_or(true)) << file;
            EXPECT_FALSE(p.responseInputItems.empty());
            ++prepared;
        }
    }
    EXPECT_EQ(prepared, 12);

    auto codex = relayden::testing::readCapture("codex.jsonl");
    // The second capture holds developer, user, function call and output records, 6 items in all.
    // The output line takes the name from the call recorded earlier in the same input.
    auto second = prepareResponsesRequest(bodyOf(codex[1]));
    EXPECT_NE(second.prompt.find("\nDEVELOPER: You are a coding agent running in the Codex CLI"), std::string::npos);
    EXPECT_NE(second.prompt.find("\nUSER: list the files in the current folder\n"), std::string::npos);
    EXPECT_NE(second.prompt.find(
                  "\nASSISTANT FUNCTION_CALL: {\"arguments\":\"{\\\"cmd\\\":\\\"ls\\\"}\",\"call_id\":\"call_mxnb4fjw2\","
                  "\"name\":\"exec_command\"}\nFUNCTION CALL OUTPUT (name=exec_command call_id=call_mxnb4fjw2): Chunk ID"),
              std::string::npos);
    // The tool output in this capture adds the continuation lines after the records.
    EXPECT_NE(second.prompt.find("\n\nThe above tool calls have been executed."), std::string::npos);
    EXPECT_EQ(second.requestedSessionKey, std::nullopt);
    EXPECT_EQ(second.responseInputItems.size(), 6u);

    auto sdk = relayden::testing::readCapture("openai-sdk.jsonl");
    // A plain prompt with no instructions or options reduces to the preamble and its input.
    EXPECT_EQ(prepareResponsesRequest(bodyOf(sdk[7])).prompt, promptOf({"", "INPUT:", "say hello"}));
}

// Shapes the clients send beside messages: reasoning items, custom and hosted tools, include.
TEST(ResponsesRequest, OtherItemAndToolKindsAreAccepted) {
    // Unknown tool kinds and fields like include and reasoning do not throw. The reasoning item
    // has null content and is written as "USER: [empty]" even though it has a summary.
    // custom_tool_call_output is written as JSON, not as a function output. The prompt therefore
    // ends at the last record, with no continuation lines and no options block.
    auto p = prepareResponsesRequest(R"({"model":"composer-2.5","include":["reasoning.encrypted_content"],
        "store":false,"stream":true,"parallel_tool_calls":true,"reasoning":{"summary":"auto"},
        "tools":[{"type":"custom","name":"apply_patch","format":{"type":"grammar","syntax":"lark","definition":"x"}},
                 {"type":"web_search"},
                 {"type":"namespace","name":"multi_agent_v1","tools":[]},
                 {"type":"function","name":"exec_command","parameters":{"type":"object","properties":{"cmd":{"type":"string"}}}}],
        "input":[{"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"}]},
                 {"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"thinking"}],
                  "content":null,"encrypted_content":"gAAAA"},
                 {"type":"custom_tool_call_output","call_id":"c2","output":"done"},
                 {"type":"message","role":"user","content":[{"type":"input_text","text":"go on"}]}]})");
    EXPECT_TRUE(p.stream);
    EXPECT_FALSE(p.storeResponse);
    EXPECT_EQ(p.responseInputItems.size(), 4u);
    EXPECT_NE(p.prompt.find("\nDEVELOPER: rules\nUSER: [empty]\nUSER: {"), std::string::npos) << p.prompt;
    EXPECT_TRUE(text::endsWith(p.prompt, "\nUSER: go on")) << p.prompt;
}

TEST(ResponseCompaction, Prompt) {
    // The compaction prompt has its own three-line preamble, then COMPACTION INSTRUCTIONS,
    // CONVERSATION TO COMPACT and options, where max_tokens is listed. Stream, store, tools,
    // previous id, session key and tool context are all forced off, but session_id still sets
    // requestedSessionKey.
    auto p = prepareResponseCompactionRequest(
        R"({"model":"composer-2.5","stream":true,"instructions":"  keep paths ",
            "input":[{"role":"user","content":"hi"},{"type":"compaction","encrypted_content":"earlier"}],
            "max_tokens":10,"session_id":"s1","store":true,"previous_response_id":"resp_x",
            "tools":[{"type":"function","name":"bash"}]})");
    EXPECT_EQ(p.prompt, text::join({"You are compacting a long-running local Responses API conversation.",
                                    "Return a concise continuation summary that preserves user goals, decisions, "
                                    "constraints, important file paths, pending tasks, tool results, and any "
                                    "unresolved errors.",
                                    "Do not add new actions or answer the original request; only summarize the "
                                    "conversation state for a future model turn.",
                                    "", "COMPACTION INSTRUCTIONS:", "keep paths", "", "CONVERSATION TO COMPACT:",
                                    "USER: hi", "COMPACTED CONVERSATION SUMMARY: earlier", "", "REQUEST OPTIONS:",
                                    "max_tokens: 10"},
                                   "\n"));
    EXPECT_FALSE(p.stream);
    EXPECT_FALSE(p.streamIncludeUsage);
    EXPECT_FALSE(p.storeResponse);
    EXPECT_TRUE(p.tools.empty());
    EXPECT_FALSE(p.previousResponseID);
    EXPECT_FALSE(p.sessionKey);
    EXPECT_FALSE(p.toolContext);
    EXPECT_EQ(p.requestedSessionKey, "request:s1");
    EXPECT_EQ(p.responseInputItems.size(), 2u);
    EXPECT_EQ(p.promptCharacters, static_cast<std::int64_t>(text::graphemeCount(p.prompt)));

    // Blank instructions drop their section, and with no input the conversation reads "[empty]".
    auto empty = prepareResponseCompactionRequest(R"({"instructions":"   "})");
    EXPECT_TRUE(text::endsWith(empty.prompt, "model turn.\n\nCONVERSATION TO COMPACT:\n[empty]"));
    EXPECT_TRUE(empty.responseInputItems.empty());
    EXPECT_THROW(prepareResponseCompactionRequest("[]"), RelaydenError);
}

}  // namespace
