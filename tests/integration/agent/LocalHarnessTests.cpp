// LocalCursorSDKHarness::stream end to end: C++ harness, real bridge program
// under node with the scripted driver, real loopback HTTP.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
#include "support/JSONReader.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

// Runs LocalCursorSDKHarness against a scripted bridge child process and checks both ends: what
// the client drains from the event queue, and what the bridge wrote to its journal. Each test
// builds a ScriptedBridge and sends prompts whose text selects the scripted reply. Each run drains
// its queue into an Outcome, so whole tables of cases can be compared as plain strings. Tests that
// change timing or scripts replace bridge.server before the first run, because every harness
// reaches the child process only through that shared server. realKey is the authorization each run
// gets unless a test passes another.
const std::optional<std::string> realKey = std::string("Bearer sk-live-secret-4711");

// What one drained queue produced: the events in the order they were popped, plus the described
// error, if any.
struct Outcome {
    std::vector<CursorSDKStreamEvent> events;
    std::string error;  // empty when the queue finished normally
};

// Rethrows so the catch clauses can sort the error by type. Clauses are tried in order, so the
// std::exception handler only gets what none of the earlier ones matched. The unauthorized and
// keychainLocked labels carry no description, so tests compare those words exactly. Any unlisted
// RelaydenError case collapses to "other".
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RelaydenError& e) {
        switch (e.errorCase()) {
            case RelaydenError::Case::transport: return "transport: " + e.errorDescription();
            case RelaydenError::Case::upstream: return "upstream: " + e.errorDescription();
            case RelaydenError::Case::unauthorized: return "unauthorized";
            case RelaydenError::Case::keychainLocked: return "keychainLocked";
            case RelaydenError::Case::invalidConfiguration: return "invalidConfiguration: " + e.errorDescription();
            default: return "other";
        }
    } catch (const BridgeTransferError& e) {
        return std::string("transfer: ") + e.what();
    } catch (const JSONReadError&) {
        return "json";
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
}

// Blocks until pop returns an empty optional or throws. A throw keeps the events already popped,
// so a test can check partial text together with the error that followed it.
Outcome drain(const std::shared_ptr<CursorSDKEventQueue>& queue) {
    Outcome o;
    try {
        while (auto e = queue->pop()) o.events.push_back(*e);
    } catch (...) {
        o.error = describe(std::current_exception());
    }
    return o;
}

// Builds a fresh harness over the shared server on every call, so state kept between runs lives
// only in the server and its child. Runs use default settings and realKey unless the caller
// overrides them.
Outcome run(ScriptedBridge& bridge, const std::string& prompt, std::optional<std::string> sessionKey = std::nullopt,
            const std::optional<std::string>& authorization = realKey, std::vector<OpenAIToolSpec> tools = {}) {
    LocalCursorSDKHarness harness(bridge.server);
    auto prepared = preparedRequest(prompt, std::move(sessionKey));
    prepared.tools = std::move(tools);
    return drain(harness.stream(prepared, RelaydenSettings{}, authorization));
}

using E = CursorSDKStreamEvent;

// Keeps only text events; tool calls and the done event are skipped.
std::vector<std::string> texts(const Outcome& o) {
    std::vector<std::string> out;
    for (const auto& e : o.events) {
        if (auto t = e.textValue()) out.push_back(*t);
    }
    return out;
}

// Returns the last event's done payload only when the final event is done. Otherwise it returns a
// static sentinel whose text "<no done>" matches no expected text, so a missing done shows up in
// the assertion message.
const CursorSDKOutput& doneOutput(const Outcome& o) {
    static const CursorSDKOutput none{"<no done>", {}, "", ""};
    return !o.events.empty() && o.events.back().doneValue() ? *o.events.back().doneValue() : none;
}

// Dereferences objectValue unchecked, so arguments must be a JSON object literal.
CursorToolCall call(const std::string& name, const std::string& arguments) {
    return {name, *JSONReader::parse(arguments).objectValue()};
}

TEST(LocalCursorSDKHarness, ValidationFailsBeforeTheBridgeIsTouched) {
    ScriptedBridge bridge;
    // With no authorization at all, the run fails as unauthorized.
    EXPECT_EQ(run(bridge, "case:text", std::nullopt, std::nullopt).error, "unauthorized");
    LocalCursorSDKHarness harness(bridge.server);
    RelaydenSettings locked;
    // The settings claim a stored key is available, yet the run still fails as keychainLocked and
    // emits no events.
    locked.keychainRelaydenKeyAvailable = true;
    auto o = drain(harness.stream(preparedRequest("case:text"), locked, std::string("Bearer nimbus-quart")));
    EXPECT_EQ(o.error, "keychainLocked");
    EXPECT_TRUE(o.events.empty());
    // A launch count of zero shows both checks ran before any bridge process was started.
    EXPECT_EQ(bridge.server->launchCount(), 0);
}

TEST(LocalCursorSDKHarness, StreamsTextAndDone) {
    ScriptedBridge bridge;
    auto o = run(bridge, "case:text");
    ASSERT_EQ(o.error, "");
    // The two streamed chunks arrive as separate text events, and the done output joins them into
    // "Hello".
    EXPECT_EQ(texts(o), (std::vector<std::string>{"Hel", "lo"}));
    const auto& done = doneOutput(o);
    EXPECT_EQ(done.text, "Hello");
    EXPECT_TRUE(text::startsWith(done.agentID, "agent-"));
    EXPECT_TRUE(text::startsWith(done.runID, "run-"));

    // What reached the bridge.
    auto journal = bridge.journalLines();
    ASSERT_EQ(journal.size(), 1u);
    const auto& sent = journal[0];
    // The run ID the client sees is the bridge's requestId, and the agent ID is the sessionKey the
    // harness chose.
    EXPECT_EQ(*sent.getString("requestId"), done.runID);
    EXPECT_EQ(*sent.getString("sessionKey"), done.agentID);
    EXPECT_EQ(*sent.getString("model"), "composer-2");
    EXPECT_EQ(*sent.getString("prompt"), "case:text");
    // Left out: it would be the prompt again.
    EXPECT_EQ(sent.get("incrementalPrompt"), nullptr);
    EXPECT_EQ(sent.getBool("promptAlreadyPrepared"), true);
    EXPECT_EQ(sent.getBool("streamEvents"), true);
    EXPECT_EQ(*sent.getString("workingDirectory"), "");
    // The key reaches the bridge only as a sha256-prefixed digest, never in raw form.
    EXPECT_TRUE(text::startsWith(*sent.getString("apiKey"), "sha256:"));
}

TEST(LocalCursorSDKHarness, TopsUpWhatTheStreamMissed) {
    ScriptedBridge bridge;
    struct Case {
        const char* prompt;
        std::vector<std::string> texts;
        std::string doneText;
    };
    // texts is every text event the client receives, and doneText is the final output. In
    // final-differs the streamed "Hello" stays while the done text is "Hi"; in final-only the text
    // event "Hi" appears even though the stream had none.
    const Case cases[] = {
        {"case:partial", {"Hel", "lo"}, "Hello"},
        {"case:final-differs", {"Hello"}, "Hi"},
        {"case:final-only", {"Hi"}, "Hi"},
    };
    for (const auto& c : cases) {
        auto o = run(bridge, c.prompt);
        EXPECT_EQ(o.error, "") << c.prompt;
        EXPECT_EQ(texts(o), c.texts) << c.prompt;
        EXPECT_EQ(doneOutput(o).text, c.doneText) << c.prompt;
    }
    // All three runs reuse the first bridge process.
    EXPECT_EQ(bridge.server->launchCount(), 1);
}

TEST(LocalCursorSDKHarness, ToolCalls) {
    ScriptedBridge bridge;
    auto o = run(bridge, "case:tools\nYou must call at least one tool.", std::nullopt, realKey, {{"read", "Reads", std::nullopt}});
    ASSERT_EQ(o.error, "");
    auto read = call("read", R"({"path":"a.txt"})"), grep = call("grep", R"({"pattern":"x","path":"/src"})");
    // Exactly three events arrive: two tool calls in order, then done carrying both calls.
    ASSERT_EQ(o.events.size(), 3u);
    EXPECT_EQ(o.events[0], E::toolCall(read));
    EXPECT_EQ(o.events[1], E::toolCall(grep));
    EXPECT_EQ(doneOutput(o).toolCalls, (std::vector<CursorToolCall>{read, grep}));
    // The tool spec given to the harness is forwarded to the bridge by name.
    EXPECT_EQ(*bridge.journalLines()[0].getArray("tools")->at(0).getString("name"), "read");

    // The bridge sends calls but no done. The run still succeeds, with a done output that has
    // empty text and the gathered calls.
    auto withoutDone = run(bridge, "case:calls-without-done");
    ASSERT_EQ(withoutDone.error, "");
    EXPECT_EQ(texts(withoutDone), std::vector<std::string>{"Looking."});
    EXPECT_EQ(doneOutput(withoutDone).text, "");
    EXPECT_EQ(doneOutput(withoutDone).toolCalls, (std::vector<CursorToolCall>{read, call("ls", "{}")}));
}

TEST(LocalCursorSDKHarness, FailuresOfTheRun) {
    ScriptedBridge bridge;
    struct Case {
        const char* prompt;
        std::vector<std::string> texts;
        std::string error;
        std::size_t runRequests;  // a run the bridge answered is never sent again
    };
    const Case cases[] = {
        {"case:dangling-text", {"dangling"}, "transport: Cursor SDK bridge stream ended without a final output.", 1},
        {"case:error", {"partial"}, "upstream: quota exceeded", 1},
        {"case:unauthorized-event", {}, "unauthorized", 1},
        {"case:malformed", {"before"}, "json", 1},
        {"case:no-type", {}, "transport: Cursor SDK bridge returned an invalid stream event.", 1},
        {"case:fail500", {}, "upstream: service down", 1},
        {"case:fail401", {}, "unauthorized", 1},
        {"case:fail502-empty", {}, "upstream: ", 1},
    };
    for (const auto& c : cases) {
        // Journal size taken before each case, so the difference counts only that case's requests.
        std::size_t before = bridge.journalLines().size();
        auto o = run(bridge, c.prompt);
        EXPECT_EQ(o.error, c.error) << c.prompt;
        EXPECT_EQ(texts(o), c.texts) << c.prompt;
        // No failure case ever yields a done event.
        for (const auto& e : o.events) EXPECT_FALSE(e.doneValue()) << c.prompt;
        EXPECT_EQ(bridge.journalLines().size() - before, c.runRequests) << c.prompt;
    }
}

TEST(LocalCursorSDKHarness, ConnectionDroppedMidBody) {
    ScriptedBridge bridge;
    auto o = run(bridge, "case:drop");
    // A body cut mid-transfer surfaces as a transfer error, and the text read before the cut is
    // kept.
    EXPECT_TRUE(text::startsWith(o.error, "transfer: ")) << o.error;
    EXPECT_EQ(texts(o), std::vector<std::string>{"partial"});
    EXPECT_EQ(bridge.journalLines().size(), 1u);
}

TEST(LocalCursorSDKHarness, StallPastTheIdleLimit) {
    auto config = shortBridgeConfig();
    // The stall case sends "slow" and then nothing inside 300 ms, so the idle limit ends the run.
    config.runIdleTimeout = std::chrono::milliseconds(300);
    ScriptedBridge bridge("", config);
    auto o = run(bridge, "case:stall");
    EXPECT_EQ(o.error, "transfer: The request timed out.");
    EXPECT_EQ(texts(o), std::vector<std::string>{"slow"});
}

TEST(LocalCursorSDKHarness, ARunTheBridgeTookIsNotSentAgainWhenTheBridgeEnds) {
    // The bridge takes the run and dies before it answers: the run may be under way at the service,
    // so it is not sent again; the next run starts a new bridge.
    auto config = shortBridgeConfig();
    // Shortens the wait before the harness retries the transport, keeping the test quick.
    config.transportRetryDelay = std::chrono::milliseconds(150);
    ScriptedBridge bridge("", config);
    auto o = run(bridge, "case:die", std::string("conversation-die"));
    // The run fails rather than being retried, and the journal shows it reached the bridge exactly
    // once.
    EXPECT_EQ(o.error, "transport: Cursor SDK bridge ended before it answered.");
    EXPECT_TRUE(o.events.empty());
    auto journal = bridge.journalLines();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(*journal[0].getString("sessionKey"), "conversation-die");
    EXPECT_EQ(bridge.server->launchCount(), 1);
    // The next run launches a second bridge, as the launch count going from 1 to 2 shows.
    EXPECT_EQ(run(bridge, "case:echo after").error, "");
    EXPECT_EQ(bridge.server->launchCount(), 2);
}

TEST(LocalCursorSDKHarness, RecoversWhenTheBridgeWasKilledBetweenRuns) {
    ScriptedBridge bridge;
    ASSERT_EQ(run(bridge, "case:text").error, "");
    pid_t pid = *bridge.server->childProcessID();
    // Kills the child between runs, then polls with signal 0 until the process is gone. This makes
    // the next run find a dead bridge instead of racing its exit.
    kill(pid, SIGKILL);
    while (kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto o = run(bridge, "case:echo again");
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(texts(o), std::vector<std::string>{"You said again."});
    // The run after the kill succeeds on a relaunched bridge.
    EXPECT_EQ(bridge.server->launchCount(), 2);
}

TEST(LocalCursorSDKHarness, AStoppedBridgeIsFoundByTheWaitingRunAndReplaced) {
    auto config = shortBridgeConfig();
    // With the idle limit at 60 s, only the health probe can notice the hang. It probes every 300
    // ms, declares a hang after 500 ms without an answer, and allows 200 ms for a stop.
    config.runIdleTimeout = std::chrono::seconds(60);
    config.runHealthProbeInterval = std::chrono::milliseconds(300);
    config.hungAfter = std::chrono::milliseconds(500);
    config.stopGrace = std::chrono::milliseconds(200);
    ScriptedBridge bridge("", config);
    // config is a copy taken after ScriptedBridge was built, so the scenario path must be set
    // again for the replacement server to read the same script.
    config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = bridge.scenario.string();
    // The replacement's runtime waits for the test's word, so what happens before it is ready shows.
    fs::path hold = bridge.dir.path() / "hold", release = bridge.dir.path() / "release";
    // Shell wrapper around node: if the hold file exists, it waits until the release file appears
    // and then execs node. The first launch happens before hold exists, so it starts at once; the
    // replacement blocks.
    std::string held = "if [ -e '" + hold.string() + "' ]; then while [ ! -e '" + release.string() +
                       "' ]; do sleep 0.02; done; fi\nexec \"$node\" \"$@\"\n";
    bridge.server = std::make_shared<CursorSDKBridgeServer>(config, wrappedRuntime(bridge.dir.path(), held));
    ASSERT_EQ(run(bridge, "case:text").error, "");
    pid_t pid = *bridge.server->childProcessID();
    LocalCursorSDKHarness harness(bridge.server);
    auto taken = harness.stream(preparedRequest("case:hang"), {}, realKey);
    // The first event confirms the bridge has taken the hanging run before it is stopped.
    ASSERT_EQ(taken->pop(), CursorSDKStreamEvent::text("started"));
    std::ofstream(hold).close();
    // SIGSTOP freezes the child without ending it, so only the missed health checks can reveal it.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // While the runs wait for the stopped bridge, the check they share finds it hung long before the
    // idle limit. The run it had taken fails at once, before its replacement is up; the runs it never
    // read are sent again to the replacement.
    std::vector<std::shared_ptr<CursorSDKEventQueue>> queues;
    for (const char* word : {"again", "anew", "afresh"})
        queues.push_back(harness.stream(preparedRequest(std::string("case:echo ") + word), {}, realKey));
    // Drains on another thread so the test can cap the wait at 60 s instead of blocking for ever.
    auto failed = std::async(std::launch::async, [&] { return drain(taken); });
    // Only a hang fails here: a run that waited for its replacement would wait for ever.
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(failed.get().error, "transfer: The Cursor SDK bridge stopped answering.");
    // While the replacement is held, the server reports itself unavailable.
    EXPECT_FALSE(bridge.server->isAvailable());
    // Releasing lets the replacement start. The three queued runs, never read by the stopped
    // bridge, then complete on it.
    std::ofstream(release).close();
    std::vector<Outcome> outcomes;
    for (auto& queue : queues) outcomes.push_back(drain(queue));
    for (const auto& o : outcomes) EXPECT_EQ(o.error, "");
    EXPECT_EQ(texts(outcomes[0]), std::vector<std::string>{"You said again."});
    EXPECT_EQ(texts(outcomes[2]), std::vector<std::string>{"You said afresh."});
    EXPECT_EQ(bridge.server->launchCount(), 2);
    // The child is new, and the stopped process no longer exists.
    EXPECT_NE(bridge.server->childProcessID(), pid);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_TRUE(bridge.server->isAvailable());
    auto next = run(bridge, "case:echo later");
    EXPECT_EQ(next.error, "");
    EXPECT_EQ(texts(next), std::vector<std::string>{"You said later."});
}

// A bridge whose answer never ends, as an error body or as one event line: the run ends with
// a bounded error once the bound is passed, and the rest of the answer is never read. One that
// answers what is not HTTP, or ends in the middle of an event line, is told as such.
TEST(LocalCursorSDKHarness, ABridgeThatMisbehavesInItsAnswerEndsTheRunWithAClearError) {
    ScriptedBridge bridge;
    // Serves the misbehaving script under the name the server looks for, and points the journal at
    // the test's file so its byte counts can be read.
    fs::path resources = bridge.dir.path() / "share";
    fs::create_directories(resources);
    fs::create_symlink(fixturePath("agent/misbehaving-bridge.mjs"), resources / BridgeLocations::scriptResourceName);
    auto locations = bridgeLocations(bridge.dir.path());
    locations.resourcesDir = resources;
    auto config = shortBridgeConfig();
    config.childEnvironment["RELAYDEN_BRIDGE_JOURNAL"] = bridge.journal.string();
    bridge.server = std::make_shared<CursorSDKBridgeServer>(config, locations);

    // Pads with "é", two bytes each, while two more would still fit in 4096. That gives 17 +
    // 2×2039 = 4095 bytes. The expected error therefore keeps whole characters and stops one byte
    // short of the bound rather than splitting one.
    std::string kept = "Bridge failure: x";
    while (kept.size() + 2 <= 4096) kept += "\u00e9";
    struct Case {
        const char* prompt;
        std::string error;
        std::vector<std::string> texts;
        std::size_t runs;      // a run the bridge answered is never sent again
        std::size_t mostRead;  // beyond the bound, what sockets' buffers may hold
    };
    const Case cases[] = {
        {"flood:error-body",
         "upstream: " + kept +
             " [the rest of the Cursor SDK bridge's answer, beyond its first 4096 bytes, was left out]",
         {}, 1, std::size_t{32} << 20},
        {"flood:line",
         "transport: Cursor SDK bridge sent an event line longer than " +
             std::to_string(BridgeRun::BridgeEventStream::kMaxEventLine) + " bytes.",
         {}, 1, BridgeRun::BridgeEventStream::kMaxEventLine + (std::size_t{32} << 20)},
        {"not-http", "transport: Cursor SDK bridge did not return an HTTP response.", {}, 1, 64},
        {"exit-mid-line", "transfer: Cursor SDK bridge ended before its answer was complete.", {"a"}, 1, 256},
    };
    // The same server and bridge serve all four cases in turn.
    for (const auto& c : cases) {
        auto o = run(bridge, c.prompt);
        EXPECT_EQ(o.error, c.error) << c.prompt;
        EXPECT_EQ(texts(o), c.texts) << c.prompt;
        // Each run's count reaches the journal once the bridge has seen the connection close.
        std::vector<double> sent;
        // The bridge records its sent count only after it sees the connection close. The loop
        // therefore polls the journal every 20 ms, for up to 30 s, until the expected number of
        // entries appears.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             sent.size() < c.runs && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sent.clear();
            for (const auto& line : bridge.journalLines())
                if (*line.getString("prompt") == c.prompt) sent.push_back(*line.getDouble("sent"));
        }
        ASSERT_EQ(sent.size(), c.runs) << c.prompt;
        // Sending less than mostRead shows the harness stopped reading once the bound was passed.
        for (double bytes : sent) EXPECT_LT(bytes, static_cast<double>(c.mostRead)) << c.prompt;
    }
}

// A bridge that answers nothing for a while, as a busy one may, keeps the runs that wait on it:
// only a health check unanswered for the whole of hungAfter ends them.
TEST(LocalCursorSDKHarness, ABridgePausedPastOneProbeKeepsItsWaitingRuns) {
    auto config = shortBridgeConfig();
    config.runIdleTimeout = std::chrono::seconds(60);
    config.runHealthProbeInterval = std::chrono::milliseconds(100);
    // A 3 s hang limit against a 1.8 s pause: about 18 probes at 100 ms go unanswered, yet none
    // for the whole of hungAfter.
    config.hungAfter = std::chrono::seconds(3);
    ScriptedBridge bridge("", config);
    LocalCursorSDKHarness harness(bridge.server);
    std::vector<std::shared_ptr<CursorSDKEventQueue>> queues;
    // Eight stalled runs all wait on the same bridge when it is paused.
    for (int i = 0; i < 8; ++i) queues.push_back(harness.stream(preparedRequest("case:stall"), {}, realKey));
    // Every run has its first event and waits for the bridge's next one.
    for (auto& queue : queues) ASSERT_EQ(queue->pop(), CursorSDKStreamEvent::text("slow"));
    pid_t pid = *bridge.server->childProcessID();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    // SIGCONT resumes the child, which then sends each run its "late" text.
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    for (auto& queue : queues) {
        auto o = drain(queue);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(texts(o), std::vector<std::string>{"late"});
    }
    // Same process, one launch: no run was failed or replaced.
    EXPECT_EQ(bridge.server->launchCount(), 1);
    EXPECT_EQ(bridge.server->childProcessID(), pid);
}

TEST(LocalCursorSDKHarness, SameSessionKeySameAgentSession) {
    ScriptedBridge bridge;
    auto sessions = std::make_shared<CursorSDKSessionStore>();
    // A fresh run ID keeps this key distinct from keys used elsewhere in the same store.
    std::string key = "session-" + LocalCursorSDKHarness::newRunID();
    auto runOnce = [&](const std::string& sessionKey) {
        // A harness per run: the agent session lives in the store they share.
        LocalCursorSDKHarness harness(bridge.server, sessions);
        return drain(harness.stream(preparedRequest("case:session", sessionKey), RelaydenSettings{}, realKey));
    };
    auto first = runOnce(key);
    auto second = runOnce(key);
    auto other = runOnce(key + "-other");
    EXPECT_EQ(texts(first), std::vector<std::string>{"first turn"});
    EXPECT_EQ(texts(second), std::vector<std::string>{"second turn"});
    // A different key gets its own agent session, which again starts with "first turn".
    EXPECT_EQ(texts(other), std::vector<std::string>{"first turn"});
    EXPECT_EQ(doneOutput(first).agentID, doneOutput(second).agentID);
    EXPECT_NE(doneOutput(first).agentID, doneOutput(other).agentID);
    // Runs in one session still get distinct run IDs.
    EXPECT_NE(doneOutput(first).runID, doneOutput(second).runID);
    // The store maps the session key to the agent ID the runs reported.
    EXPECT_EQ(doneOutput(first).agentID, sessions->agentID(key));
}

TEST(LocalCursorSDKHarness, ConcurrentFirstRunsShareOneLaunch) {
    ScriptedBridge bridge;
    LocalCursorSDKHarness harness(bridge.server);
    std::vector<std::shared_ptr<CursorSDKEventQueue>> queues;
    // All three runs start before any bridge is up, yet they share the single launch.
    for (int i = 0; i < 3; ++i) {
        queues.push_back(harness.stream(preparedRequest("case:echo n" + std::to_string(i)), {}, realKey));
    }
    for (int i = 0; i < 3; ++i) {
        auto o = drain(queues[static_cast<std::size_t>(i)]);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(texts(o), std::vector<std::string>{"You said n" + std::to_string(i) + "."});
    }
    EXPECT_EQ(bridge.server->launchCount(), 1);
}

TEST(LocalCursorSDKHarness, CompleteGathersTheRun) {
    ScriptedBridge bridge;
    LocalCursorSDKHarness harness(bridge.server);
    // complete waits for the whole run and returns the done output, so the partial stream still
    // yields "Hello". A failed run throws RelaydenError instead.
    auto output = harness.complete(preparedRequest("case:partial"), {}, realKey);
    EXPECT_EQ(output.text, "Hello");
    EXPECT_THROW(harness.complete(preparedRequest("case:fail500"), {}, realKey), RelaydenError);
}

TEST(LocalCursorSDKHarness, SecretsStayOutOfLogsAndErrors) {
    ScriptedBridge bridge;
    std::vector<std::string> errors;
    // Covers success, an error status, an error event and a dropped connection.
    for (const char* prompt : {"case:text", "case:fail500", "case:error", "case:drop"}) {
        errors.push_back(run(bridge, prompt).error);
    }
    // The token that guards the bridge endpoint must not leak either.
    std::string token = bridge.server->endpoint().token;
    std::string log = bridge.log();
    std::string journal = readFile(bridge.journal);
    // Each secret is checked in the bridge log, the journal and every error text.
    for (const std::string& secret : {std::string("sk-live-secret-4711"), token}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(journal.find(secret), std::string::npos);
        for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
    }
}

// A service that echoes the key it was given, in an error answer (whole or cut where the key
// begins) or an error event: the client never reads the key, also when it sent only the
// placeholder and the stored key ran.
TEST(LocalCursorSDKHarness, AnUpstreamTextThatEchoesTheKeyReachesTheClientWithoutIt) {
    const std::string stored = "sk-stored-secret-0123456789";
    // 4096 − 8 − 6 = 4082 x's, so the key starts at byte 4090 and the 4096-byte cut would keep 6
    // of its bytes. The expected text shows none of them.
    const std::string padding(4096 - std::string("refused ").size() - 6, 'x');
    // Each rule captures the key from the prompt and writes it into the reply through {{match.1}}.
    ScriptedBridge bridge(R"json({"rules": [
        {"when": {"promptMatches": "fail-body (\\S+)"},
         "reply": {"fail": {"status": 500, "body": "key {{match.1}} refused, {{match.1}}"}}},
        {"when": {"promptMatches": "fail-cut (\\S+)"}, "reply": {"fail": {"status": 500, "body": "refused )json" +
                          padding + R"json({{match.1}}"}}},
        {"when": {"promptMatches": "error-event (\\S+)"},
         "reply": {"events": [{"error": {"status": 403, "message": "bad key {{match.1}}"}}]}}
    ]})json");
    RelaydenSettings settings;
    // The stored key the harness may use in place of the client's.
    settings.relaydenKey = stored;
    struct Case {
        std::string prompt;
        std::optional<std::string> authorization;
        std::string error;
    };
    const Case cases[] = {
        {"fail-body sk-live-secret-4711", realKey, "upstream: key [Cursor API key] refused, [Cursor API key]"},
        {"fail-body " + stored, std::string("Bearer nimbus-quart"),
         "upstream: key [Cursor API key] refused, [Cursor API key]"},
        {"error-event " + stored, std::nullopt, "upstream: bad key [Cursor API key]"},
        {"fail-cut " + stored, std::nullopt,
         "upstream: refused " + padding +
             " [the rest of the Cursor SDK bridge's answer, beyond its first 4096 bytes, was left out]"},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case, all over one bridge with the rules above.
        LocalCursorSDKHarness harness(bridge.server);
        auto o = drain(harness.stream(preparedRequest(c.prompt), settings, c.authorization));
        EXPECT_EQ(o.error, c.error) << c.prompt;
    }
}

TEST(LocalCursorSDKHarness, RunsUnderBunWhenBundled) {
    fs::path bun = sourceDir() / "tests/node/bridge/node_modules/.bin/bun";
    // Skips when the test tree has no bun binary installed.
    if (!fs::exists(bun)) GTEST_SKIP() << "bun is not installed (tests/node/bridge)";
    ScriptedBridge bridge;
    fs::path resources = bridge.dir.path() / "share";
    fs::create_directories(resources);
    // Serves the real bridge script beside a bun link, so the server picks bun from its resources.
    fs::create_symlink(sourceDir() / "scripts/cursor-sdk-local-agent-bridge.mjs",
                       resources / "cursor-sdk-local-agent-bridge.mjs");
    fs::create_symlink(fs::canonical(bun), resources / "bun");
    auto locations = bridgeLocations(bridge.dir.path());
    locations.resourcesDir = resources;
    auto config = shortBridgeConfig();
    // The bundled script reads the same scenario file the other tests use.
    config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = fixturePath("agent/bridge-scenario.json").string();
    bridge.server = std::make_shared<CursorSDKBridgeServer>(config, locations);
    auto o = run(bridge, "case:tools\nYou must call at least one tool.", std::nullopt, realKey,
                 {{"read", std::nullopt, std::nullopt}});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.events.size(), 3u);
    auto pid = *bridge.server->childProcessID();
    // On Linux, /proc/<pid>/exe names the running binary, showing the child is bun itself.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::canonical(bun));
}

}  // namespace
