// The runtime's own objects through its server and the real bridge program.

#include <gtest/gtest.h>

#include "integration/agent/BridgeTestSupport.h"
#include "server/RelaydenRuntime.h"
#include "testlib/LoopbackHTTP.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

TEST(RelaydenRuntime, RunsUseItsAgentSessionsAndItsStopForgetsThem) {
    ScriptedBridge bridge(R"({"rules": [], "fallback": {"events": [{"text": "OK"}]}})");
    RelaydenRuntime runtime(
        {.settings = [] { return RelaydenSettings{}; }, .bridge = bridge.server, .warmUpBridge = false});
    std::uint16_t port = runtime.start(0, 1);
    std::string body = R"({"model":"composer-2.5","messages":[{"role":"user","content":"hello"}]})";
    auto answer = httpExchange(port, httpRequestText("POST", "/v1/chat/completions", body,
                                                     {{"Authorization", "Bearer sk-client-key"},
                                                      {"Content-Type", "application/json"},
                                                      {"X-Session-Affinity", "conversation-1"}}));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_TRUE(runtime.agentSessions().contains("conversation-1"));

    runtime.shutdown();
    EXPECT_EQ(runtime.agentSessions().size(), 0u);
    EXPECT_FALSE(runtime.port());
}

}  // namespace
