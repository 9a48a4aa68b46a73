// The connectivity check through the local harness, the real bridge program
// and its scripted driver.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/CursorSDKConnectivityCheck.h"
#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
#include "support/JSONReader.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

constexpr std::uint64_t twentySeconds = 20'000'000'000ull;

RelaydenSettings withKey() {
    RelaydenSettings settings;
    settings.relaydenKey = "sk-live-secret-4711";
    return settings;
}

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const RelaydenError& e) {
        return e.errorCase() == RelaydenError::Case::unauthorized ? "unauthorized" : e.errorDescription();
    }
    return "";
}

TEST(CursorSDKConnectivityCheck, CannedBody) {
    std::string_view body = CursorSDKConnectivityCheck::cannedRequestBody;
    EXPECT_EQ(body.size(), 151u);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 8);
    auto json = JSONReader::parse(body);
    EXPECT_EQ(*json.getString("model"), "composer-2.5-fast");
    const auto& message = json.getArray("messages")->at(0);
    EXPECT_EQ(*message.getString("role"), "user");
    EXPECT_EQ(*message.getString("content"), "Connectivity check. Reply with exactly: OK");
}

TEST(CursorSDKConnectivityCheck, RunsThroughTheHarness) {
    ScriptedBridge bridge(readFile(fixturePath("agent/connectivity-scenario.json")));
    CursorSDKConnectivityCheck check(std::make_shared<LocalCursorSDKHarness>(bridge.server));

    // No key at all: refused before the bridge is touched, not after the limit.
    EXPECT_EQ(failure([&] { check.run(RelaydenSettings{}, twentySeconds); }), "unauthorized");
    EXPECT_EQ(bridge.server->launchCount(), 0);

    // The first run stalls past the limit; the next check still works.
    EXPECT_EQ(failure([&] { check.run(withKey(), 300'000'000ull); }), "SDK connectivity check timed out.");
    // On a slow machine the limit can strike before the bridge is up; the stalled run
    // must reach the bridge first, or a later check would take the stalling rule.
    for (int i = 0; i < 200 && bridge.journalLines().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CursorSDKOutput output = check.run(withKey(), twentySeconds);
    EXPECT_EQ(output.text, "OK");
    CursorSDKOutput again = check.run(withKey(), twentySeconds);
    EXPECT_EQ(again.text, "OK");

    // Every check is a session of its own.
    EXPECT_NE(output.agentID, again.agentID);
    auto journal = bridge.journalLines();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_NE(*journal[1].getString("sessionKey"), *journal[2].getString("sessionKey"));
    for (const auto& line : journal) EXPECT_EQ(*line.getString("model"), "composer-2.5-fast");
}

TEST(CursorSDKConnectivityCheck, SessionKeys) {
    std::string a = CursorSDKConnectivityCheck::newSessionKey(), b = CursorSDKConnectivityCheck::newSessionKey();
    EXPECT_NE(a, b);
    EXPECT_TRUE(text::regexSearch("^diagnostics:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$", a)) << a;
}

}  // namespace
