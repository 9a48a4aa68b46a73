// The Responses rows over real loopback HTTP, against a scripted agent.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "model/RelaydenError.h"
#include "server/LocalAPIServer.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ScriptedHarness.h"
#include "testlib/ServerProcess.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One function tool named bash with a required string command. The tool-call test sends it with
// both requests and expects the agent's shell call to come back as a function_call named bash.
const char* kBashTools = R"([{"type":"function","name":"bash","description":"Run a command",
    "parameters":{"type":"object","properties":{"command":{"type":"string"}},"required":["command"]}}])";

// Wraps one agent stream event as a step of a scripted run.
ScriptedStep event(CursorSDKStreamEvent e) { return ScriptedStep::of(std::move(e)); }
// Builds the final step of a run: a done event carrying the answer text and any tool calls, with
// the fixed agent and run ids "agent-1" and "run-1".
ScriptedStep done(std::string text, std::vector<CursorToolCall> calls = {}) {
    return event(CursorSDKStreamEvent::done(CursorSDKOutput{std::move(text), std::move(calls), "agent-1", "run-1"}));
}

// Each test starts one in-process server over a scripted agent and talks to it only through real
// loopback HTTP requests. The store is inspected directly through the server.
class ResponsesRoutes : public ::testing::Test {
protected:
    // Each run pairs a list of prompt strings with the steps the agent plays. The tests list runs
    // keyed on prompt text first and an empty-keyed run last. With withKey false, relaydenKey
    // stays unset, and requests must then carry an Authorization header of their own.
    void serve(std::vector<ScriptedRun> runs, bool withKey = true, HTTPListenerConfig config = {}) {
        harness = std::make_shared<ScriptedHarness>(std::move(runs));
        RelaydenSettings settings;
        if (withKey) settings.relaydenKey = "test-key";
        // The settings are captured by value, so every read returns the same settings for the
        // server's lifetime.
        server = std::make_unique<LocalAPIServer>([settings] { return settings; }, harness, 512, nullptr, config);
        // Port 0 lets the system choose a free port. It is read back only after start.
        server->start(0);
        port = *server->port();
    }
    // reset() leaves server null, so TearDown may run twice. The budget-at-rest test calls it
    // directly between its rows, and the fixture calls it again at the end.
    void TearDown() override {
        if (server) server->stop();
        server.reset();
    }

    LoopbackAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                        Headers headers = {}) {
        // The JSON content type is added only when a body is sent, so GET, HEAD, DELETE and
        // bodiless POSTs go out without one.
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return httpExchange(port, httpRequestText(method, path, body, headers));
    }
    JSONValue created(const std::string& body, Headers headers = {}) {
        auto answer = send("POST", "/v1/responses", body, std::move(headers));
        // Non-fatal on purpose: the test goes on and parses whatever came back, with the body
        // printed beside the failure.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return JSONReader::parse(answer.body);
    }
    // Dereferenced without a check, so it is only called after serve.
    LocalResponseSessionStore& store() { return *server->responseSessions(); }

    std::shared_ptr<ScriptedHarness> harness;
    std::unique_ptr<LocalAPIServer> server;
    std::uint16_t port = 0;
};

// Returns error.code, or an empty string when either the error object or its code is missing. The
// body must still parse as JSON.
std::string errorCode(const LoopbackAnswer& answer) {
    auto body = JSONReader::parse(answer.body);
    auto code = body.get("error") ? body.get("error")->getString("code") : nullptr;
    return code ? *code : std::string();
}

// A stored response is read back byte for byte. HEAD gives the same length with no body. Cancel is
// refused but leaves the response readable. An unknown id is 404 even for cancel.
TEST_F(ResponsesRoutes, RetrievalReturnsTheStoredBytesUnchanged) {
    serve({{{}, {event(CursorSDKStreamEvent::text("Hi/there")), done("Hi/there")}}});
    auto answer = send("POST", "/v1/responses", R"({"model":"composer-2.5","input":"say hi"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto id = *JSONReader::parse(answer.body).getString("id");
    EXPECT_TRUE(text::startsWith(id, "resp_"));
    // The id is the 5-character "resp_" prefix and 32 more characters, 37 in all.
    EXPECT_EQ(id.size(), 5u + 32u);

    auto retrieved = send("GET", "/v1/responses/" + id);
    EXPECT_EQ(retrieved.status, 200);
    EXPECT_EQ(retrieved.body, answer.body);
    EXPECT_EQ(retrieved.headers["content-type"], "application/json; charset=utf-8");

    auto head = send("HEAD", "/v1/responses/" + id);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(answer.body.size()));
    EXPECT_EQ(head.body, "");

    auto items = JSONReader::parse(send("GET", "/v1/responses/" + id + "/input_items").body);
    // A single string input becomes one input item, numbered from item_0.
    ASSERT_EQ(items.getArray("data")->size(), 1u);
    EXPECT_EQ(*items.getString("first_id"), "item_0");

    // Known: cancel answers 400 and leaves the response retrievable.
    auto cancel = send("POST", "/v1/responses/" + id + "/cancel");
    EXPECT_EQ(cancel.status, 400);
    EXPECT_EQ(*JSONReader::parse(cancel.body).get("error")->getString("message"),
              "Only background responses can be cancelled. Relayden runs local responses synchronously.");
    EXPECT_EQ(send("GET", "/v1/responses/" + id).body, answer.body);
    // A cancel of an unknown id is a 404, not the 400 a known response gets.
    EXPECT_EQ(send("POST", "/v1/responses/resp_unknown/cancel").status, 404);
}

// With store false the response cannot be read, listed or cancelled, yet a continuation of it
// still works and it can be deleted once.
TEST_F(ResponsesRoutes, StoreFalseKeepsOnlyWhatContinuationNeeds) {
    serve({{{"USER: second"}, {done("second answer")}}, {{}, {done("first answer")}}});
    auto first = created(R"({"input":"first","store":false})");
    auto id = *first.getString("id");
    EXPECT_EQ(first.getBool("store"), false);

    // A store-false response reads as not_found, just as an unknown one does.
    EXPECT_EQ(errorCode(send("GET", "/v1/responses/" + id)), "not_found");
    EXPECT_EQ(send("GET", "/v1/responses/" + id + "/input_items").status, 404);
    // Cancel still answers 400 here, not 404, so the response is known to that route.
    EXPECT_EQ(send("POST", "/v1/responses/" + id + "/cancel").status, 400);

    auto second = created(R"({"input":"second","previous_response_id":")" + id + R"("})");
    EXPECT_EQ(*second.getString("previous_response_id"), id);
    // output[0].content[0].text of the continuation holds the agent's second answer.
    EXPECT_EQ(*(*(*second.getArray("output"))[0].getArray("content"))[0].getString("text"), "second answer");

    auto deleted = send("DELETE", "/v1/responses/" + id);
    EXPECT_EQ(deleted.status, 200);
    // Both sides are parsed, so key order and spacing do not matter.
    EXPECT_EQ(JSONReader::parse(deleted.body), JSONReader::parse(R"({"id":")" + id + R"(","object":"response","deleted":true})"));
    // After one delete the id is gone, so a second delete is a 404.
    EXPECT_EQ(send("DELETE", "/v1/responses/" + id).status, 404);
}

// With no server key configured, the order of checks is shown. An unknown previous response and a
// malformed body are answered before the key is looked for. Counting input tokens needs neither a
// key nor the agent.
TEST_F(ResponsesRoutes, UnknownPreviousResponseIsNotFoundBeforeAnyKey) {
    serve({{{}, {done("ok")}}}, /*withKey=*/false);
    auto unknown = send("POST", "/v1/responses", R"({"input":"x","previous_response_id":"resp_never"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(errorCode(unknown), "not_found");
    // The store forgets: the answer names the response and says so, as a read of it does.
    const std::string forgotten =
        "Response resp_never is not stored here: it was deleted, or Relayden no longer holds it";
    EXPECT_NE(unknown.body.find(forgotten), std::string::npos) << unknown.body;
    EXPECT_NE(send("GET", "/v1/responses/resp_never").body.find(forgotten), std::string::npos);
    // The refused request left no session behind.
    EXPECT_EQ(store().stats().sessions, 0);

    // This request brings its own key, so it is served even though the server has none.
    auto first = created(R"({"input":"x"})", {{"Authorization", "Bearer own-key"}});
    auto withoutKey =
        send("POST", "/v1/responses", R"({"input":"y","previous_response_id":")" + *first.getString("id") + R"("})");
    // Here the previous response exists, so the request gets as far as the key check and is
    // refused there.
    EXPECT_EQ(withoutKey.status, 401);
    // Only the keyed request reached the agent; the 401 came before it.
    EXPECT_TRUE(harness->calls().size() == 1u);

    // Bad bodies are answered before the key too.
    EXPECT_EQ(send("POST", "/v1/responses", "[]").status, 400);
    // Neither a JSON array nor a truncated object is accepted as a body.
    EXPECT_EQ(send("POST", "/v1/responses", "{").status, 400);
    // Counting input tokens needs no key and no agent.
    auto count = send("POST", "/v1/responses/input_tokens", R"({"input":"hello","previous_response_id":"resp_never"})");
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(*JSONReader::parse(count.body).getString("object"), "response.input_tokens");
    // Still one agent call: the token count did not run the agent, even with an unknown
    // previous_response_id.
    EXPECT_EQ(harness->calls().size(), 1u);
}

// The continuation's prompt replays the first turn in order before the new input. The session key
// derived from session_id is kept. The stored input items hold only the second request's own
// input.
TEST_F(ResponsesRoutes, ContinuationPromptHoldsTheContextWhileStoredItemsAreOwn) {
    serve({{{"USER: second question"}, {done("second answer")}}, {{}, {done("first answer")}}});
    auto first = created(R"({"input":"first question","session_id":"s-1"})");
    auto second = created(R"({"input":[{"role":"user","content":"second question"}],"previous_response_id":")" +
                          *first.getString("id") + R"("})");
    auto calls = harness->calls();
    ASSERT_EQ(calls.size(), 2u);
    const auto& continued = calls[1].prepared;
    auto prompt = continued.prompt;
    // The newlines around each marker make the search match whole prompt lines.
    auto q1 = prompt.find("\nUSER: first question\n");
    auto a1 = prompt.find("\nASSISTANT: first answer\n");
    auto q2 = prompt.find("\nUSER: second question");
    ASSERT_NE(q1, std::string::npos) << prompt;
    ASSERT_NE(a1, std::string::npos) << prompt;
    ASSERT_NE(q2, std::string::npos) << prompt;
    EXPECT_LT(q1, a1);
    EXPECT_LT(a1, q2);
    // The first call has no incrementalPrompt, while the continuation has one equal to its full
    // prompt.
    EXPECT_EQ(continued.incrementalPrompt, continued.prompt);
    // The same agent session continues.
    EXPECT_EQ(calls[0].prepared.sessionKey, "affinity:request:s-1");
    EXPECT_EQ(continued.sessionKey, calls[0].prepared.sessionKey);
    EXPECT_FALSE(calls[0].prepared.incrementalPrompt);

    auto items = JSONReader::parse(send("GET", "/v1/responses/" + *second.getString("id") + "/input_items").body);
    ASSERT_EQ(items.getArray("data")->size(), 1u);
    EXPECT_EQ(*(*items.getArray("data"))[0].getString("content"), "second question");
}

// Two continuations of one response are separate branches. The second branch's prompt has the root
// but not the first branch. Each branch's context holds four items.
TEST_F(ResponsesRoutes, TwoContinuationsOfOneResponse) {
    serve({{{}, {done("answer")}}});
    auto first = *created(R"({"input":"root"})").getString("id");
    auto a = *created(R"({"input":"branch a","previous_response_id":")" + first + R"("})").getString("id");
    auto b = *created(R"({"input":"branch b","previous_response_id":")" + first + R"("})").getString("id");
    EXPECT_NE(a, b);
    auto calls = harness->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[2].prepared.prompt.find("USER: root"), std::string::npos);
    EXPECT_EQ(calls[2].prepared.prompt.find("branch a"), std::string::npos);
    for (const auto& id : {a, b}) {
        auto contextItems = store().responseContextInputItems(id)->items();
        EXPECT_EQ(contextItems.size(), 4u);  // root, its answer, the branch, its answer
    }
}

// A conversation continued turn by turn keeps each turn's items once in the store, however
// many turns it holds, and one grown past what a continuation may carry is refused clearly.
TEST_F(ResponsesRoutes, AConversationKeepsEachTurnOnceAndEndsAtItsBound) {
    // Each turn sends "turn N " followed by 1 MiB of filler, continuing the previous answer. With
    // each turn just over 1 MiB, at least six turns are answered before the 8 MiB refusal.
    serve({{{}, {done("ok")}}});
    const std::string filler(1 << 20, 'w');
    std::string previous;
    std::size_t sent = 0;
    int answered = 0;
    for (int turn = 1;; ++turn) {
        // A fatal stop if ten turns all pass, so the loop cannot run without end.
        ASSERT_LE(turn, 10) << "no turn was refused";
        const std::string turnText = "turn " + std::to_string(turn) + " " + filler;
        std::string body = R"({"input":")" + turnText + R"(")";
        if (!previous.empty()) body += R"(,"previous_response_id":")" + previous + R"(")";
        auto answer = send("POST", "/v1/responses", body + "}");
        // The first non-200 answer ends the loop. It must be the clear 400 about the 8 MiB bound.
        if (answer.status != 200) {
            EXPECT_EQ(answer.status, 400);
            EXPECT_NE(answer.body.find("The conversation previous_response_id continues holds more than 8 MiB."),
                      std::string::npos)
                << answer.body;
            EXPECT_GE(turn, 7);
            break;
        }
        previous = *JSONReader::parse(answer.body).getString("id");
        // Only answered turns count. After turn 3, sent is 3 × 1,048,583, so the bound is
        // 6,291,498 + 65,536 bytes.
        sent += turnText.size();
        answered = turn;
        // Each turn's input is stored twice (its input items and its part of the context), and the
        // conversation before it not again.
        EXPECT_LT(store().storedBytes(), 2 * sent + 64 * 1024) << "turn " << turn;
    }
    // The last turn answered still carried the whole conversation to the agent.
    const auto prompt = harness->calls().back().prepared.prompt;
    // The " w" after the number keeps "turn 1" from matching "turn 10".
    for (int turn = 1; turn <= answered; ++turn)
        EXPECT_NE(prompt.find("turn " + std::to_string(turn) + " w"), std::string::npos) << turn;
}

// Stored responses have a share of the memory budget and beyond it keep only the newest turn:
// however many are stored, requests of their size are still let in; a large response stays through
// its continuation and that continuation sent again, and gives way to a request that needs the memory.
TEST_F(ResponsesRoutes, StoredResponsesLeaveRequestsTheRestOfTheBudget) {
    HTTPListenerConfig config;
    // 32 MiB in all. The store's quarter, 8 MiB, is the share used in the bound below.
    config.memory.total = std::size_t{32} << 20;  // a quarter of it the store's
    serve({{{}, {done("ok")}}}, true, config);
    // Returns an empty id on failure, so later reads of it answer 404 rather than crash.
    auto create = [&](std::size_t inputBytes) {
        auto answer = send("POST", "/v1/responses", R"({"store":true,"input":")" + std::string(inputBytes, 'w') + R"("})");
        EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        return answer.status == 200 ? *JSONReader::parse(answer.body).getString("id") : std::string();
    };
    std::vector<std::string> ids;
    // Ten responses of 1.5 MB come to about 15 MB, well over the 8 MiB share. Only the newest must
    // then stay beside the share: 8,388,608 + 3,000,000 + 65,536 bytes at most.
    for (int i = 0; i < 10; ++i) ids.push_back(create(1'500'000));
    // The newest kept twice (its input items and its context) beside the share.
    EXPECT_LE(store().storedBytes(), (std::size_t{8} << 20) + 2 * 1'500'000 + (64 << 10));
    EXPECT_EQ(send("GET", "/v1/responses/" + ids.back()).status, 200);
    EXPECT_EQ(send("GET", "/v1/responses/" + ids.front()).status, 404);

    // Five times its body, what a response holds at most, is nearly all of the 24 MiB a request may
    // hold: the stored responses give way. Kept twice, it holds more than the store's share itself.
    const auto large = create(std::size_t{4812} << 10);
    EXPECT_EQ(send("GET", "/v1/responses/" + ids.back()).status, 404);
    EXPECT_GT(store().storedBytes(), std::size_t{8} << 20);
    EXPECT_EQ(send("GET", "/v1/responses/" + large).status, 200);
    // Continued, and the continuation sent again, it stays: a continuation needs little of the budget beside it.
    const auto next = R"({"input":"go on","previous_response_id":")" + large + R"("})";
    // The same continuation is sent twice. After each, the large response must still be readable.
    for (int sent = 1; sent <= 2; ++sent) {
        EXPECT_EQ(send("POST", "/v1/responses", next).status, 200) << sent;
        EXPECT_EQ(send("GET", "/v1/responses/" + large).status, 200) << sent;
    }
    // One as large again needs what it holds.
    create(std::size_t{4812} << 10);
    EXPECT_EQ(send("GET", "/v1/responses/" + large).status, 404);
}

// As agents send them: one response after another, each with a large input of its own (a new
// conversation, or the whole history sent again), stored or not. At the default budget and at a
// small one, what the store holds stays within its share and the newest response after each, and
// so does the resident memory of the server program once they stop.
TEST_F(ResponsesRoutes, AtRestTheStoreHoldsItsShareAndTheNewestResponse) {
    // Each input is 1,000,000 bytes. kNewest is 2,000,000 + 65,536 = 2,065,536 bytes.
    constexpr std::size_t kInput = 1'000'000;
    // The newest response holds its input twice (its input items and its context).
    constexpr std::size_t kNewest = 2 * kInput + (64 << 10);
    struct Row {
        std::size_t budgetMiB;  // 0: the default
        int responses;          // holding well beyond the store's share together
    };
    // The default budget is exercised with 64 responses, and a 32 MiB budget with 16.
    for (const Row row : {Row{0, 64}, Row{32, 16}}) {
        SCOPED_TRACE(row.budgetMiB ? std::to_string(row.budgetMiB) + " MiB budget" : "default budget");
        // The index leads each input, so no two bodies are alike. Even indexes are stored and odd
        // ones are not; -1 % 2 is -1, which is nonzero, so the warm-up request sends store false.
        auto respond = [](std::uint16_t to, int i) {
            const std::string body = std::string(R"({"store":)") + (i % 2 ? "false" : "true") + R"(,"input":")" +
                                     std::to_string(i) + std::string(kInput, 'w') + R"("})";
            const auto request = httpRequestText("POST", "/v1/responses", body, {{"Content-Type", "application/json"}});
            return httpExchange(to, request).status;
        };

        HTTPListenerConfig config;
        if (row.budgetMiB) config.memory.total = row.budgetMiB << 20;
        serve({{{}, {done("ok")}}}, true, config);
        // The store's share is read from the listener's memory, so each row's bound follows its
        // own budget.
        const std::size_t share = server->listener().memory()->capacity(MemoryShare::kept);
        for (int i = 0; i < row.responses; ++i) {
            ASSERT_EQ(respond(port, i), 200) << i;
            EXPECT_LE(store().storedBytes(), share + kNewest) << "after response " << i;
        }
        // Stops this row's in-process server before the separate program starts and before the
        // next row's serve replaces it.
        TearDown();

        // The sanitizer's quarantine keeps what is freed resident until it is full, whatever the server holds.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        // If ASAN_OPTIONS is unset, the value starts with ":", and only the quarantine setting is
        // given.
        std::vector<std::string> environment{
            "RELAYDEN_BRIDGE_SCENARIO=" + fixturePath("e2e/scenario.json").string(), "RELAYDEN_BRIDGE_DRIVER=scripted",
            "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0"};
        if (row.budgetMiB) environment.push_back("RELAYDEN_MEMORY_BUDGET_MIB=" + std::to_string(row.budgetMiB));
        ServerProcess program(environment);
        // The baseline resident size is taken after one warm-up request, so start-up and
        // first-request costs sit inside it.
        ASSERT_EQ(respond(program.port(), -1), 200);
        const auto resident = processMemory(program.pid(), "VmRSS");
        for (int i = 0; i < row.responses; ++i) ASSERT_EQ(respond(program.port(), i), 200) << i;
        // What the allocator keeps of the work on a request besides.
        const std::size_t bound = resident + share + kNewest + (std::size_t{16} << 20);
        // The program is polled for up to 10 seconds, since resident size may fall only after the
        // requests finish.
        EXPECT_TRUE(waitUntil([&] { return processMemory(program.pid(), "VmRSS") <= bound; }, std::chrono::seconds(10)))
            << (processMemory(program.pid(), "VmRSS") - resident) / 1048576 << " MB more than after the first";
    }
}

// A continuation carries the conversation it continues into its prompts: it is charged for it
// once its body is read, so that continuations of one large stored response, sent together, run
// only as many at once as the budget holds; the others wait and are told to come back.
TEST_F(ResponsesRoutes, ConcurrentContinuationsOfALargeStoredResponseAreHeldToTheBudget) {
    HTTPListenerConfig config;
    config.memory.total = std::size_t{64} << 20;
    // A continuation that cannot be charged waits up to one second for memory before it is told to
    // come back.
    config.memoryWait = std::chrono::milliseconds(1000);
    // Continuations, keyed on "go on", wait at the gate inside the agent. The first response
    // carries a 4 MiB input.
    serve({{{"go on"}, {ScriptedStep::gate(), done("next")}}, {{}, {done("first")}}}, true, config);
    const auto first = *created(R"({"input":")" + std::string(std::size_t{4} << 20, 'w') + R"("})").getString("id");
    constexpr int kContinuations = 16;
    std::vector<LoopbackAnswer> answers(kContinuations);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // The lambda captures by reference. Each thread writes only its own element of answers, which
    // is never resized while threads run.
    for (auto& answer : answers)
        clients.emplace_back([&] {
            answer = send("POST", "/v1/responses", R"({"input":"go on","previous_response_id":")" + first + R"("})");
            ++answered;
        });
    // Each continuation has either reached the agent, where it stays until the gate opens, or been answered.
    EXPECT_TRUE(
        waitUntil([&] { return static_cast<int>(harness->callCount()) - 1 + answered.load() == kContinuations; },
                  std::chrono::seconds(120)));
    const auto calls = harness->calls();
    std::size_t held = 0;
    // Starts at 1 to skip the call that created the response.
    for (std::size_t i = 1; i < calls.size(); ++i) held += heldBytes(calls[i].prepared);
    const auto& memory = *server->listener().memory();
    // What the continuations running at once hold together fits the owner share of the budget.
    EXPECT_LE(held, memory.capacity(MemoryShare::owner)) << calls.size() - 1 << " continuations ran at once";
    EXPECT_LE(memory.held(), memory.limits().total);
    // Only now do the gated continuations finish, so the threads can be joined.
    harness->openGate();
    for (auto& client : clients) client.join();
    const int served = servedOrToldToComeBack(answers);
    // Exactly those that reached the agent were served. At least one ran, and at least one was
    // turned away.
    EXPECT_EQ(served, static_cast<int>(calls.size()) - 1);
    EXPECT_GT(served, 0);
    EXPECT_LT(served, kContinuations);
}

// What a run leaves to build (the answer object and its text, the context and the stored copy)
// is charged before it is built, on every route, whole or streamed: an output the budget could
// never hold three times over is refused as a body that size would be; a smaller one is answered.
TEST_F(ResponsesRoutes, TheWorkAfterARunIsCharged) {
    HTTPListenerConfig config;
    // With a 32 MiB budget, one request may hold 24 MiB. A 9 MiB answer three times over is 27 MiB
    // and can never fit; a 3 MiB one, 9 MiB, fits.
    config.memory.total = std::size_t{32} << 20;  // one request may hold 24 MiB
    serve({{{"large"}, {done(std::string(std::size_t{9} << 20, 'o'))}},
           {{"small"}, {done(std::string(std::size_t{3} << 20, 'o'))}}},
          true, config);
    // Each of the three routes is tried answered whole and streamed, with both the small and the
    // large scripted output.
    struct Route {
        std::string path;
        std::string body;       // the input in place of %
        std::string completed;  // what only a stream that completed sends
    };
    const Route routes[] = {
        {"/v1/responses", R"({"input":"%")", "response.completed"},
        {"/v1/chat/completions", R"({"model":"composer-2.5","messages":[{"role":"user","content":"%"}])", "[DONE]"},
        {"/v1/completions", R"({"model":"composer-2.5","prompt":"%")", "[DONE]"},
    };
    for (const auto& route : routes) {
        for (bool stream : {false, true}) {
            SCOPED_TRACE(route.path + (stream ? " streamed" : " answered whole"));
            auto body = [&](const std::string& input) {
                auto text = route.body;
                // Each template holds exactly one '%', replaced by the prompt text the runs are
                // keyed on.
                text.replace(text.find('%'), 1, input);
                // Templates end without a closing brace, so the stream flag can be added before
                // it.
                return text + (stream ? R"(,"stream":true})" : "}");
            };
            auto small = send("POST", route.path, body("small"));
            EXPECT_EQ(small.status, 200);
            EXPECT_EQ(small.body.find("event: error"), std::string::npos) << small.body.substr(0, 300);
            auto large = send("POST", route.path, body("large"));
            const std::string refusal = "lets one request hold at most 24.0 MiB";
            // A stream has already answered 200, so the refusal arrives as an error event, and the
            // completion marker is never sent.
            if (stream) {
                EXPECT_EQ(large.status, 200);
                EXPECT_NE(large.body.find("event: error\n"), std::string::npos);
                EXPECT_NE(large.body.find(refusal), std::string::npos) << large.body.substr(0, 300);
                EXPECT_EQ(large.body.find(route.completed), std::string::npos);
            } else {
                // Answered whole, the large output is refused with 413 and the same per-request
                // limit in the message.
                EXPECT_EQ(large.status, 413);
                EXPECT_NE(large.body.find(refusal), std::string::npos) << large.body.substr(0, 300);
            }
        }
    }
}

TEST_F(ResponsesRoutes, SessionKeys) {
    serve({{{}, {done("ok")}}});
    // An affinity header of only spaces is passed over, and the workspace path gives the key.
    created(R"({"input":"a"})", {{"X-Session-Affinity", "  "}, {"X-Workspace-Path", "/w"}});
    auto plain = created(R"({"input":"b","user":"u1"})");
    auto third = created(R"({"input":"c"})");
    auto calls = harness->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].prepared.sessionKey, "affinity:/w");
    EXPECT_EQ(calls[1].prepared.sessionKey, "affinity:user:u1");
    // With no affinity, path or user, the key is built from this response's own id.
    EXPECT_EQ(calls[2].prepared.sessionKey, "response:" + *third.getString("id"));
}

TEST_F(ResponsesRoutes, ToolCallRoundTrip) {
    // The empty-keyed run answers the first request with a shell call. The second request's prompt
    // carries "FUNCTION CALL OUTPUT", the text the other run lists.
    serve({{{"FUNCTION CALL OUTPUT"}, {done("There are two files.")}},
           {{}, {event(CursorSDKStreamEvent::toolCall({"shell", JSONObject{{"command", "ls"}}})), done("")}}});
    auto first = created(std::string(R"({"input":"list the files in /tmp/x","tools":)") + kBashTools + "}");
    const auto& output = *first.getArray("output");
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(*output[0].getString("type"), "function_call");
    EXPECT_EQ(*output[0].getString("name"), "bash");
    auto callID = *output[0].getString("call_id");
    // The store remembers the call id under the first response, for the continuation that returns
    // its output.
    EXPECT_EQ(store().toolCallMemory(*first.getString("id")).count(callID), 1u);

    auto second = created(std::string(R"({"tools":)") + kBashTools + R"(,"previous_response_id":")" +
                          *first.getString("id") + R"(","input":[{"type":"function_call_output","call_id":")" + callID +
                          R"(","output":"a.txt\nb.md"}]})");
    EXPECT_EQ(*(*(*second.getArray("output"))[0].getArray("content"))[0].getString("text"), "There are two files.");
    auto prompt = harness->calls()[1].prepared.prompt;
    // The returned output appears in the prompt labelled with the declared tool name and the same
    // call id.
    EXPECT_NE(prompt.find("FUNCTION CALL OUTPUT (name=bash call_id=" + callID + "): a.txt\nb.md"), std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("LOCAL TOOL RESULT: "), std::string::npos);
    EXPECT_NE(prompt.find("The above tool calls have been executed."), std::string::npos);
}

TEST_F(ResponsesRoutes, StoredStateIsVisibleTheMomentCompletedIsRead) {
    serve({{{"USER: again"}, {done("again")}},
           {{}, {event(CursorSDKStreamEvent::text("Hel")), ScriptedStep::pause(20), done("Hello")}}});
    // httpSend returns the open socket, so the stream can be read in parts while other requests
    // are made.
    int fd = httpSend(port, httpRequestText("POST", "/v1/responses", R"({"input":"hi","stream":true})",
                                            {{"Content-Type", "application/json"}}));
    const std::string marker = "event: response.completed\ndata: ";
    auto raw = httpReadUntil(fd, marker);
    auto begin = raw.find(marker);
    ASSERT_NE(begin, std::string::npos) << raw;
    auto dataStart = begin + marker.size();
    // The completed event's data may arrive over several reads. Reading stops at the blank line
    // that ends it, or when a read returns nothing.
    while (raw.find("\n\n", dataStart) == std::string::npos) {
        auto more = httpReadUntil(fd, "\n\n");
        if (more.empty()) break;
        raw += more;
    }
    // The data field is the single line from dataStart to the next newline.
    auto completed = JSONReader::parse(raw.substr(dataStart, raw.find('\n', dataStart) - dataStart));
    auto id = *completed.get("response")->getString("id");

    // Sent before this stream's connection is even closed.
    auto retrieved = send("GET", "/v1/responses/" + id);
    EXPECT_EQ(retrieved.status, 200);
    // The stored response equals the response object inside the completed event.
    EXPECT_EQ(JSONReader::parse(retrieved.body), *completed.get("response"));
    auto next = created(R"({"input":"again","previous_response_id":")" + id + R"("})");
    EXPECT_EQ(*next.getString("previous_response_id"), id);
    // Drains the rest of the stream before the socket is closed.
    httpReadUntil(fd, "");
    ::close(fd);
}

TEST_F(ResponsesRoutes, StreamedAnswer) {
    serve({{{}, {event(CursorSDKStreamEvent::text("Hel")), event(CursorSDKStreamEvent::text("lo")), done("Hello")}}});
    auto answer = send("POST", "/v1/responses", R"({"input":"hi","stream":true})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "text/event-stream; charset=utf-8");
    std::vector<std::string> events;
    // substr(7) strips the 7-character "event: " prefix.
    for (auto line : text::components(answer.body, "\n"))
        if (text::startsWith(line, "event: ")) events.emplace_back(line.substr(7));
    // The two text events give two delta events. The route ends with response.completed and,
    // unlike the chat and completions routes, with no [DONE].
    EXPECT_EQ(events, (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                                "response.content_part.added", "response.output_text.delta",
                                                "response.output_text.delta", "response.output_text.done",
                                                "response.content_part.done", "response.output_item.done",
                                                "response.completed"}));
    EXPECT_EQ(answer.body.find("[DONE]"), std::string::npos);
}

TEST_F(ResponsesRoutes, AgentErrorLeavesOnlyTheSessionKey) {
    // The agent fails with an upstream error: 502 answered whole, and an error event when
    // streamed.
    serve({{{}, {ScriptedStep::fail(std::make_exception_ptr(RelaydenError::upstream("agent failed")))}}});
    auto whole = send("POST", "/v1/responses", R"({"input":"hi"})");
    EXPECT_EQ(whole.status, 502);
    // One failed request leaves a session key and nothing else. The last field equals the 512
    // given to the server in serve.
    EXPECT_EQ(store().stats(), (LocalResponseSessionStore::Stats{1, 0, 0, 0, 512}));

    auto streamed = send("POST", "/v1/responses", R"({"input":"hi","stream":true})");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_NE(streamed.body.find("event: error\n"), std::string::npos);
    EXPECT_EQ(streamed.body.find("response.completed"), std::string::npos);
    // The id is taken from the raw stream text because no completed event carries it.
    auto created = streamed.body.find("\"id\":\"resp_");
    ASSERT_NE(created, std::string::npos);
    // created + 6 skips the 6 characters of "id":" to the r of resp_. 37 characters then cover the
    // whole id.
    auto id = streamed.body.substr(created + 6, 37);
    EXPECT_TRUE(store().knowsResponse(id));
    EXPECT_FALSE(store().responseData(id));
    EXPECT_FALSE(store().responseContextInputItems(id));
    EXPECT_TRUE(store().toolCallMemory(id).empty());
    // Only the first field grows, from 1 to 2, one per failed request.
    EXPECT_EQ(store().stats(), (LocalResponseSessionStore::Stats{2, 0, 0, 0, 512}));
}

TEST_F(ResponsesRoutes, InputItemPages) {
    serve({{{}, {done("ok")}}});
    std::string input = "[";
    // 150 string inputs, m0 to m149, become items item_0 to item_149.
    for (int i = 0; i < 150; ++i) input += std::string(i ? "," : "") + "\"m" + std::to_string(i) + "\"";
    input += "]";
    auto id = *created(R"({"input":)" + input + "}").getString("id");
    auto page = [&](const std::string& query) {
        auto answer = send("GET", "/v1/responses/" + id + "/input_items" + query);
        EXPECT_EQ(answer.status, 200) << query;
        return JSONReader::parse(answer.body);
    };
    auto ids = [](const JSONValue& p) {
        std::vector<std::string> out;
        for (const auto& item : *p.getArray("data")) out.push_back(*item.getString("id"));
        return out;
    };
    struct Case {
        std::string query;
        std::size_t count;
        std::string first;
        bool hasMore;
    };
    // Shown by the cases: the default and maximum page is 100. A limit of 0 or below gives 1, a
    // non-numeric limit is ignored, and the last repeated limit wins. Order is case-insensitive. A
    // blank after is ignored. before gives the items ahead of the one named.
    const Case cases[] = {
        {"", 100, "item_0", true},
        {"?limit=0", 1, "item_0", true},
        {"?limit=-3", 1, "item_0", true},
        {"?limit=1000", 100, "item_0", true},
        {"?limit=x", 100, "item_0", true},
        {"?limit=2&limit=5", 5, "item_0", true},
        {"?order=DESC&limit=3", 3, "item_149", true},
        {"?after=item_1&limit=2", 2, "item_2", true},
        {"?after=item_99", 50, "item_100", false},
        {"?after=%20%20", 100, "item_0", true},
        {"?order=desc&after=item_2", 2, "item_1", false},
        {"?before=item_3", 3, "item_0", false},
    };
    for (const auto& c : cases) {
        auto p = page(c.query);
        auto got = ids(p);
        ASSERT_EQ(got.size(), c.count) << c.query;
        EXPECT_EQ(got.front(), c.first) << c.query;
        EXPECT_EQ(*p.getString("first_id"), got.front()) << c.query;
        EXPECT_EQ(*p.getString("last_id"), got.back()) << c.query;
        EXPECT_EQ(p.getBool("has_more"), c.hasMore) << c.query;
        EXPECT_EQ(*p.getString("object"), "list");
    }
    // An after naming no item gives an empty page with null first_id and last_id and no more to
    // fetch.
    auto unknown = page("?after=item_x");
    EXPECT_TRUE(unknown.getArray("data")->empty());
    EXPECT_TRUE(unknown.get("first_id")->isNull());
    EXPECT_TRUE(unknown.get("last_id")->isNull());
    EXPECT_EQ(unknown.getBool("has_more"), false);
    auto head = send("HEAD", "/v1/responses/" + id + "/input_items?limit=2");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The HEAD length equals the body of the same GET page.
    EXPECT_EQ(head.headers["content-length"],
              std::to_string(send("GET", "/v1/responses/" + id + "/input_items?limit=2").body.size()));
}

TEST_F(ResponsesRoutes, CompactionAnswersWholeAndStoresNothing) {
    // The agent's answer has spaces at both ends. The stored summary is trimmed.
    serve({{{"CONVERSATION TO COMPACT:"}, {done("  summary of it  ")}}});
    auto answer = send("POST", "/v1/responses/compact",
                       R"({"input":[{"role":"user","content":"hi"}],"stream":true,"session_id":"s"})");
    EXPECT_EQ(answer.status, 200);
    // stream true is ignored: compaction answers with one JSON object.
    EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
    auto object = JSONReader::parse(answer.body);
    EXPECT_EQ(*object.getString("object"), "response.compaction");
    EXPECT_EQ(*(*object.getArray("output"))[0].getString("encrypted_content"), "summary of it");
    EXPECT_EQ(store().stats().sessions, 0);
    // Even with session_id given, the compaction run gets no session key and nothing is stored.
    EXPECT_FALSE(harness->calls()[0].prepared.sessionKey);
}

// The Responses requests real clients sent, with their own headers, are answered.
TEST_F(ResponsesRoutes, CapturedRequests) {
    serve({{{}, {done("fine")}}});
    // Only the /v1/responses entries of each capture are replayed.
    for (auto file : {"codex.jsonl", "opencode-responses.jsonl", "pi-responses.jsonl", "openai-sdk.jsonl"}) {
        for (const auto& capture : readCapture(file)) {
            if (*capture.getString("path") != "/v1/responses") continue;
            Headers headers;
            // content-length is dropped because the body is written again compactly and its size
            // may differ. host and connection are dropped as they belong to the captured
            // connection, and non-string values are skipped.
            for (const auto& [name, value] : *capture.getObject("headers"))
                if (name != "content-length" && name != "host" && name != "connection" && value.isString())
                    headers.emplace_back(name, *value.stringValue());
            auto body = *JSONWriter::write(*capture.get("body"), JSONStyle::compact());
            auto answer = send("POST", "/v1/responses", body, headers);
            EXPECT_EQ(answer.status, 200) << file << ": " << answer.body.substr(0, 300);
            // A capture that asked for a stream must get one that reached response.completed.
            if (capture.get("body")->getBool("stream").value_or(false)) {
                EXPECT_NE(answer.body.find("event: response.completed"), std::string::npos) << file;
            }
        }
    }
}

}  // namespace
