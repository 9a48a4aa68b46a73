// The model with the real local server, the real bridge program (scripted driver)
// and a request from the openai npm package.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include <unistd.h>

#include "AppModelFakes.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/PortHelpers.h"
#include "agent/LocalCursorSDKHarness.h"
#include "app/model/AppTexts.h"
#include "app/model/SystemServices.h"

namespace relayden::testing {
namespace {

// Runs one chat completion through the openai package; returns the answer text (or the error).
std::string openAIChat(const std::string& baseURL, const std::string& nodeTests, const std::string& node) {
    std::string script =
        "import OpenAI from 'openai';"
        "const client = new OpenAI({ baseURL: process.argv[1], apiKey: 'nimbus-quart', maxRetries: 0 });"
        "const answer = await client.chat.completions.create({ model: 'composer-2.5', "
        "  messages: [{ role: 'user', content: 'app:hello' }] });"
        "process.stdout.write(answer.choices[0].message.content);";
    std::string command = "cd '" + nodeTests + "' && '" + node + "' --input-type=module -e \"" + script + "\" '" +
                          baseURL + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(RelaydenAppModelEndToEnd, RealServerBridgeAndOpenAIClient) {
#ifndef RELAYDEN_NODE
    GTEST_SKIP() << "node is needed";
#else
    const char* node = RELAYDEN_NODE;
    const char* nodeTests = RELAYDEN_NODE_TESTS;
    ::setenv("RELAYDEN_BRIDGE_DRIVER", "scripted", 1);
    ::setenv("RELAYDEN_BRIDGE_SCENARIO", RELAYDEN_TEST_FIXTURES "/app/bridge-scenario.json", 1);

    FakeServices fakes;
    PortRun ports(1, 0);
    RelaydenSettings stored;
    stored.port = ports.first();
    fakes.store->keyringKey = "key_from_keyring_0123";
    fakes.store->stored = stored;
    AppModelServices services = fakes.services();
    services.serverHarness = std::make_shared<LocalCursorSDKHarness>();
    services.connectivityCheck = std::make_shared<HarnessConnectivityCheck>(std::make_shared<LocalCursorSDKHarness>());
    services.bridge = std::make_shared<SharedBridgeLifecycle>();
    RelaydenAppModel model(services);

    // The launch: the saved key is read without a prompt, the server listens.
    ASSERT_TRUE(launch(model));
    ASSERT_TRUE(model.isRunning()) << model.lastErrorText().toStdString();
    std::uint16_t port = model.port();
    EXPECT_EQ(port, ports.first());

    auto answer = std::async(std::launch::async, openAIChat, model.settings().baseURL(), nodeTests, node);
    ASSERT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), "Hello from the bridge.");
    ASSERT_TRUE(spinUntil([&] { return model.apiActivity().totalRequests == 1; }));
    const auto& activity = model.apiActivity();
    EXPECT_EQ(activity.successfulRequests, 1);
    EXPECT_GT(activity.inputTokens, 0);
    EXPECT_GT(activity.outputTokens, 0);
    EXPECT_GT(activity.costDollars, 0);
    EXPECT_EQ(activity.recentRequests.front().path, "/v1/chat/completions");

    // The connectivity check through the same bridge.
    model.checkSDKConnectivity();
    ASSERT_TRUE(spinUntil([&] { return !model.isCheckingSDK(); }));
    EXPECT_EQ(model.sdkCheckText().toStdString(), AppTexts::checkSucceeded);

    model.stopServer();
    EXPECT_FALSE(accepting(port));
    model.startServer(false, false);
    ASSERT_TRUE(model.isRunning());
    EXPECT_EQ(model.port(), port);
    EXPECT_TRUE(fakes.store->saves.empty());

    // Quitting with an agent run stalled mid-answer: the run is cut, its client gets an
    // error event, and the quit does not wait for the stall (a minute) to end.
    std::string body = R"({"model":"composer-2.5","stream":true,"messages":[{"role":"user","content":"app:stall"}]})";
    int stalled = httpSend(
        port, httpRequestText("POST", "/v1/chat/completions", body,
                              {{"Content-Type", "application/json"}, {"Authorization", "Bearer nimbus-quart"}}));
    ASSERT_NE(httpReadUntil(stalled, "started").find("started"), std::string::npos);

    QSignalSpy finished(&model, &RelaydenAppModel::shutdownFinished);
    model.shutdown();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(accepting(port));
    std::string rest = httpReadUntil(stalled, "never");
    ::close(stalled);
    EXPECT_NE(rest.find("event: error"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("never"), std::string::npos) << rest;
#endif
}

}  // namespace
}  // namespace relayden::testing
