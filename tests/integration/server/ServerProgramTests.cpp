// relayden-server as a process: how it stops on SIGTERM with work in flight.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/JSONValue.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ServerProcess.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// A chat whose history holds many calls of a tool with patterns that make backtracking run away.
// It asks for a title, which the server answers itself once the chat is prepared: until its answer,
// the server is preparing it.
std::string slowPatternChat(int calls) {
    JSONObject properties, arguments;
    for (int i = 0; i < 10; ++i) {
        std::string name(1, 'p');
        name += std::to_string(i);
        properties.set(name, JSONObject{{"type", "string"}, {"pattern", i % 2 ? "^(?=a)(.*)*x$" : "^(.*)*x$"}});
        arguments.set(name, std::string(1000, 'a') + "!");
    }
    JSONArray messages{JSONObject{{"role", "system"}, {"content", "You are a title generator. Write a thread title."}},
                       JSONObject{{"role", "user"}, {"content", "Generate a title for this conversation: call it"}}};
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

// Whether a signal waits for the process, as it does for a stopped one.
bool signalPending(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A chat the scripted bridge answers.
LoopbackAnswer chatThroughTheBridge(std::uint16_t port) {
    std::string body = R"({"model": "composer-2.5", "messages": [{"role": "user", "content": "e2e:plain"}]})";
    return httpExchange(port,
                        httpRequestText("POST", "/v1/chat/completions", body, {{"Content-Type", "application/json"}}));
}

std::string scenarioVariable() { return "RELAYDEN_BRIDGE_SCENARIO=" + fixturePath("e2e/scenario.json").string(); }

// The bridge a server holds, once a run through it was answered: no start is under way then
// (a launch that lost its port was stopped before the next began), so the server has one child,
// the bridge's keeper, and the bridge is the keeper's child that leads a session.
std::optional<pid_t> bridgeOf(const ServerProcess& server) {
    auto answer = chatThroughTheBridge(server.port());
    if (answer.status != 200) return std::nullopt;
    auto keepers = childrenOf(server.pid());
    EXPECT_EQ(keepers.size(), 1u);
    if (keepers.size() != 1) return std::nullopt;
    for (pid_t child : childrenOf(keepers.front()))
        if (getsid(child) == child) return child;
    ADD_FAILURE() << "the keeper holds no bridge";
    return std::nullopt;
}

// Whether the server has read every byte sent on the socket: none wait in our send queue nor in its
// receive queue.
bool serverReadAll(int socket, std::uint16_t serverPort) {
    int unsent = 0;
    if (::ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) != 0) return false;
    // The server's end: local 127.0.0.1:serverPort, remote our port, established (an earlier connection
    // from the same port may wait out its close there), then "tx_queue:rx_queue" in hex.
    char ends[32];
    std::snprintf(ends, sizeof ends, "0100007F:%04X 0100007F:%04X", serverPort, ntohs(own.sin_port));
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        if (line.find(ends) == std::string::npos) continue;
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "01") continue;
        return queues.size() == 17 && queues.substr(9) == "00000000";
    }
    return false;
}

// Whether anything came back on the socket (or it was closed or reset), without waiting.
bool answered(int socket) {
    char byte;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

class ServerProgram : public ::testing::Test {
protected:
    // Sends `signal` while a request is being prepared, however fast the build and the machine: the
    // server is frozen (SIGSTOP) until it is caught holding the whole request and not having answered
    // it; the signal comes then, and the server goes on. A request answered before it was caught is
    // sent again. Returns the caught request's socket (a page of another origin would be refused
    // before its body is read).
    int signalWhilePreparing(int signal) {
        const std::string request =
            httpRequestText("POST", "/v1/chat/completions", slowPatternChat(400), {{"Content-Type", "text/plain"}});
        const pid_t pid = server.pid();
        for (int attempt = 0; attempt < 50; ++attempt) {
            int socket = httpSend(server.port(), request);
            // A server that neither reads the request nor answers it is not waited for without end.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (bool done = false; !done && std::chrono::steady_clock::now() < giveUp;) {
                ::kill(pid, SIGSTOP);
                EXPECT_TRUE(waitUntil([&] { return everyThreadStopped(pid); }, std::chrono::seconds(10)));
                done = answered(socket);
                if (!done && serverReadAll(socket, server.port())) {
                    ::kill(pid, signal);
                    ::kill(pid, SIGCONT);
                    return socket;
                }
                ::kill(pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(socket);
        }
        ADD_FAILURE() << "no request was caught while it was being prepared";
        ::kill(pid, signal);
        return -1;
    }

    ServerProcess server{{scenarioVariable()}};
};

TEST_F(ServerProgram, SIGTERMWithARequestBeingPreparedEndsWithinTheDeadlineAndLeavesNoChild) {
    auto bridge = bridgeOf(server);
    int socket = signalWhilePreparing(SIGTERM);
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
    auto bridge = bridgeOf(server);
    if (!bridge) GTEST_SKIP() << "no bridge to hold the stop up";
    // A stopped bridge holds the stop for its grace before it is killed.
    ASSERT_EQ(::kill(*bridge, SIGSTOP), 0);
    int socket = signalWhilePreparing(SIGTERM);
    // The stop has come to the bridge: it waits for the grace to end.
    EXPECT_TRUE(waitUntil([&] { return signalPending(*bridge, SIGTERM); }, std::chrono::seconds(10)));
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    auto status = server.exitWithin(std::chrono::seconds(5));
    ::close(socket);
    ASSERT_TRUE(status) << "the server did not stop";
    EXPECT_EQ(*status, 128 + SIGTERM);
    // Ending at once, it leaves the bridge to its keeper, which ends it a grace later.
    EXPECT_TRUE(waitUntil([&] { return !running(*bridge); }, std::chrono::seconds(5)));
    ::kill(*bridge, SIGKILL);
}

// However the server ends, and whatever became of the bridge's keeper, every process its bridge
// started ends too: one in the bridge's process group, one in a session of its own, and one
// there that ignores SIGTERM.
TEST(ServerProgramEnds, EveryProcessTheBridgeStartedEndsWithTheServer) {
    auto node = runCommand("command -v node");
    if (node.exitCode != 0) GTEST_SKIP() << "node is not installed";
    node.output.erase(node.output.find_last_not_of('\n') + 1);
    struct Case {
        const char* name;
        int signal;        // to the server
        int toKeeper = 0;  // first, to the bridge's keeper
    };
    for (auto c : {Case{"SIGTERM", SIGTERM}, Case{"kill -9", SIGKILL},
                   Case{"SIGTERM with the keeper stopped", SIGTERM, SIGSTOP},
                   Case{"the keeper killed, a chat, then SIGTERM", SIGTERM, SIGKILL}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto runtime = dir.path() / "bin";
        std::filesystem::create_directories(runtime);
        std::ofstream(runtime / "node") << "#!/bin/sh\n"
                                           "sleep 1000 & echo $! >> \"$JOBS\"\n"
                                           "setsid sleep 1000 & echo $! >> \"$JOBS\"\n"
                                           "setsid sh -c 'trap \"\" TERM; exec sleep 1000' & echo $! >> \"$JOBS\"\n"
                                        << "exec '" << node.output << "' \"$@\"\n";
        std::filesystem::permissions(runtime / "node", std::filesystem::perms::owner_all);
        auto jobs = dir.path() / "jobs";
        ServerProcess server(
            {"PATH=" + runtime.string() + ":" + std::getenv("PATH"), "JOBS=" + jobs.string(), scenarioVariable()});
        auto bridge = bridgeOf(server);
        ASSERT_TRUE(bridge) << "the bridge did not answer";
        // Three jobs for each launch: one that lost its port to another server's bridge ended its own.
        auto startedSoFar = [&] {
            std::vector<pid_t> started{*bridge};
            std::ifstream listed(jobs);
            for (pid_t pid; listed >> pid;) started.push_back(pid);
            return started;
        };
        auto started = startedSoFar();
        ASSERT_GE(started.size(), 4u);
        // The grace the bridge gets is a second, a keeper that does not answer is given up at the
        // stop's deadline (two seconds); more allows for a loaded machine. (A job left over by a
        // failure ends by itself.)
        auto allEnd = [](const std::vector<pid_t>& pids) {
            for (pid_t pid : pids) {
                EXPECT_TRUE(waitUntil([&] { return !running(pid); }, std::chrono::seconds(10))) << pid;
            }
        };

        pid_t keeper = parentOf(*bridge);
        if (c.toKeeper) {
            ASSERT_EQ(::kill(keeper, c.toKeeper), 0);
        }
        if (c.toKeeper == SIGKILL) {
            // Nothing watches that bridge now: it ends with all it started, and the next chat runs on
            // a new bridge under a new keeper.
            allEnd(started);
            auto next = bridgeOf(server);
            ASSERT_TRUE(next) << "no new bridge answered";
            EXPECT_NE(*next, *bridge);
            EXPECT_NE(parentOf(*next), keeper);
            bridge = next;
            started = startedSoFar();
        }
        started.push_back(keeper);

        ASSERT_EQ(::kill(server.pid(), c.signal), 0);
        EXPECT_TRUE(server.exitWithin(std::chrono::seconds(10))) << "the server did not end";
        allEnd(started);
        if (c.toKeeper == SIGSTOP && running(keeper)) ::kill(keeper, SIGKILL);
    }
}

}  // namespace
