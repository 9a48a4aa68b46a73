#pragma once
// relayden-server as a child process on a free port, killed with the object, and
// what /proc tells about it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace relayden::testing {

class ServerProcess {
public:
    // `environment`: "NAME=value" entries set over this process's own; its key is sk-test.
    explicit ServerProcess(const std::vector<std::string>& environment = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // The exit status once the process has ended, or nullopt when it still runs after `limit`.
    std::optional<int> exitWithin(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// The process's state letter from /proc, or nullopt when it is gone.
std::optional<char> processState(pid_t pid);
bool running(pid_t pid);
// Whether every thread of the process has stopped (a SIGSTOP reaches them one by one).
bool everyThreadStopped(pid_t pid);
std::vector<pid_t> childrenOf(pid_t parent);
// The parent's process id, or -1 when the process is gone.
pid_t parentOf(pid_t pid);
// User and system CPU time the process has spent so far.
std::chrono::milliseconds processCPUTime(pid_t pid);
// A "Vm..." line of /proc/<pid>/status in bytes (VmRSS, VmHWM), 0 when absent.
std::size_t processMemory(pid_t pid, const std::string& field);
// Starts VmHWM again from the current resident size.
void resetPeakMemory(pid_t pid);

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit);

}  // namespace relayden::testing

#include <thread>

template <class Condition>
bool relayden::testing::waitUntil(Condition condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
