// relayden-server as a process: how it stops on SIGTERM with work in flight.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/CompilerWarnings.h"
#include "support/JSONValue.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ServerProcess.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// A chat whose history holds many calls of a tool with patterns that make backtracking run away.
std::string slowPatternChat(int calls) {
    JSONObject properties, arguments;
    for (int i = 0; i < 10; ++i) {
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        std::string name = "p" + std::to_string(i);
        properties.set(name, JSONObject{{"type", "string"}, {"pattern", i % 2 ? "^(?=a)(.*)*x$" : "^(.*)*x$"}});
        RELAYDEN_GCC12_STRING_INSERT_END
        arguments.set(name, std::string(1000, 'a') + "!");
    }
    JSONArray messages{JSONObject{{"role", "user"}, {"content", "call it"}}};
    for (int i = 0; i < calls; ++i) {
        std::string id = "call_" + std::to_string(i);
        messages.push_back(JSONObject{
            {"role", "assistant"},
            {"content", nullptr},
            {"tool_calls",
             JSONArray{JSONObject{{"id", id},
                                  {"type", "function"},
                                  {"function", JSONObject{{"name", "slow"}, {"arguments", JSONValue(arguments).dump()}}}}}}});
        messages.push_back(JSONObject{{"role", "tool"}, {"tool_call_id", id}, {"content", "done"}});
    }
    JSONObject body{{"model", "composer-2.5"},
                    {"messages", messages},
                    {"tools", JSONArray{JSONObject{
                                  {"type", "function"},
                                  {"function", JSONObject{{"name", "slow"},
                                                          {"parameters", JSONObject{{"type", "object"},
                                                                                    {"properties", properties}}}}}}}}};
    return JSONValue(body).dump();
}

class ServerProgram : public ::testing::Test {
protected:
    // The bridge the server warms up, when this machine can run it.
    std::optional<pid_t> bridgeChild() {
        std::optional<pid_t> child;
        waitUntil(
            [&] {
                auto children = childrenOf(server.pid());
                if (!children.empty()) child = children.front();
                return child.has_value();
            },
            std::chrono::seconds(10));
        return child;
    }

    // A request still being prepared when the signal comes (a page of another origin would be
    // refused before its body is read).
    int sendSlowRequest() {
        int socket = httpSend(server.port(), httpRequestText("POST", "/v1/chat/completions", slowPatternChat(400),
                                                            {{"Content-Type", "text/plain"}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return socket;
    }

    ServerProcess server;
};

TEST_F(ServerProgram, SIGTERMWithARequestBeingPreparedEndsWithinTheDeadlineAndLeavesNoChild) {
    auto bridge = bridgeChild();
    int socket = sendSlowRequest();
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    // The stop's deadline is two seconds; more allows for a loaded machine.
    auto status = server.exitWithin(std::chrono::seconds(5));
    ::close(socket);
    ASSERT_TRUE(status) << "the server did not stop";
    EXPECT_EQ(*status, 0);
    if (bridge) {
        EXPECT_TRUE(waitUntil([&] { return !running(*bridge); }, std::chrono::seconds(5)));
    }
}

TEST_F(ServerProgram, ASecondSIGTERMEndsTheStopAtOnce) {
    auto bridge = bridgeChild();
    if (!bridge) GTEST_SKIP() << "no bridge to hold the stop up";
    // A stopped bridge holds the stop for its grace before it is killed.
    ASSERT_EQ(::kill(*bridge, SIGSTOP), 0);
    int socket = sendSlowRequest();
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    auto status = server.exitWithin(std::chrono::seconds(5));
    ::close(socket);
    ::kill(*bridge, SIGKILL);
    ASSERT_TRUE(status) << "the server did not stop";
    EXPECT_EQ(*status, 128 + SIGTERM);
}

}  // namespace
