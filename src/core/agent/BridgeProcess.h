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
    // Leads a session and process group of its own.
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

// One supervised child, run under a keeper of its own (relayden-bridge-keeper, see
// agent/BridgeKeeper.h): the keeper adopts every orphan of the child's tree, whatever session
// or group it moved to, reaps each once it ends, and kills all that is left once the child has
// ended; and when this process ends, however it ends, the keeper ends the child (SIGTERM, then
// SIGKILL for the whole tree a second later). This process adopts nothing. A waiter thread reads
// what the child writes and reports its termination status (exit code, or the number of the
// signal that ended it) once the child and its whole tree have ended.
class BridgeProcess {
public:
    // Standard output and error, as they arrive (on the waiter thread), all before onExit.
    using OutputHandler = std::function<void(std::string_view bytes)>;
    // Throws std::system_error when the child cannot be started.
    static std::shared_ptr<BridgeProcess> launch(const ChildLaunch& launch, std::function<void(int status)> onExit,
                                                 OutputHandler onOutput);

    // The child's own process id (not its keeper's).
    pid_t pid() const { return pid_; }
    // False as soon as the child has ended, before its tree is gone.
    bool isRunning() const;
    // SIGTERM to the child's process group; after the grace, SIGKILL to its whole tree. Returns
    // once it has exited.
    void terminate(std::chrono::milliseconds grace);
    // Blocks until the child and its tree have ended; its termination status.
    int waitForExit();
    // As waitForExit, giving up after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    struct State;

private:
    explicit BridgeProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}
    // A command to the keeper (BridgeKeeper::terminateCommand, killCommand).
    void command(char what);

    pid_t pid_;
    std::shared_ptr<State> state_;
};

}  // namespace relayden
