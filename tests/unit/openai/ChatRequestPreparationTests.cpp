/*
 * Tests how chat-completion request bodies become prompts. Golden cases compare the full and
 * incremental prompts line by line against fixture templates. Every captured client chat request
 * is then checked for the order of prompt sections. Workspace directories are read from client
 * system prompts, and body checks, field coercion and very large inputs are exercised directly.
 * The helpers serialise JSON compactly, split prompts on newlines and expand fixture specs with
 * "@" block references and a "$content0" substitution.
 */
#include <gtest/gtest.h>

#include "openai/RequestBodyHelpers.h"

#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "openai/ChatRequestPreparation.h"
#include "openai/TitleGeneration.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

// Header line of the required-tool hint; tests search for it as a whole physical line.
const std::string marker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";
// Sentence written once after tool results; tests locate it as an exact line.
const std::string closing = "The above tool calls have been executed. Continue your response based on these results.";

// Re-serialises a parsed value compactly so preparation gets body text as a client would send it.
// The writer's result is dereferenced without a check.
std::string body(const JSONValue& value) { return *JSONWriter::write(value, JSONStyle::compact()); }

// Splits on "\n" only. A single prompt element that itself holds newlines therefore becomes
// several entries here.
std::vector<std::string> physicalLines(std::string_view text) {
    std::vector<std::string> out;
    for (auto piece : text::components(text, "\n")) out.emplace_back(piece);
    return out;
}

// ---------------------------------------------------------------- golden prompts

std::vector<std::string> expand(const JSONArray& spec, const JSONValue& blocks, const JSONValue& requestBody) {
    // Each spec entry starting with "@" names an array in blocks, which is expanded recursively
    // and spliced in. Any other entry has its first "$content0" replaced by the first message's
    // content and is then split into lines. For example, a spec of "@head" and "USER: $content0",
    // with content "a\nb", gives the head lines, then "USER: a", then "b".
    std::vector<std::string> out;
    for (const auto& item : spec) {
        const std::string& line = *item.stringValue();
        if (text::startsWith(line, "@")) {
            auto block = expand(*blocks.getArray(line.substr(1)), blocks, requestBody);
            out.insert(out.end(), block.begin(), block.end());
            continue;
        }
        std::string expanded = line;
        if (auto at = expanded.find("$content0"); at != std::string::npos) {
            const auto& messages = *requestBody.getArray("messages");
            // 9 is the length of "$content0"; only the first occurrence in the entry is replaced.
            expanded.replace(at, 9, *messages[0].getString("content"));
        }
        for (auto& l : physicalLines(expanded)) out.push_back(std::move(l));
    }
    return out;
}

// Record lines are JSON whose member order is free; every other line must match byte for byte.
void expectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                     const std::string& name) {
    // Feedback lines carry JSON after this prefix, so they are compared as parsed JSON rather than
    // as bytes.
    const std::string feedback = "LOCAL TOOL RESULT: ";
    // Runs to the longer length, so an extra or absent line shows up as "<missing>" on the other
    // side instead of being skipped.
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        std::string a = i < actual.size() ? actual[i] : "<missing>";
        std::string e = i < expected.size() ? expected[i] : "<missing>";
        // The prefix stays empty unless the expected line is a feedback line. In that case only
        // lines that start with "{" count as records.
        std::string prefix = text::startsWith(e, feedback) ? feedback : "";
        // JSON comparison applies only when both sides begin with prefix plus "{". For example,
        // {"a":1,"b":2} equals {"b":2,"a":1}, while a record beside a plain line falls back to a
        // byte comparison.
        if (text::startsWith(e, prefix + "{") && text::startsWith(a, prefix + "{")) {
            EXPECT_EQ(JSONReader::parse(std::string_view(a).substr(prefix.size())),
                      JSONReader::parse(std::string_view(e).substr(prefix.size())))
                << name << " line " << i << "\n  actual:   " << a << "\n  expected: " << e;
        } else {
            EXPECT_EQ(a, e) << name << " line " << i;
        }
    }
}

// Each fixture case names a capture file and an entry index. It may also hold a title (shortcut
// output), a prompt spec, and the expected model, stream flags and tool names.
TEST(ChatPrepGolden, CapturedRequests) {
    JSONValue golden = relayden::testing::readJSONFixture("chatprep/golden-prompts.json");
    const JSONValue& blocks = *golden.get("blocks");
    for (const auto& c : *golden.getArray("cases")) {
        const std::string name = *c.getString("name");
        auto captures = relayden::testing::readCapture(*c.getString("capture"));
        // The entry index is stored as a JSON number, read as double and cast to an index into the
        // capture.
        const JSONValue& requestBody = *captures.at(static_cast<std::size_t>(*c.getDouble("line"))).get("body");
        const std::string raw = body(requestBody);

        // Cases with a title must be answered by the local shortcut with exactly that text; all
        // other cases must not be short-circuited.
        if (auto title = c.getString("title")) {
            auto output = localChatShortcutOutput(raw);
            ASSERT_TRUE(output) << name;
            EXPECT_EQ(output->text, *title) << name;
        } else {
            EXPECT_FALSE(localChatShortcutOutput(raw)) << name;
        }
        // Cases that hold only a shortcut check end here.
        if (!c.get("prompt")) continue;

        PreparedChatRequest prepared = prepareChatRequest(raw);
        // The route's way, which lets the messages go once the full prompt is written, prepares the same.
        const JSONValue parsed = JSONReader::parse(raw);
        EXPECT_EQ(prepareChatRequest(parsed, raw.size()), prepared) << name;
        expectSameLines(physicalLines(prepared.prompt), expand(*c.getArray("prompt"), blocks, requestBody), name);
        // Every golden prompt case is expected to carry an incremental prompt as well.
        ASSERT_TRUE(prepared.incrementalPrompt) << name;
        expectSameLines(physicalLines(*prepared.incrementalPrompt),
                        expand(*c.getArray("incrementalPrompt"), blocks, requestBody), name + " (incremental)");

        EXPECT_EQ(prepared.model, *c.getString("model")) << name;
        // For these captures the Cursor model ID is the same string as the requested model.
        EXPECT_EQ(prepared.cursorModelID, *c.getString("model")) << name;
        EXPECT_EQ(prepared.stream, *c.getBool("stream")) << name;
        EXPECT_EQ(prepared.streamIncludeUsage, *c.getBool("streamIncludeUsage")) << name;
        // promptCharacters counts grapheme clusters of the full prompt, not bytes.
        EXPECT_EQ(prepared.promptCharacters, static_cast<std::int64_t>(text::graphemeCount(prepared.prompt))) << name;
        std::vector<std::string> toolNames;
        for (const auto& t : prepared.tools) toolNames.push_back(t.name);
        std::vector<std::string> expectedTools;
        for (const auto& t : *c.getArray("tools")) expectedTools.push_back(*t.stringValue());
        EXPECT_EQ(toolNames, expectedTools) << name;
        // None of these plain chat bodies produce tool context, session or response-chain state,
        // or response input items.
        EXPECT_FALSE(prepared.toolContext) << name;
        EXPECT_FALSE(prepared.sessionKey || prepared.requestedSessionKey || prepared.previousResponseID) << name;
        EXPECT_FALSE(prepared.storeResponse) << name;
        EXPECT_TRUE(prepared.responseInputItems.empty()) << name;
    }
}

// ---------------------------------------------------------------- every captured chat request

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    // Linear search for an exact whole-line match from the given start; returns npos when absent.
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::string::npos;
}

// Prepares every chat-completion capture from the listed client files and checks layout rules. The
// inventory comes before "Conversation:". There is one feedback line per tool message, with the
// closing line after the last one. The hint comes after the conversation and the closing line.
// Options come after the hint.
TEST(ChatPrepGolden, EveryCapturedChatRequestIsAccepted) {
    int prepared = 0;
    for (const char* file : {"opencode.jsonl", "pi.jsonl", "cline.jsonl", "cline-default.jsonl", "continue.jsonl",
                             "kilo.jsonl", "openai-sdk.jsonl", "ai-sdk.jsonl"}) {
        for (const auto& capture : relayden::testing::readCapture(file)) {
            // Other endpoints in the capture files are skipped and not counted.
            if (*capture.getString("path") != "/v1/chat/completions") continue;
            const JSONValue& requestBody = *capture.get("body");
            // The label uses the running count across all files, not the index within the file.
            std::string where = std::string(file) + " " + std::to_string(prepared);
            PreparedChatRequest request = prepareChatRequest(body(requestBody));
            ++prepared;

            // Lines are whole prompt elements here, as the agent backend and the stream producers read them.
            auto lines = physicalLines(request.prompt);
            const auto& messages = *requestBody.getArray("messages");
            auto conversation = indexOf(lines, "Conversation:");
            ASSERT_NE(conversation, std::string::npos) << where;
            EXPECT_EQ(lines[0], "You are running through a local Cursor SDK-compatible harness.") << where;

            auto inventory = indexOf(lines, "LOCAL TOOL INVENTORY:");
            if (inventory != std::string::npos) {
                EXPECT_LT(inventory, conversation) << where;
            }
            const JSONArray* declared = requestBody.getArray("tools");
            // The number of prepared tools must equal the declared "tools" array length, or zero
            // when the body has none.
            EXPECT_EQ(request.tools.size(), declared ? declared->size() : 0u) << where;

            std::size_t toolMessages = 0;
            // The bool is added as 0 or 1, so this counts messages whose role is exactly "tool".
            for (const auto& m : messages) toolMessages += m.getString("role") && *m.getString("role") == "tool";
            std::size_t feedbackLines = 0;
            std::size_t lastFeedback = 0;
            // Feedback lines are recognised by the prefix followed by "{"; lastFeedback keeps the
            // index of the last one.
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (text::startsWith(lines[i], "LOCAL TOOL RESULT: {")) {
                    ++feedbackLines;
                    lastFeedback = i;
                }
            EXPECT_EQ(feedbackLines, toolMessages) << where;
            auto closed = indexOf(lines, closing);
            // Tool results require the closing line after the last feedback line and preceded by a
            // blank line. closed - 1 is valid because closed > lastFeedback >= 0.
            if (toolMessages > 0) {
                ASSERT_NE(closed, std::string::npos) << where;
                EXPECT_GT(closed, lastFeedback) << where;
                EXPECT_EQ(lines[closed - 1], "") << where;
                // Tool results bring the inventory with them.
                EXPECT_NE(inventory, std::string::npos) << where;
            } else {
                // Without tool messages the closing line must not appear at all.
                EXPECT_EQ(closed, std::string::npos) << where;
            }
            auto hint = indexOf(lines, marker);
            // When present, the hint follows the conversation and any closing line, and is
            // preceded by a blank line.
            if (hint != std::string::npos) {
                EXPECT_GT(hint, conversation) << where;
                if (closed != std::string::npos) {
                    EXPECT_GT(hint, closed) << where;
                }
                EXPECT_EQ(lines[hint - 1], "") << where;
            }
            if (auto options = indexOf(lines, "REQUEST OPTIONS:"); options != std::string::npos) {
                // In these captures an options block appears only when the body carries max_tokens
                // or max_completion_tokens.
                EXPECT_TRUE(requestBody.get("max_tokens") || requestBody.get("max_completion_tokens")) << where;
                if (hint != std::string::npos) {
                    EXPECT_GT(options, hint) << where;
                }
            }
            // A missing "stream" counts as false.
            EXPECT_EQ(request.stream, requestBody.getBool("stream").value_or(false)) << where;
            ASSERT_TRUE(request.incrementalPrompt) << where;
            EXPECT_TRUE(text::startsWith(*request.incrementalPrompt, "Continue the same local Cursor SDK agent session.\n"));
        }
    }
    // Total chat requests across the eight files; adding or removing captures changes this count.
    EXPECT_EQ(prepared, 25);
}

TEST(ChatPrepGolden, WorkspaceFoundInTheClientsSystemPrompts) {
    struct Case {
        const char* file;
        std::size_t line;
        std::string directory;
    };
    // The line field is a zero-based index into the capture entries. The directories are expected
    // exactly as the capture text gives them.
    std::vector<Case> cases = {
        {"opencode.jsonl", 1, "<tmp>/home/dev/opencode"},
        {"continue.jsonl", 1, "<tmp>/home/dev/continue"},
        {"kilo.jsonl", 0, "<tmp>/home/dev/kilo"},
        {"pi.jsonl", 0, "<tmp>/home/dev/pi"},
    };
    for (const auto& c : cases) {
        auto request = prepareChatRequest(body(*relayden::testing::readCapture(c.file).at(c.line).get("body")));
        ASSERT_TRUE(request.toolContext) << c.file;
        EXPECT_EQ(request.toolContext->workingDirectory, c.directory) << c.file;
    }
}

// ---------------------------------------------------------------- preparation rules

PreparedChatRequest prepare(std::string_view text) { return prepareChatRequest(text); }

// Returns the message of a thrown RelaydenError, or "no failure" when preparation succeeds. Other
// exception types propagate to the test.
std::string failure(std::string_view text) {
    try {
        prepare(text);
    } catch (const RelaydenError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(ChatRequestPreparation, BodyChecks) {
    EXPECT_EQ(failure(""), "Request body is required.");
    EXPECT_EQ(failure("[]"), "Request body must be a JSON object.");
    // Malformed JSON raises the distinct RequestBodyNotJSON type rather than a message check.
    EXPECT_THROW(prepare("{"), RequestBodyNotJSON);
    EXPECT_EQ(failure(R"({"model":"composer-2.5"})"), "messages must be an array.");
    // A single non-object element rejects the whole array with the same message as a missing
    // array.
    EXPECT_EQ(failure(R"({"messages":[{"role":"user","content":"x"},"y"]})"), "messages must be an array.");
    EXPECT_EQ(failure(R"({"messages":{"role":"user"}})"), "messages must be an array.");
    // The messages are checked before the model.
    EXPECT_EQ(failure(R"({"model":"no-such-model"})"), "messages must be an array.");
    // Once messages are valid, an unknown model is rejected.
    EXPECT_THROW(prepare(R"({"model":"no-such-model","messages":[]})"), RelaydenError);
}

TEST(ChatRequestPreparation, EmptyConversation) {
    auto request = prepare(R"({"messages":[],"temperature":0.7})");
    auto lines = physicalLines(request.prompt);
    // Thirteen lines: eight fixed instruction lines (index 7 is the last), then a blank line,
    // "Conversation:", a blank line for the empty conversation, and the options block.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[7], "Do not say that agent mode or tools are unavailable.");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
              (std::vector<std::string>{"", "Conversation:", "", "REQUEST OPTIONS:", "temperature: 0.7"}));
    EXPECT_EQ(request.model, ComposerModels::defaultModelID);
    EXPECT_EQ(request.cursorModelID, ComposerModels::defaultModelID);
    // The incremental prompt has an empty current-turn section followed directly by the options.
    EXPECT_EQ(request.incrementalPrompt,
              "Continue the same local Cursor SDK agent session.\n"
              "Use the current client turn below. Rely on prior SDK session context for older conversation unless "
              "this turn includes explicit local tool results.\n"
              "When local work is needed, emit exactly one SDK tool call and wait for the local tool result. Do not "
              "claim local work happened without a LOCAL TOOL RESULT.\n\nCURRENT CLIENT TURN:\n\nREQUEST OPTIONS:\n"
              "temperature: 0.7");
}

TEST(ChatRequestPreparation, FieldsFromTheBody) {
    const std::string tools =
        R"("tools":[{"type":"function","function":{"name":"a","parameters":{"type":"object","properties":{"x":{"anyOf":[{"type":"string"},{"type":"null"}]}}},"strict":false}},
                    {"type":"function","function":{"name":"b","parameters":{"$schema":"http://json-schema.org/draft-07/schema#","type":"object"}}},
                    {"type":"function","function":{"name":"c"}}])";
    // Only the exact string "none" drops the declared tools.
    auto off = prepare(R"({"messages":[],"tool_choice":"none",)" + tools + "}");
    EXPECT_TRUE(off.tools.empty());
    // "None" is not matched, so all three tools are kept, including "c", which declares no
    // parameters.
    auto on = prepare(R"({"messages":[],"tool_choice":"None",)" + tools + "}");
    EXPECT_EQ(on.tools.size(), 3u);

    // A non-string model falls back to the default model.
    EXPECT_EQ(prepare(R"({"messages":[],"model":7})").model, ComposerModels::defaultModelID);
    // Only a boolean or a number turns streaming on; the string "true" does not.
    EXPECT_FALSE(prepare(R"({"messages":[],"stream":"true"})").stream);
    EXPECT_TRUE(prepare(R"({"messages":[],"stream":1})").stream);
    EXPECT_TRUE(prepare(R"({"messages":[],"stream_options":{"include_usage":true}})").streamIncludeUsage);

    // Client bodies as they come: null and "" contents beside tool calls, parts, developer messages.
    auto request = prepare(R"({"messages":[
        {"role":"developer","content":"house rules"},
        {"role":"user","content":[{"type":"text","text":"first"},{"type":"image_url","image_url":{"url":"data:x"}}]},
        {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{}"}}]},
        {"role":"tool","tool_call_id":"c1","content":"r1"},
        {"role":"assistant","content":null,"tool_calls":[{"id":"c2","type":"function","function":{"name":"a","arguments":"{}"}}]},
        {"role":"tool","tool_call_id":"c2","content":[{"type":"text","text":"r2"}]}
    ],"max_completion_tokens":100,)" + tools + "}");
    // Text parts become plain text and image parts become "[image omitted]". Both "" and null
    // assistant content become "ASSISTANT: [empty]". Tool results take their name from the
    // matching earlier call.
    auto lines = physicalLines(request.prompt);
    for (const char* expected : {"DEVELOPER: house rules", "USER: first", "[image omitted]", "ASSISTANT: [empty]",
                                 "TOOL RESULT (name=a tool_call_id=c1): r1", "TOOL RESULT (name=a tool_call_id=c2): r2",
                                 "max_completion_tokens: 100"})
        EXPECT_NE(indexOf(lines, expected), std::string::npos) << expected;
    // Two tool results still produce exactly one closing line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), closing), 1);

    // Nothing but the body and the shared tool-call memory goes into the prompt.
    EXPECT_EQ(prepare(R"({"messages":[{"role":"user","content":"hi"}]})"),
              prepare(R"({"messages":[{"role":"user","content":"hi"}]})"));
}

// ---------------------------------------------------------------- hostile and large input

TEST(ChatRequestPreparation, HostileTextIsBounded) {
    // Preparation runs before any key check, so these reach it from anyone who can reach the port.
    const std::string tool =
        R"("tools":[{"type":"function","function":{"name":"write_file","parameters":{"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}}}}}])";
    // Builds a one-element messages array holding a single user message with the given content.
    auto message = [](const std::string& content) {
        return body(JSONValue(JSONArray{JSONValue(JSONObject{{"role", "user"}, {"content", content}})}));
    };

    // A workspace-looking phrase after 100000 newlines, not at a line start, yields no tool
    // context.
    std::string blank = std::string(100000, '\n') + "x Working directory: /nowhere";
    auto request = prepare(R"({"messages":)" + message(blank) + "," + tool + "}");
    EXPECT_FALSE(request.toolContext);

    std::string dotted;
    while (dotted.size() < (1u << 20)) dotted += "a.";
    request = prepare(R"({"messages":)" + message("create " + dotted) + "," + tool + "}");
    EXPECT_FALSE(text::contains(request.prompt, marker));
    request = prepare(R"({"messages":)" + message("create " + dotted + "a.md") + "," + tool + "}");
    EXPECT_TRUE(text::contains(request.prompt, marker));

    // A multi-megabyte ordinary conversation still finds what it holds.
    std::string ordinary;
    while (ordinary.size() < (2u << 20)) ordinary += "Some ordinary prose about the project, line after line.\n";
    // About 2 MiB of prose before the directory line and the request; both the directory and the
    // hint must still be found.
    request = prepare(R"({"messages":)" + message(ordinary + "Working directory: /home/dev/big\nplease create notes.md") +
                      "," + tool + "}");
    ASSERT_TRUE(request.toolContext);
    EXPECT_EQ(request.toolContext->workingDirectory, "/home/dev/big");
    EXPECT_TRUE(text::contains(request.prompt, marker));
}

}  // namespace
