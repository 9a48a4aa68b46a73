// The run protocol: request body, tool objects, and the event lines of the answer.

#include <gtest/gtest.h>

#include <set>

#include "agent/BridgeRunRequest.h"
#include "agent/CursorSDKSessionStore.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

using namespace relayden;
using namespace relayden::BridgeRun;

namespace {

// What one run of a BridgeEventStream produced: the events it passed to the callback, the result
// of finish when no error came, and the error reduced to a short string that the tests compare.
struct StreamOutcome {
    std::vector<CursorSDKStreamEvent> events;
    std::optional<BridgeRunResult> result;
    std::string error;  // "transport: ...", "upstream: ...", "unauthorized", "json", "transfer: ..."
};

// Feeds all bytes at once and then calls finish; "agent-1" and "run-1" are the fallback ids that
// appear in the output when a done line names none. An error from feed stops before finish, so the
// result stays empty.
StreamOutcome readStream(const std::string& bytes) {
    StreamOutcome outcome;
    BridgeEventStream stream("agent-1", "run-1", [&](const CursorSDKStreamEvent& e) { outcome.events.push_back(e); });
    try {
        stream.feed(bytes);
        outcome.result = stream.finish();
    } catch (const RelaydenError& e) {
        switch (e.errorCase()) {
            case RelaydenError::Case::transport: outcome.error = "transport: " + e.errorDescription(); break;
            case RelaydenError::Case::upstream: outcome.error = "upstream: " + e.errorDescription(); break;
            case RelaydenError::Case::unauthorized: outcome.error = "unauthorized"; break;
            default: outcome.error = "other";
        }
    } catch (const JSONReadError&) {
        outcome.error = "json";
    } catch (const BridgeTransferError& e) {
        outcome.error = std::string("transfer: ") + e.what();
    }
    return outcome;
}

// Builds an expected tool call; the arguments text must be a JSON object, since objectValue is
// dereferenced.
CursorToolCall call(const std::string& name, const std::string& arguments = "{}") {
    return {name, *JSONReader::parse(arguments).objectValue()};
}

// The done line is not an event, so three arrive: two texts and one tool call. emittedText joins
// the text events, "Hel" + "lo", while the output's text comes from the done line.
TEST(BridgeEventStream, TextToolCallAndDone) {
    auto o = readStream(
        "{\"type\":\"text\",\"text\":\"Hel\"}\n"
        "{\"type\":\"tool_call\",\"toolCall\":{\"name\":\"read\",\"arguments\":{\"path\":\"a\"}}}\n"
        "{\"type\":\"text\",\"text\":\"lo\"}\n"
        "{\"type\":\"done\",\"output\":{\"text\":\"Hello\",\"agentID\":\"agent-x\",\"runID\":\"run-x\"}}\n");
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.events.size(), 3u);
    EXPECT_EQ(o.events[0], CursorSDKStreamEvent::text("Hel"));
    EXPECT_EQ(o.events[1], CursorSDKStreamEvent::toolCall(call("read", R"({"path":"a"})")));
    EXPECT_EQ(o.result->output, (CursorSDKOutput{"Hello", {}, "agent-x", "run-x"}));
    EXPECT_EQ(o.result->emittedText, "Hello");
    EXPECT_EQ(o.result->emittedToolCalls, std::vector<CursorToolCall>{call("read", R"({"path":"a"})")});
}

TEST(BridgeEventStream, LineEndingsAndBlankLines) {
    // CRLF, a CR inside a line, a blank line, and a last line without a line feed.
    auto o = readStream(
        "{\"type\":\"text\",\"text\":\"a\"}\r\n"
        "\n"
        "{\"type\":\"te\rxt\",\"text\":\"b\"}\n"
        "{\"type\":\"done\",\"output\":{}}");
    // The CRLF, the blank line and the missing final line feed all pass; the CR inside "te\rxt" is
    // dropped, so that line still reads as a text event.
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.events, (std::vector{CursorSDKStreamEvent::text("a"), CursorSDKStreamEvent::text("b")}));
    // The done output names no ids, so the stream's own "agent-1" and "run-1" fill them.
    EXPECT_EQ(o.result->output, (CursorSDKOutput{"", {}, "agent-1", "run-1"}));
}

TEST(BridgeEventStream, BytesMayArriveInAnyPieces) {
    // The é is two UTF-8 bytes, so feeding single bytes splits a character across calls; the
    // stream must keep partial lines until their line feed.
    std::string all = "{\"type\":\"text\",\"text\":\"é\"}\n{\"type\":\"done\",\"output\":{\"text\":\"é\"}}\n";
    std::vector<CursorSDKStreamEvent> events;
    BridgeEventStream stream("a", "r", [&](const CursorSDKStreamEvent& e) { events.push_back(e); });
    for (char c : all) stream.feed(std::string_view(&c, 1));
    EXPECT_EQ(stream.finish().output.text, "é");
    EXPECT_EQ(events, std::vector{CursorSDKStreamEvent::text("é")});
}

// A line may be as long as the bound (carriage returns do not count); one byte more, however it
// arrives, ends the run before the line is read as JSON.
TEST(BridgeEventStream, ALineLongerThanTheBoundIsRefused) {
    const std::string line = "{\"type\":\"text\",\r\"text\":\"a\"}";
    // The line holds one carriage return, which is not counted, so its counted length is size
    // minus one and fits the bound exactly.
    const std::size_t bound = line.size() - 1;
    std::vector<CursorSDKStreamEvent> events;
    BridgeEventStream fits("a", "r", [&](const CursorSDKStreamEvent& e) { events.push_back(e); }, bound);
    // Both copies fit, the second ending in CRLF, whose CR is not counted either.
    fits.feed(line + "\n" + line + "\r\n");
    EXPECT_EQ(events.size(), 2u);

    const std::string longer = "{\"type\":\"text\",\r\"text\":\"ab\"}";
    // The longer line has one counted byte past the bound and no line feed; whether fed whole, in
    // single bytes or in pieces of seven, feed itself must throw, so the refusal cannot wait for
    // the end of the line.
    for (std::size_t piece : {longer.size(), std::size_t{1}, std::size_t{7}}) {
        // The callback fails the test if any event gets through before the refusal.
        BridgeEventStream refuses("a", "r", [](const CursorSDKStreamEvent&) { FAIL() << "an event came through"; },
                                  bound);
        try {
            for (std::size_t at = 0; at < longer.size(); at += piece) refuses.feed(longer.substr(at, piece));
            ADD_FAILURE() << "a line over the bound was taken, in pieces of " << piece;
        } catch (const RelaydenError& e) {
            EXPECT_EQ(e.errorCase(), RelaydenError::Case::transport);
            EXPECT_EQ(e.errorDescription(),
                      "Cursor SDK bridge sent an event line longer than " + std::to_string(bound) + " bytes.");
        }
    }
}

TEST(BridgeEventStream, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
        std::size_t events;
    };
    // Type names are matched exactly, so "TEXT" is ignored like any unknown type, while a line
    // that is not an object with a string type ends the run. A cut-off last line is a transfer
    // error, unlike a stream that simply never sends done. Error lines map status 401 as text or
    // number, or code "UNAUTHORIZED" with spaces around it, to unauthorized; other errors become
    // upstream with the trimmed message, or a fixed text when none is usable.
    const Case cases[] = {
        {"spaces only line is a JSON error", "   \n", "json", 0},
        {"not JSON", "{not json\n", "json", 0},
        {"upper-case type ignored", "{\"type\":\"TEXT\",\"text\":\"x\"}\n{\"type\":\"done\",\"output\":{}}\n", "", 0},
        {"unknown type ignored", "{\"type\":\"progress\"}\n{\"type\":\"done\",\"output\":{}}\n", "", 0},
        {"object without type", "{\"text\":\"x\"}\n", "transport: Cursor SDK bridge returned an invalid stream event.", 0},
        {"type not a string", "{\"type\":1}\n", "transport: Cursor SDK bridge returned an invalid stream event.", 0},
        {"array line", "[1]\n", "transport: Cursor SDK bridge returned an invalid stream event.", 0},
        {"text without a string ignored", "{\"type\":\"text\",\"text\":5}\n{\"type\":\"done\",\"output\":{}}\n", "", 0},
        {"empty text is an event", "{\"type\":\"text\",\"text\":\"\"}\n{\"type\":\"done\",\"output\":{}}\n", "", 1},
        {"tool call without name ignored", "{\"type\":\"tool_call\",\"toolCall\":{\"arguments\":{}}}\n{\"type\":\"done\",\"output\":{}}\n", "", 0},
        {"done output not an object", "{\"type\":\"done\",\"output\":\"x\"}\n", "transport: Cursor SDK bridge returned an invalid final output.", 0},
        {"done without output", "{\"type\":\"done\"}\n", "transport: Cursor SDK bridge returned an invalid final output.", 0},
        {"text only, no done", "{\"type\":\"text\",\"text\":\"x\"}\n", "transport: Cursor SDK bridge stream ended without a final output.", 1},
        {"empty stream", "", "transport: Cursor SDK bridge stream ended without a final output.", 0},
        {"last line cut short", "{\"type\":\"text\",\"text\":\"a\"}\n{\"type\":\"te",
         "transfer: Cursor SDK bridge ended before its answer was complete.", 1},
        {"error status text 401", "{\"type\":\"error\",\"error\":{\"status\":\"401\"}}\n", "unauthorized", 0},
        {"error status number 401", "{\"type\":\"error\",\"error\":{\"status\":401.7,\"message\":\"m\"}}\n", "unauthorized", 0},
        {"error code unauthorized", "{\"type\":\"error\",\"error\":{\"code\":\" UNAUTHORIZED \",\"message\":\"m\"}}\n", "unauthorized", 0},
        {"error message trimmed", "{\"type\":\"error\",\"error\":{\"status\":500,\"message\":\"  quota  \"}}\n", "upstream: quota", 0},
        {"error blank message", "{\"type\":\"error\",\"error\":{\"message\":\"  \"}}\n", "upstream: Cursor SDK bridge stream failed.", 0},
        {"error message not a string", "{\"type\":\"error\",\"error\":{\"message\":3}}\n", "upstream: Cursor SDK bridge stream failed.", 0},
        {"error without error member", "{\"type\":\"error\"}\n", "upstream: Cursor SDK bridge stream failed.", 0},
        {"error member not an object", "{\"type\":\"error\",\"error\":\"boom\"}\n", "upstream: Cursor SDK bridge stream failed.", 0},
        {"first error ends the run", "{\"type\":\"text\",\"text\":\"a\"}\n{\"type\":\"error\"}\n{\"type\":\"text\",\"text\":\"b\"}\n", "upstream: Cursor SDK bridge stream failed.", 1},
    };
    // Each case runs through its own stream; the name is printed with a failure to tell the cases
    // apart.
    for (const auto& c : cases) {
        auto o = readStream(c.bytes);
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.events.size(), c.events) << c.name;
    }
}

// With no done line, the tool calls seen become the output: its text stays empty while emittedText
// keeps "Looking.", and arguments that are not an object turn into an empty object.
TEST(BridgeEventStream, ToolCallsWithoutDoneMakeTheOutput) {
    auto o = readStream(
        "{\"type\":\"text\",\"text\":\"Looking.\"}\n"
        "{\"type\":\"tool_call\",\"toolCall\":{\"name\":\"read\",\"arguments\":{\"path\":\"a\"}}}\n"
        "{\"type\":\"tool_call\",\"toolCall\":{\"name\":\"ls\",\"arguments\":\"not an object\"}}\n");
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.result->output, (CursorSDKOutput{"", {call("read", R"({"path":"a"})"), call("ls")}, "agent-1", "run-1"}));
    EXPECT_EQ(o.result->emittedText, "Looking.");
}

// Only the last done line counts; the first one's text is not kept.
TEST(BridgeEventStream, LaterDoneReplacesEarlier) {
    auto o = readStream(
        "{\"type\":\"done\",\"output\":{\"text\":\"one\"}}\n"
        "{\"type\":\"done\",\"output\":{\"text\":\"two\"}}\n");
    EXPECT_EQ(o.result->output.text, "two");
}

TEST(BridgeOutput, ToolCallsMember) {
    // bridgeOutput reads a parsed value and falls back to the given ids "a" and "r".
    auto output = [](const std::string& json) { auto v = JSONReader::parse(json); return bridgeOutput(&v, "a", "r"); };
    // The nameless second element is dropped and the named one kept.
    EXPECT_EQ(output(R"({"toolCalls":[{"name":"read","arguments":{"p":1}},{"arguments":{}}]})")->toolCalls,
              std::vector<CursorToolCall>{call("read", R"({"p":1})")});
    // A non-object element, here "x", voids the whole list, not just itself.
    EXPECT_TRUE(output(R"({"toolCalls":[{"name":"read"},"x"]})")->toolCalls.empty());
    // Only the first 1024 elements are read: a nameless one among them leaves its place empty, and
    // what follows them voids nothing.
    std::string calls;
    // Element 5 is nameless, so 1023 of the first 1024 are kept; the "late" call and the "x" come
    // after the 1024th and void nothing.
    for (int i = 0; i < 1024; ++i) calls += i == 5 ? R"({},)" : R"({"name":"read"},)";
    EXPECT_EQ(output(R"({"toolCalls":[)" + calls + R"({"name":"late"},"x"]})")->toolCalls.size(), 1023u);
    // A toolCalls that is not an array gives none, and a text that is not a string is ignored.
    EXPECT_TRUE(output(R"({"toolCalls":"x","text":7})")->toolCalls.empty());
    // A non-string agentID falls back to "a".
    EXPECT_EQ(output(R"({"text":7,"agentID":3})")->agentID, "a");
    // An array at the top is no output at all.
    EXPECT_FALSE(output("[]").has_value());
}

// An answer's calls past the emitted bound are not read: a done line of 5,000 keeps the first
// 1024, in order, and the rest must still be JSON.
TEST(BridgeEventStream, DoneLineKeepsTheCallsThatCanBeEmitted) {
    // Builds a done line with the given number of calls named c0, c1, … each with arguments
    // {"i":n}, followed by one last element.
    auto doneLine = [](int calls, const std::string& last) {
        std::string line = R"({"type":"done","output":{"toolCalls":[)";
        for (int i = 0; i < calls; ++i) line += R"({"name":"c)" + std::to_string(i) + R"(","arguments":{"i":)" + std::to_string(i) + "}},";
        return line + last + "]}}\n";
    };
    auto o = readStream(doneLine(5000, R"({"name":"end"})"));
    ASSERT_EQ(o.error, "");
    // 5001 elements arrive and exactly 1024 are kept.
    ASSERT_EQ(o.result->output.toolCalls.size(), 1024u);
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < 1024; ++i)
        EXPECT_EQ(o.result->output.toolCalls[i], call("c" + std::to_string(i), "{\"i\":" + std::to_string(i) + "}"));
    RELAYDEN_GCC12_STRING_INSERT_END
    EXPECT_EQ(readStream(doneLine(5000, R"({"name":"end",})")).error, "json");
    EXPECT_EQ(readStream(doneLine(5000, "\"\xff\"")).error, "json");
}

TEST(BridgeRequestBody, Members) {
    PreparedChatRequest p;
    p.model = "composer-2.5-fast";
    p.cursorModelID = "composer-2.5";
    p.prompt = "Do it / now";
    auto body = bridgeRequestBody("key", "agent-1", "run-1", p);
    // Compared with sorted members: the model sent is cursorModelID, not model; tools is empty and
    // workingDirectory is "" when the request has no tool context, and no incrementalPrompt member
    // appears.
    EXPECT_EQ(*JSONWriter::write(body, JSONStyle::compactSorted()),
              R"({"apiKey":"key","model":"composer-2.5","prompt":"Do it / now",)"
              R"("promptAlreadyPrepared":true,"requestId":"run-1","sessionKey":"agent-1","streamEvents":true,)"
              R"("tools":[],"workingDirectory":""})");

    // The text form must equal the compact writing of the body.
    EXPECT_EQ(bridgeRequestText("key", "agent-1", "run-1", p), JSONWriter::write(body, JSONStyle::compact()));
    // The incremental prompt travels only when it is not the prompt itself.
    p.incrementalPrompt = p.prompt;
    // An incremental prompt equal to the prompt leaves the body unchanged.
    EXPECT_EQ(bridgeRequestBody("key", "agent-1", "run-1", p), body);
    EXPECT_EQ(bridgeRequestText("key", "agent-1", "run-1", p), JSONWriter::write(body, JSONStyle::compact()));

    // Quotes and a line feed check that the text form escapes the same way the writer does.
    p.incrementalPrompt = "now \"quoted\"\n";
    p.sessionKey = "conversation-7";
    p.toolContext = ToolCallContext{"/work/project"};
    body = bridgeRequestBody("key", "agent-1", "run-1", p);
    EXPECT_EQ(bridgeRequestText("key", "agent-1", "run-1", p), JSONWriter::write(body, JSONStyle::compact()));
    p.incrementalPrompt = "now";
    body = bridgeRequestBody("key", "agent-1", "run-1", p);
    // A different incremental prompt is sent, the request's session key replaces the agent id, and
    // the tool context's folder becomes workingDirectory.
    EXPECT_EQ(*body.getString("incrementalPrompt"), "now");
    EXPECT_EQ(*body.getString("sessionKey"), "conversation-7");
    EXPECT_EQ(*body.getString("workingDirectory"), "/work/project");

    p.toolContext = ToolCallContext{};
    // A tool context without a folder still sends an empty workingDirectory.
    EXPECT_EQ(*bridgeRequestBody("key", "agent-1", "run-1", p).getString("workingDirectory"), "");

    // A session key of any length is sent at most 256 bytes long; shorter ones as they are.
    p.sessionKey = std::string(256, 'k');
    EXPECT_EQ(*bridgeRequestBody("key", "agent-1", "run-1", p).getString("sessionKey"), *p.sessionKey);
    p.sessionKey = std::string(60000, 'k');
    EXPECT_EQ(*bridgeRequestBody("key", "agent-1", "run-1", p).getString("sessionKey"),
              CursorSDKSessionStore::boundedKey(*p.sessionKey));
}

TEST(BridgeRequestBody, ToolObjects) {
    auto schema = JSONReader::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})");
    // read_file, Run-Command and Semantic Search come out with their name only, whatever
    // description and schema they carry. For the rest an absent or empty description is left out
    // while a blank one is kept, an absent schema is left out and a null one is sent as null.
    std::vector<OpenAIToolSpec> tools = {
        {"read_file", "Reads a file", schema},
        {"Run-Command", "Runs", schema},
        {"Semantic Search", std::nullopt, std::nullopt},
        {"read_files", "Reads files", schema},
        {"apply_patch", "", schema},
        {"note", "   ", JSONValue(nullptr)},
        {"bare", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*JSONWriter::write(JSONValue(bridgeToolObjects(tools)), JSONStyle::compact()),
              R"([{"name":"read_file"},{"name":"Run-Command"},{"name":"Semantic Search"},)"
              R"({"name":"read_files","description":"Reads files","parameters":{"type":"object","properties":{"path":{"type":"string"}}}},)"
              R"({"name":"apply_patch","parameters":{"type":"object","properties":{"path":{"type":"string"}}}},)"
              R"({"name":"note","description":"   ","parameters":null},{"name":"bare"}])");
}

TEST(BridgeRequestBody, ToolsAreThoseTheSelectionPicks) {
    PreparedChatRequest p;
    p.tools = {{"read_files", "Reads files", std::nullopt}, {"bash", "Runs", std::nullopt}};
    p.prompt = "Tell me a joke.";
    // A prompt that does not ask for a tool call sends no tools at all.
    EXPECT_TRUE(bridgeRequestBody("k", "a", "r", p).getArray("tools")->empty());
    p.prompt = "Tell me a joke.\nYou must call at least one tool.";
    // With the demand for a tool call, both tools are sent; bash loses its description, and
    // read_files keeps its own.
    auto tools = *bridgeRequestBody("k", "a", "r", p).getArray("tools");
    // Compared as a set, so the order in which the tools are sent does not matter.
    std::set<std::string> sent;
    for (const auto& t : tools) sent.insert(JSONValue(t).dump());
    EXPECT_EQ(sent, (std::set<std::string>{R"({"name":"read_files","description":"Reads files"})", R"({"name":"bash"})"}));
}

TEST(BridgeUsesSDKBuiltin, Table) {
    // Names match whatever their case, and underscore, hyphen, dot and space are treated alike:
    // "WRITE-FILE", "read.file" and "sub agent task" are all accepted.
    for (const char* yes : {"shell", "Bash", "run_command", "WRITE-FILE", "read.file", "todo_write", "sub agent task",
                            "record_screen", "image-gen", "Semantic Search", "ls", "update_todos"}) {
        EXPECT_TRUE(bridgeUsesSDKBuiltin(yes)) << yes;
    }
    // Letters outside ASCII are kept, so they make a different name.
    for (const char* no : {"read_files", "apply_patch", "webfetch", "readé", "", "shell2", "bashtool"}) {
        EXPECT_FALSE(bridgeUsesSDKBuiltin(no)) << no;
    }
}

}  // namespace
