#pragma once
// Child processes of the bridge backend, started with posix_spawn: every
// descriptor of ours is closed in the child except the ones named here, and
// signals we ignore (SIGPIPE) are back to their defaults.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relayden {

struct ChildLaunch {
    std::filesystem::path executable;
    std::vector<std::string> arguments;      // after argv[0]
    std::vector<std::string> environment;    // "NAME=value"
    std::optional<std::filesystem::path> workingDirectory;
    int inputFd = -1;   // standard input; -1: /dev/null
    int extraFd = -1;   // passed on as descriptor 3 when set
    // Leads a session and process group of its own, and whatever it leaves behind (see
    // OrphanReaper) ends with it.
    bool ownSession = false;
};

// The process's own environment with the given variables set (replacing existing values).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides);

// Runs a command to its end; standard output is captured, standard error discarded.
struct CommandResult {
    int exitStatus = 0;  // the exit code, or -1 when a signal ended it
    std::string output;
};
// Throws std::system_error when the command cannot be started.
CommandResult runCommand(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// One supervised child. A waiter thread reads what it writes, reaps it and reports its
// termination status (exit code, or the number of the signal that ended it). When the
// child leads a session of its own, its descendants must not outlive it: what is left of its
// process group when it ends is killed with it, and so is every orphan of its tree, which
// this process adopts (OrphanReaper); orphans that end before it are reaped meanwhile.
class BridgeProcess {
public:
    // Standard output and error, as they arrive (on the waiter thread), all before onExit.
    using OutputHandler = std::function<void(std::string_view bytes)>;
    // Throws std::system_error when the child cannot be started.
    static std::shared_ptr<BridgeProcess> launch(const ChildLaunch& launch, std::function<void(int status)> onExit,
                                                 OutputHandler onOutput);

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // SIGTERM to the child's process group; after the grace, SIGKILL. Returns once it has exited.
    void terminate(std::chrono::milliseconds grace);
    // Blocks until the child has exited; its termination status.
    int waitForExit();
    // As waitForExit, giving up after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    struct State;

private:
    explicit BridgeProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}
    void signal(int sig);

    pid_t pid_;
    std::shared_ptr<State> state_;
};

}  // namespace relayden
