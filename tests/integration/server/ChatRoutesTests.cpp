// The completion and chat-completion rows over real loopback HTTP, with a
// scripted agent behind the server.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <set>
#include <thread>

#include "model/RelaydenError.h"
#include "openai/ChatRequestPreparation.h"
#include "server/LocalAPIServer.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "testlib/ChatTestSupport.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ScriptedHarness.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers post() sends by default: a bearer value and a JSON content type. With a saved key,
// requests carrying them run. When start() is given withKey=false, BadBodyBeforeKeyBeforeAgent
// shows them refused with 401.
const Headers kPlaceholderKey = {{"Authorization", "Bearer nimbus-quart"}, {"Content-Type", "application/json"}};

// Builds a one-message chat body for composer-2.5. stream adds "stream":true, and includeUsage
// adds stream_options.include_usage, which the streamed test needs to get a usage frame between
// the finish frame and [DONE].
std::string chatBody(const std::string& userText, bool stream = false, bool includeUsage = false) {
    JSONObject body{{"model", "composer-2.5"},
                    {"messages", JSONArray{JSONObject{{"role", "user"}, {"content", userText}}}}};
    if (stream) body.set("stream", true);
    if (includeUsage) body.set("stream_options", JSONObject{{"include_usage", true}});
    return JSONValue(body).dump();
}

// The streamed pieces "Hel" and "lo there" join to "Hello there", one character short of the final
// text "Hello there!". The streamed chat test expects that remainder "!" as a third delta.
ScriptedRun helloRun() {
    return ScriptedRun{{"say hello"},
                       {ScriptedStep::of(CursorSDKStreamEvent::text("Hel")),
                        ScriptedStep::of(CursorSDKStreamEvent::text("lo there")),
                        ScriptedStep::of(CursorSDKStreamEvent::done({"Hello there!", {}, "agent-1", "run-1"}))}};
}

// Each test calls start() itself. Request events arrive from server threads through the observer
// given to LocalAPIServer. They are appended to events_ under mutex_, and eventNumber() blocks on
// changed_ until enough have arrived.
class ChatRoutes : public ::testing::Test {
protected:
    // Replaces the harness and server, so a test may call it again after resetting server_. The
    // settings lambda captures settings by value, so it stays valid after start() returns.
    void start(std::vector<ScriptedRun> runs, bool withKey = true) {
        harness_ = std::make_shared<ScriptedHarness>(std::move(runs));
        RelaydenSettings settings;
        if (withKey) settings.relaydenKey = "saved-key";
        server_ = std::make_unique<LocalAPIServer>([settings] { return settings; }, harness_, 512,
                                                   [this](const LocalAPIRequestEvent& e) {
                                                       std::lock_guard lock(mutex_);
                                                       events_.push_back(e);
                                                       changed_.notify_all();
                                                   });
        // Port 0 lets the system choose a free port. The bound port is read back so that post()
        // can reach it.
        server_->start(0);
        port_ = *server_->port();
    }

    // Opens the gate first, so a run held at a ScriptedStep::gate() is released before the server
    // and harness are destroyed.
    void TearDown() override {
        if (harness_) harness_->openGate();
        server_.reset();
        harness_.reset();
    }

    LoopbackAnswer post(const std::string& path, const std::string& body, const Headers& headers = kPlaceholderKey) {
        return httpExchange(port_, httpRequestText("POST", path, body, headers));
    }

    // n is 1-based: eventNumber(1) waits for the first event. It has no timeout, so a request that
    // never reports its event hangs the test. It returns a copy, because events_ may grow after
    // the lock is released.
    LocalAPIRequestEvent eventNumber(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= n; });
        return events_[n - 1];
    }

    std::shared_ptr<ScriptedHarness> harness_;
    std::unique_ptr<LocalAPIServer> server_;
    std::uint16_t port_ = 0;
    // Guards events_, which the observer fills from server threads while the test thread reads it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LocalAPIRequestEvent> events_;
};

TEST_F(ChatRoutes, WholeChatAnswerWithUsageReported) {
    start({helloRun()});
    auto answer = post("/v1/chat/completions", chatBody("say hello"));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    auto json = JSONReader::parse(answer.body);
    // The id is "chatcmpl_" followed by exactly 32 uppercase hex digits.
    EXPECT_TRUE(text::regexSearch("^chatcmpl_[0-9A-F]{32}$", *json.getString("id")));
    const auto& choice = (*json.getArray("choices"))[0];
    EXPECT_EQ(*choice.get("message")->getString("content"), "Hello there!");
    EXPECT_EQ(*choice.getString("finish_reason"), "stop");
    EXPECT_EQ(*json.getString("cursor_agent_id"), "agent-1");
    // The request event is recorded separately from the HTTP answer, so the test waits for it
    // instead of reading it at once.
    auto event = eventNumber(1);
    EXPECT_EQ(event.path, "/v1/chat/completions");
    EXPECT_FALSE(event.streaming);
    ASSERT_TRUE(event.usage);
    EXPECT_EQ(event.usage->outputTokens, 4);  // 12 characters + "[]"
}

// Asks for usage as well, so the stream carries both a finish frame and a usage frame before
// [DONE].
TEST_F(ChatRoutes, StreamedChatOneFramePerChunkThenUsageAndDone) {
    start({helloRun()});
    // Posts to the path without the /v1 prefix. The recorded event below still names
    // "/v1/chat/completions".
    auto answer = post("/chat/completions", chatBody("say hello", true, true));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.headers["content-type"], "text/event-stream; charset=utf-8");
    EXPECT_EQ(answer.headers["cache-control"], "no-cache, no-transform");
    EXPECT_EQ(answer.headers["x-accel-buffering"], "no");
    // The 7 chunks are: chunk 0, which is not inspected; three content deltas; the finish frame;
    // the usage frame; and [DONE].
    ASSERT_EQ(answer.chunks.size(), 7u) << answer.body;
    std::vector<std::string> deltas;
    for (std::size_t i = 1; i <= 3; ++i) {
        auto frame = chat::frameJSON(answer.chunks[i]);
        deltas.push_back(*(*frame.getArray("choices"))[0].get("delta")->getString("content"));
    }
    // The third delta is the "!" that the done event's text adds beyond the streamed pieces.
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo there", "!"}));
    auto finish = chat::frameJSON(answer.chunks[4]);
    EXPECT_EQ(*(*finish.getArray("choices"))[0].getString("finish_reason"), "stop");
    auto usage = chat::frameJSON(answer.chunks[5]);
    // The usage frame carries no choices, only the usage object.
    EXPECT_TRUE(usage.getArray("choices")->empty());
    EXPECT_EQ(answer.chunks[6], "data: [DONE]\n\n");

    auto event = eventNumber(1);
    EXPECT_TRUE(event.streaming);
    EXPECT_EQ(event.status, 200);
    EXPECT_EQ(event.path, "/v1/chat/completions");
    ASSERT_TRUE(event.usage);
    // The recorded event counts the same tokens the client was told in the usage frame.
    EXPECT_EQ(event.usage->inputTokens, *usage.get("usage")->getDouble("prompt_tokens"));
    EXPECT_EQ(event.usage->outputTokens, *usage.get("usage")->getDouble("completion_tokens"));
}

TEST_F(ChatRoutes, AgentErrorMidStreamBecomesTheErrorFrame) {
    // The run streams "partial" and then throws an upstream RelaydenError instead of sending a
    // done event.
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text("partial")),
                            ScriptedStep::fail(std::make_exception_ptr(RelaydenError::upstream("The run failed.")))}}});
    auto answer = post("/v1/chat/completions", chatBody("anything", true));
    ASSERT_EQ(answer.status, 200);
    // Status 200 was already sent with the first chunk. The failure therefore arrives as a third
    // chunk: an SSE "event: error" frame carrying the error's message, type and code.
    ASSERT_EQ(answer.chunks.size(), 3u) << answer.body;
    EXPECT_EQ(answer.chunks[2],
              "event: error\ndata: {\"error\":{\"message\":\"The run failed.\",\"type\":\"relayden_error\","
              "\"code\":\"upstream_error\"}}\n\n");
    // The chunked body is still closed with the zero-length last chunk, so the client sees a
    // complete response.
    EXPECT_TRUE(text::endsWith(answer.raw, "0\r\n\r\n"));
    auto event = eventNumber(1);
    EXPECT_EQ(event.status, 200);
    EXPECT_TRUE(event.streaming);
    // A failed run records no usage, but the event keeps status 200.
    EXPECT_FALSE(event.usage);
}

TEST_F(ChatRoutes, BadBodyBeforeKeyBeforeAgent) {
    start({helloRun()}, /*withKey=*/false);
    // No saved key and no headers, yet each malformed body gets 400, not 401: the body is checked
    // before the key.
    for (const std::string path : {"/v1/chat/completions", "/v1/completions"}) {
        EXPECT_EQ(post(path, "[]", {}).status, 400) << path;
        EXPECT_EQ(post(path, "", {}).status, 400) << path;
        // Not JSON at all: the client's fault, which the OpenAI clients do not retry.
        auto notJSON = post(path, "{\"model\":", {});
        EXPECT_EQ(notJSON.status, 400) << path;
        EXPECT_EQ(*JSONReader::parse(notJSON.body).get("error")->getString("type"), "invalid_request_error");
        // The body "{\"model\":" is 9 bytes long, so byte 9 is the end of input, where the value
        // was expected.
        EXPECT_EQ(*JSONReader::parse(notJSON.body).get("error")->getString("message"),
                  "The request body is not valid JSON (a value is missing, at byte 9).");
    }
    // A well-formed body with the default headers, but no saved key, is refused with 401 and code
    // "unauthorized".
    auto missing = post("/v1/chat/completions", chatBody("say hello"));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(*JSONReader::parse(missing.body).get("error")->getString("code"), "unauthorized");
    EXPECT_EQ(post("/v1/completions", R"({"model":"composer-2.5","prompt":"hi"})").status, 401);
    // None of the refused requests reached the agent.
    EXPECT_TRUE(harness_->calls().empty());
    // A key of the client's own runs the agent and reaches it unchanged.
    auto own = post("/v1/chat/completions", chatBody("say hello"), {{"Authorization", "Bearer sk-own"}});
    EXPECT_EQ(own.status, 200);
    // Only the request with its own key ran, and its Authorization header was forwarded as sent.
    ASSERT_EQ(harness_->calls().size(), 1u);
    EXPECT_EQ(harness_->calls()[0].authorization, "Bearer sk-own");
}

TEST_F(ChatRoutes, CrossOriginPageNeedsItsOwnKey) {
    start({helloRun()});
    auto headers = kPlaceholderKey;
    // A page of another origin is refused even though a saved key exists.
    headers.push_back({"Origin", "https://example.com"});
    EXPECT_EQ(post("/v1/chat/completions", chatBody("say hello"), headers).status, 401);
    // Refused from the request's head: whatever the body holds is never prepared, also where
    // it would only be counted.
    for (const std::string path : {"/v1/chat/completions", "/v1/completions", "/v1/responses", "/v1/responses/compact",
                                   "/v1/responses/input_tokens"})
        for (const std::string body : {"[]", "{\"model\":", R"({"input":"hi","previous_response_id":"resp_unknown"})"})
            EXPECT_EQ(post(path, body, headers).status, 401) << path << " " << body;
    // None of the cross-origin requests reached the agent, whatever their body.
    EXPECT_TRUE(harness_->calls().empty());
    // The same request from a localhost page origin is accepted with the saved key.
    headers.back().second = "http://localhost:3000";
    EXPECT_EQ(post("/v1/chat/completions", chatBody("say hello"), headers).status, 200);
    // Loopback pages and clients without an origin count without a key; a page with its own may too.
    for (const auto& origin : {std::optional<std::string>("http://127.0.0.1:5173"), std::optional<std::string>()}) {
        Headers plain = {{"Content-Type", "application/json"}};
        if (origin) plain.push_back({"Origin", *origin});
        EXPECT_EQ(post("/v1/responses/input_tokens", R"({"input":"hi"})", plain).status, 200);
    }
    // A foreign origin is accepted once it brings its own bearer key.
    EXPECT_EQ(post("/v1/responses/input_tokens", R"({"input":"hi"})",
                   {{"Origin", "https://example.com"}, {"Authorization", "Bearer sk-own"}})
                  .status,
              200);
}

TEST_F(ChatRoutes, TitleRequestIsAnsweredLocallyAsOneStreamPiece) {
    start({helloRun()});
    // Uses the first record of the capture file; its body is sent exactly as captured.
    auto capture = readCapture("opencode.jsonl")[0];
    auto body = capture.get("body")->dump();
    auto answer = post("/v1/chat/completions", body);
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.headers["content-type"], "text/event-stream; charset=utf-8");
    // The whole answer is one chunk holding at least four SSE frames, and the harness is never
    // called. The request is answered without running the agent.
    ASSERT_EQ(answer.chunks.size(), 1u);
    auto frames = chat::splitFrames(answer.chunks[0]);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames.back(), "data: [DONE]\n\n");
    EXPECT_TRUE(harness_->calls().empty());
    auto event = eventNumber(1);
    EXPECT_TRUE(event.streaming);
    // The local answer still records a streaming event with usage.
    EXPECT_TRUE(event.usage);

    // Still validated like any other chat request.
    server_.reset();
    // The server is rebuilt without a saved key. The same body is then refused with 401, so the
    // local answer comes only after the usual key check.
    start({helloRun()}, /*withKey=*/false);
    EXPECT_EQ(post("/v1/chat/completions", body).status, 401);
}

TEST_F(ChatRoutes, SessionKeyFromSessionHeadersElseWorkingDirectory) {
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::done({"ok", {}, "", ""}))}}});
    // Uses the second capture record. Only its headers whose names contain "session" are forwarded
    // with the default headers.
    auto capture = readCapture("opencode.jsonl")[1];
    auto body = capture.get("body")->dump();
    Headers headers = kPlaceholderKey;
    for (const auto& m : *capture.get("headers")->objectValue())
        if (text::contains(m.key, "session")) headers.push_back({m.key, *m.value.stringValue()});
    EXPECT_EQ(post("/v1/chat/completions", body, headers).status, 200);
    ASSERT_EQ(harness_->calls().size(), 1u);
    // The session key comes from the forwarded session headers.
    EXPECT_EQ(harness_->calls()[0].prepared.sessionKey, "ses_d8b44cb0fffevQJjUXu8KHxEeF");

    // A blank affinity header falls through to the conversation's working directory.
    auto directory = OpenAICompatibility::prepareChatRequest(body).toolContext;
    ASSERT_TRUE(directory && directory->workingDirectory);
    auto blank = kPlaceholderKey;
    // A header value of only spaces counts as absent, so the working directory is used instead.
    blank.push_back({"X-Session-Affinity", "   "});
    EXPECT_EQ(post("/v1/chat/completions", body, blank).status, 200);
    EXPECT_EQ(harness_->calls()[1].prepared.sessionKey, directory->workingDirectory);

    // A plain chat has neither session header nor working directory, so the session key stays
    // empty.
    EXPECT_EQ(post("/v1/chat/completions", chatBody("plain")).status, 200);
    EXPECT_EQ(harness_->calls()[2].prepared.sessionKey, std::nullopt);
}

TEST_F(ChatRoutes, IdsAreFreshPerAnswer) {
    start({helloRun(), ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::done({"x", {}, "", ""}))}}});
    std::set<std::string> ids;
    // Three rounds of one chat and one completion give six ids. The set keeping all six proves no
    // id repeats, across both routes.
    for (int i = 0; i < 3; ++i) {
        auto chat = JSONReader::parse(post("/v1/chat/completions", chatBody("say hello")).body);
        EXPECT_TRUE(text::regexSearch("^chatcmpl_[0-9A-F]{32}$", *chat.getString("id")));
        ids.insert(*chat.getString("id"));
        auto completion = JSONReader::parse(post("/v1/completions", R"({"model":"composer-2.5","prompt":"hi"})").body);
        // Completion ids use the "cmpl_" prefix with the same 32 hex digits.
        EXPECT_TRUE(text::regexSearch("^cmpl_[0-9A-F]{32}$", *completion.getString("id")));
        ids.insert(*completion.getString("id"));
    }
    EXPECT_EQ(ids.size(), 6u);
}

TEST_F(ChatRoutes, LegacyCompletionWholeAndStreamed) {
    // The run streams " there", makes a tool call, and then finishes with " there was", which
    // extends the streamed text.
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text(" there")),
                            ScriptedStep::of(CursorSDKStreamEvent::toolCall(chat::readCall("x"))),
                            ScriptedStep::of(CursorSDKStreamEvent::done({" there was", {}, "", ""}))}}});
    auto whole = post("/v1/completions", R"({"model":"composer-2.5","prompt":"once"})");
    ASSERT_EQ(whole.status, 200);
    auto json = JSONReader::parse(whole.body);
    EXPECT_EQ(*json.getString("object"), "text_completion");
    // The whole answer takes the done event's full text; the tool call adds nothing to it.
    EXPECT_EQ(*(*json.getArray("choices"))[0].getString("text"), " there was");

    auto streamed = post("/v1/completions", R"({"model":"composer-2.5","prompt":"once","stream":true})");
    ASSERT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.headers["content-type"], "text/event-stream; charset=utf-8");
    // Four chunks. The first two carry text, chunk 2 is not inspected, and chunk 3 is [DONE].
    ASSERT_EQ(streamed.chunks.size(), 4u) << streamed.body;
    std::string text;
    for (std::size_t i = 0; i < 2; ++i)
        text += *(*chat::frameJSON(streamed.chunks[i]).getArray("choices"))[0].getString("text");
    // " there" from the text event, plus the remainder " was" from the done text, gives " there
    // was".
    EXPECT_EQ(text, " there was");
    EXPECT_EQ(streamed.chunks[3], "data: [DONE]\n\n");
}

TEST_F(ChatRoutes, ClientLeavingMidStreamDoesNotStopTheRun) {
    // The gate holds the run after "first", so the client can leave while the run is paused.
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text("first")), ScriptedStep::gate(),
                            ScriptedStep::of(CursorSDKStreamEvent::text(" second")),
                            ScriptedStep::of(CursorSDKStreamEvent::text(" third")),
                            ScriptedStep::of(CursorSDKStreamEvent::done({"first second third", {}, "", ""}))}}});
    // Sends the request on a raw socket, so the test can read part of the stream and then close
    // it.
    int fd = httpSend(port_, httpRequestText("POST", "/v1/chat/completions", chatBody("go", true), kPlaceholderKey));
    auto seen = httpReadUntil(fd, "first");
    EXPECT_NE(seen.find("\"content\":\"first\""), std::string::npos);
    ::close(fd);
    // Released only after the client is gone; the remaining text is written to a closed
    // connection.
    harness_->openGate();
    // The run still completes, and its event is still recorded with status 200.
    harness_->waitForFinishedRuns(1);
    auto event = eventNumber(1);
    EXPECT_TRUE(event.streaming);
    EXPECT_EQ(event.status, 200);
    EXPECT_EQ(event.path, "/v1/chat/completions");
}

// Once a chat is prepared, it holds of the memory budget what its prepared request holds, not the
// room its preparation took, for the whole run.
TEST_F(ChatRoutes, APreparedChatGivesBackWhatItsPreparationTook) {
    // The gate holds the prepared chat in the agent, so the memory it keeps can be measured
    // mid-run.
    start({ScriptedRun{{}, {ScriptedStep::gate(), ScriptedStep::of(CursorSDKStreamEvent::done({"ok", {}, "", ""}))}}});
    // 4 << 20 is 4,194,304 bytes, the size of the single user message.
    const std::size_t message = std::size_t{4} << 20;
    LoopbackAnswer answer;
    // post() blocks until the gate opens, so it runs on its own thread while the test polls for
    // the agent call.
    std::thread client([&] { answer = post("/v1/chat/completions", chatBody(std::string(message, 'w'))); });
    while (harness_->calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The prompts with the message (which the head reserved three times over); nothing is stored.
    const auto held = server_->listener().memory()->held();
    // Between 4 MiB and 10 MiB (2.5 times the message): more than the message itself, less than
    // the head's threefold reservation.
    EXPECT_GT(held, message);
    EXPECT_LT(held, 5 * message / 2);
    harness_->openGate();
    client.join();
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Waits for the listener to finish the request before checking that the memory budget is back
    // to zero.
    server_->listener().waitUntilIdle();
    EXPECT_EQ(server_->listener().memory()->held(), 0u);
}

// A chat whose history holds one call of the client's tool "deep", with these arguments.
std::string oneToolCallChat(const JSONValue& parameters, const JSONObject& arguments) {
    // The assistant's call stores its arguments as a JSON string, as the chat format requires.
    // tool_choice is "required", and the schema of "deep" is the one the test passes in.
    JSONObject body{
        {"model", "composer-2.5"},
        {"messages", JSONArray{JSONObject{{"role", "user"}, {"content", "call it"}},
                               JSONObject{{"role", "assistant"},
                                          {"content", nullptr},
                                          {"tool_calls", JSONArray{JSONObject{
                                                             {"id", "call_1"},
                                                             {"type", "function"},
                                                             {"function", JSONObject{{"name", "deep"},
                                                                                     {"arguments", JSONValue(arguments).dump()}}}}}}},
                               JSONObject{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "done"}}}},
        {"tools", JSONArray{JSONObject{{"type", "function"},
                                       {"function", JSONObject{{"name", "deep"}, {"parameters", parameters}}}}}},
        {"tool_choice", "required"}};
    return JSONValue(body).dump();
}

// A client on this machine may POST text/plain without a key: the saved key runs it.
const Headers kPlainClient = {{"Content-Type", "text/plain"}};

// Sums user and system CPU time of the whole process. The server runs in this process, so its work
// is included.
std::chrono::microseconds processCPUTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// The client schemas a request sends are checked while the prompt is built, so their cost is
// bounded there (a page of another origin without a key is refused before).
TEST_F(ChatRoutes, SchemaOfDoublingReferencesIsAnswered) {
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::done({"ok", {}, "", ""}))}}});
    std::string level = R"({"type":"string"})";
    // Each of the 24 levels offers two references to the level below. Expanding them naively
    // visits 2^24, about 16.8 million, paths to the innermost string schema.
    for (int i = 0; i < 24; ++i)
        level = R"({"oneOf":[{"$ref":"#/$defs/n"},{"$ref":"#/$defs/n"}],"$defs":{"n":)" + level + "}}";
    JSONValue schema = JSONReader::parse(R"({"type":"object","properties":{"x":)" + level + "}}");
    // The argument x is the number 5, not a string, so checking it walks the reference tree.
    auto answer = post("/v1/chat/completions", oneToolCallChat(schema, JSONObject{{"x", 5}}), kPlainClient);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    // The request still reaches the agent exactly once.
    EXPECT_EQ(harness_->calls().size(), 1u);
}

// Patterns on which backtracking runs away: RE2 answers the first five in linear time; the
// look-arounds of the others stay with ICU, whose searches share the request's matching time.
TEST_F(ChatRoutes, CatastrophicPatternsCostLittleTime) {
    start({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::done({"ok", {}, "", ""}))}}});
    const char* const patterns[] = {"^(.*)*x$",      "^(a+)+$",        "^(a|aa)+$",      "^(a*)*b$",     "^(.*a){20}x$",
                                    "^(?=a)(.*)*x$", "^(?!b)(a+)+$",   "^(?=a)(a|aa)+$", "(?<=a)(a*)*b", "^(?!x)(.*a){20}x$"};
    JSONObject properties, arguments;
    // Pattern i becomes property "p" + i. Its argument is 4000 'a' followed by "!", a string on
    // which these patterns backtrack.
    for (std::size_t i = 0; i < std::size(patterns); ++i) {
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        std::string name = "p" + std::to_string(i);
        properties.set(name, JSONObject{{"type", "string"}, {"pattern", patterns[i]}});
        RELAYDEN_GCC12_STRING_INSERT_END
        arguments.set(name, std::string(4000, 'a') + "!");
    }
    JSONValue schema = JSONObject{{"type", "object"}, {"properties", properties}};
    // The CPU time is read around the single request.
    auto before = processCPUTime();
    auto answer = post("/v1/chat/completions", oneToolCallChat(schema, arguments), kPlainClient);
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(processCPUTime() - before);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    // Unbounded, these searches cost minutes; bounded, a fraction of a second.
    EXPECT_LT(used.count(), 1000);
}

TEST_F(ChatRoutes, TooManyToolsIsABadRequestOnEitherRoute) {
    start({helloRun()});
    JSONArray tools;
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < 5000; ++i)
        tools.push_back(JSONObject{{"type", "function"}, {"function", JSONObject{{"name", "t" + std::to_string(i)}}}});
    RELAYDEN_GCC12_STRING_INSERT_END
    JSONObject chat = *JSONReader::parse(chatBody("say hello")).objectValue();
    chat.set("tools", tools);
    JSONObject responses{{"model", "composer-2.5"}, {"input", "say hello"}, {"tools", tools}};
    for (const auto& [path, body] : {std::pair<std::string, JSONValue>{"/v1/chat/completions", chat},
                                     std::pair<std::string, JSONValue>{"/v1/responses", responses}}) {
        auto answer = post(path, body.dump());
        ASSERT_EQ(answer.status, 400) << path << answer.raw;
        JSONValue parsed = JSONReader::parse(answer.body);
        const JSONValue* error = parsed.get("error");
        ASSERT_TRUE(error) << answer.body;
        // Both routes refuse the list with the same message.
        EXPECT_EQ(*error->getString("message"), "tools must not list more than 4096 tools.");
    }
    // Neither request reached the agent.
    EXPECT_TRUE(harness_->calls().empty());
}

}  // namespace
