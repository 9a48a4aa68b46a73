// relayden-server as a process: how it stops on SIGTERM with work in flight.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/JSONValue.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/TestSupport.h"

extern char** environ;

using namespace relayden;
using namespace relayden::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The process's state letter from /proc, or nullopt when it is gone.
std::optional<char> processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
}

bool running(pid_t pid) {
    auto state = processState(pid);
    return state && *state != 'Z';
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ServerProcess {
public:
    ServerProcess() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string binary = (binaryDir() / "src/server/relayden-server").string();
        std::vector<std::string> arguments = {binary, "--port", "0", "--fallback", "1"};
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = {"RELAYDEN_API_KEY=sk-test"};
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("RELAYDEN_API_KEY=")) variables.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + binary);
        }
        std::string output;
        auto deadline = Clock::now() + std::chrono::seconds(30);
        const std::string marker = "listening on http://127.0.0.1:";
        while (output.find("/v1\n") == std::string::npos && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        auto at = output.find(marker);
        if (at == std::string::npos) throw std::runtime_error("the server did not start: " + output);
        port_ = static_cast<std::uint16_t>(std::stoi(output.substr(at + marker.size())));
    }

    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // The exit status once the process has ended, or nullopt when it still runs after `limit`.
    std::optional<int> exitWithin(std::chrono::milliseconds limit) {
        int status = 0;
        bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A chat from a page on another site whose history holds many calls of a tool with patterns
// that make backtracking run away.
std::string slowPatternChat(int calls) {
    JSONObject properties, arguments;
    for (int i = 0; i < 10; ++i) {
        std::string name = "p" + std::to_string(i);
        properties.set(name, JSONObject{{"type", "string"}, {"pattern", i % 2 ? "^(?=a)(.*)*x$" : "^(.*)*x$"}});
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

    // A request still being prepared when the signal comes.
    int sendSlowRequest() {
        int socket = httpSend(server.port(), httpRequestText("POST", "/v1/chat/completions", slowPatternChat(400),
                                                            {{"Content-Type", "text/plain"},
                                                             {"Origin", "https://example.com"}}));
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
    if (bridge) EXPECT_TRUE(waitUntil([&] { return !running(*bridge); }, std::chrono::seconds(5)));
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
