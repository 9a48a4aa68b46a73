// Session store, the top-up of streamed events from the final output, and the
// transport retry, over fake run attempts.

#include <gtest/gtest.h>

#include "agent/LocalCursorSDKHarness.h"
#include "support/JSONReader.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;

namespace {

// Each distinct key string, even one differing only by a leading space, gets its own stored agent.
// Three keys give size 3.
TEST(CursorSDKSessionStore, SameKeySameAgent) {
    CursorSDKSessionStore store;
    std::string a = store.agentID(std::string("conversation-1"));
    EXPECT_EQ(store.agentID(std::string("conversation-1")), a);
    EXPECT_NE(store.agentID(std::string("conversation-2")), a);
    // Keys are compared exactly, spaces included.
    EXPECT_NE(store.agentID(std::string(" conversation-1")), a);
    EXPECT_EQ(store.size(), 3u);
}

// A key of any length is kept as at most 256 bytes: "sha256:" and its digest when longer.
TEST(CursorSDKSessionStore, LongKeysAreKeptAsTheirDigest) {
    // Keys of up to 256 bytes, including the empty key, are kept unchanged. One byte more switches
    // to "sha256:" followed by 64 hex digits.
    EXPECT_EQ(CursorSDKSessionStore::boundedKey(std::string(256, 'k')), std::string(256, 'k'));
    EXPECT_EQ(CursorSDKSessionStore::boundedKey(""), "");
    // SHA-256 of 257 times "k", as sha256sum gives it.
    EXPECT_EQ(CursorSDKSessionStore::boundedKey(std::string(257, 'k')),
              "sha256:a5de0e3c93b4322bf1d2e6cc13119219d665142374de7f2b06bae237759c73e2");
    // Lookups use the bounded form of the key. A 60000-byte key maps to its digest, so contains()
    // accepts either the raw key or the digest. Changing one byte gives a different entry.
    CursorSDKSessionStore store;
    std::string longKey(60000, 'k');
    std::string a = store.agentID(longKey);
    EXPECT_EQ(store.agentID(longKey), a);
    EXPECT_NE(store.agentID(longKey + "x"), a);
    EXPECT_TRUE(store.contains(longKey));
    EXPECT_TRUE(store.contains(CursorSDKSessionStore::boundedKey(longKey)));
    EXPECT_EQ(store.size(), 2u);
}

// Absent and empty keys are never stored. Each call makes a new agent, and the size stays 0.
TEST(CursorSDKSessionStore, AbsentAndEmptyKeysGetFreshAgents) {
    CursorSDKSessionStore store;
    EXPECT_NE(store.agentID(std::nullopt), store.agentID(std::nullopt));
    EXPECT_NE(store.agentID(std::string()), store.agentID(std::string()));
    EXPECT_EQ(store.size(), 0u);
}

TEST(CursorSDKSessionStore, AgentIDForm) {
    std::string id = CursorSDKSessionStore().agentID(std::string("k"));
    // 42 is 6 for "agent-" plus 36 for the UUID. The fixed 4 and the 8–b digit are the random-UUID
    // version and variant. Run IDs are checked only for hex grouping.
    EXPECT_EQ(id.size(), 42u);
    EXPECT_TRUE(text::startsWith(id, "agent-"));
    EXPECT_TRUE(text::regexSearch("^agent-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$", id)) << id;
    std::string run = LocalCursorSDKHarness::newRunID();
    EXPECT_TRUE(text::regexSearch("^run-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", run)) << run;
}

// The default capacity is 512 with least-recently-used eviction. Using key-0 again makes key-1 the
// oldest, so key-512 evicts key-1 and key-513 then evicts key-2.
TEST(CursorSDKSessionStore, KeepsThe512MostRecentlyUsed) {
    CursorSDKSessionStore store;
    std::string first = store.agentID(std::string("key-0"));
    for (int i = 1; i < 512; ++i) store.agentID("key-" + std::to_string(i));
    EXPECT_EQ(store.size(), 512u);
    EXPECT_EQ(store.agentID(std::string("key-0")), first);  // used again: now the most recent
    store.agentID(std::string("key-512"));                  // the 513th key evicts key-1
    EXPECT_EQ(store.size(), 512u);
    EXPECT_TRUE(store.contains("key-0"));
    EXPECT_FALSE(store.contains("key-1"));
    store.agentID(std::string("key-513"));
    EXPECT_FALSE(store.contains("key-2"));
    EXPECT_EQ(store.agentID(std::string("key-0")), first);
}

TEST(CursorSDKSessionStore, EvictedKeyComesBackWithANewAgent) {
    // With a capacity of 2, adding "c" evicts "a", so asking for "a" again creates a fresh agent.
    CursorSDKSessionStore store(2);
    std::string a = store.agentID(std::string("a"));
    store.agentID(std::string("b"));
    store.agentID(std::string("c"));
    EXPECT_NE(store.agentID(std::string("a")), a);
}

CursorToolCall call(const std::string& name, const std::string& arguments = "{}") {
    // The arguments text must parse to a JSON object, or objectValue() has nothing to dereference.
    return {name, *JSONReader::parse(arguments).objectValue()};
}

// finalText and finalCalls form the run's final output. emitted and emittedCalls are what was
// already streamed. The agent and run IDs are fixed because topUpEvents does not use them.
BridgeRunResult result(std::string finalText, std::vector<CursorToolCall> finalCalls, std::string emitted,
                       std::vector<CursorToolCall> emittedCalls = {}) {
    return {CursorSDKOutput{std::move(finalText), std::move(finalCalls), "agent-1", "run-1"}, std::move(emitted),
            std::move(emittedCalls)};
}

// Text is topped up only when the final output has no tool calls and the streamed text is a prefix
// ending on a grapheme boundary. "Hello" after "Hel" adds "lo". A combining accent, CR LF, or a
// two-code-point flag cut in half is not a prefix. Final calls that differ from every streamed
// call in name or arguments are added.
TEST(HarnessTopUp, Table) {
    using E = CursorSDKStreamEvent;
    struct Case {
        const char* name;
        BridgeRunResult r;
        std::vector<E> expected;
    };
    const Case cases[] = {
        {"rest of the final text", result("Hello", {}, "Hel"), {E::text("lo")}},
        {"final text differs", result("Hi", {}, "Hello"), {}},
        {"same text", result("Hello", {}, "Hello"), {}},
        {"nothing streamed", result("Hi", {}, ""), {E::text("Hi")}},
        {"nothing at all", result("", {}, ""), {}},
        {"streamed but final empty", result("", {}, "Hi"), {}},
        {"prefix that is not one", result("Hello", {}, "Hex"), {}},
        {"graphemes", result("ne\xCC\x81" "e!", {}, "ne\xCC\x81"), {E::text("e!")}},
        {"cut inside a character is not a prefix", result("ne\xCC\x81", {}, "ne"), {}},
        {"cut inside CR LF is not a prefix", result("a\r\nb", {}, "a\r"), {}},
        {"cut inside a flag is not a prefix", result("\U0001F1E9\U0001F1EA", {}, "\U0001F1E9"), {}},
        {"rest after a flag", result("\U0001F1E9\U0001F1EA!", {}, "\U0001F1E9\U0001F1EA"), {E::text("!")}},
        {"final tool calls not streamed", result("", {call("read", R"({"p":1})"), call("grep")}, "", {call("read", R"({"p":1})")}),
         {E::toolCall(call("grep"))}},
        {"streamed with other arguments", result("", {call("read", R"({"p":2})")}, "", {call("read", R"({"p":1})")}),
         {E::toolCall(call("read", R"({"p":2})"))}},
        {"tool calls never top up text", result("Hello", {call("ls")}, "Hel", {call("ls")}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalCursorSDKHarness::topUpEvents(c.r), c.expected) << c.name;
}

// Attempt n records its run ID and plays behaviours[n-1]. at() throws when there are more attempts
// than behaviours. The returned function captures this, so the FakeAttempts must outlive it.
struct FakeAttempts {
    std::vector<std::string> runIDs;
    std::vector<std::function<BridgeRunResult(const CursorSDKEventCallback&)>> behaviours;

    LocalCursorSDKHarness::RunAttempt attempt() {
        return [this](const std::string& runID, const CursorSDKEventCallback& onEvent) {
            runIDs.push_back(runID);
            return behaviours.at(runIDs.size() - 1)(onEvent);
        };
    }
};

BridgeRunResult ok(const CursorSDKEventCallback&) { return result("done", {}, ""); }

// A transport failure before any event reaches the consumer is tried again once after the given
// delay. The second try uses a new run ID with the "run-" prefix.
TEST(HarnessTransportRetry, TransportFailureBeforeAnyEventIsRepeatedOnceWithANewRunID) {
    FakeAttempts fake;
    fake.behaviours = {[](const CursorSDKEventCallback&) -> BridgeRunResult {
                           throw RelaydenError::transport("Cursor SDK bridge request failed: refused");
                       },
                       ok};
    auto r = LocalCursorSDKHarness::withTransportRetry(fake.attempt(), "run-first", std::chrono::milliseconds(1),
                                                       [](const CursorSDKStreamEvent&) {});
    EXPECT_EQ(r.output.text, "done");
    ASSERT_EQ(fake.runIDs.size(), 2u);
    EXPECT_EQ(fake.runIDs[0], "run-first");
    EXPECT_NE(fake.runIDs[1], "run-first");
    EXPECT_TRUE(text::startsWith(fake.runIDs[1], "run-"));
}

// The second transport failure propagates, and the third behaviour is never run.
TEST(HarnessTransportRetry, NoThirdAttempt) {
    FakeAttempts fake;
    auto refuse = [](const CursorSDKEventCallback&) -> BridgeRunResult { throw RelaydenError::transport("t"); };
    fake.behaviours = {refuse, refuse, ok};
    EXPECT_THROW(LocalCursorSDKHarness::withTransportRetry(fake.attempt(), "run-1", std::chrono::milliseconds(1),
                                                           [](const CursorSDKStreamEvent&) {}),
                 RelaydenError);
    EXPECT_EQ(fake.runIDs.size(), 2u);
}

// Each of these ends after one attempt: a transport failure after an event was delivered, other
// error cases, an interrupted transfer, and a transport failure wrapped as a run the bridge took.
TEST(HarnessTransportRetry, NotRepeated) {
    const std::function<BridgeRunResult(const CursorSDKEventCallback&)> failures[] = {
        // a transport failure after an event was passed on
        [](const CursorSDKEventCallback& onEvent) -> BridgeRunResult {
            onEvent(CursorSDKStreamEvent::text("partial"));
            throw RelaydenError::transport("t");
        },
        [](const CursorSDKEventCallback&) -> BridgeRunResult { throw RelaydenError::upstream("u"); },
        [](const CursorSDKEventCallback&) -> BridgeRunResult { throw RelaydenError::unauthorized(); },
        [](const CursorSDKEventCallback&) -> BridgeRunResult { throw RelaydenError::invalidConfiguration("c"); },
        [](const CursorSDKEventCallback&) -> BridgeRunResult { throw BridgeTransferError("cut"); },
        // a transport failure of a run the bridge took
        [](const CursorSDKEventCallback&) -> BridgeRunResult {
            throw BridgeRunTakenError(RelaydenError::transport("Cursor SDK bridge returned an invalid stream event."));
        },
    };
    for (const auto& failure : failures) {
        FakeAttempts fake;
        fake.behaviours = {failure, ok};
        std::vector<CursorSDKStreamEvent> seen;
        EXPECT_ANY_THROW(LocalCursorSDKHarness::withTransportRetry(
            fake.attempt(), "run-1", std::chrono::milliseconds(1),
            [&](const CursorSDKStreamEvent& e) { seen.push_back(e); }));
        EXPECT_EQ(fake.runIDs.size(), 1u);
    }
}

}  // namespace
