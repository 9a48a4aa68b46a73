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

#include "support/Clock.h"
#include "support/ProcessStat.h"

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
//
// The keeper is watched like the child. Every wait on it is bounded: past the bound it is given
// up, and a keeper that ends without reporting the end of the tree (killed, say) is lost. Either
// way the tree is ours to end: everything from the keeper down (or, once it is gone, from the
// child down, with the rest of the child's session) is stopped, then killed, each process reached
// through a pidfd, which cannot reach another process that took its id.
class BridgeProcess {
public:
    // Standard output and error, as they arrive (on the waiter thread), all before onExit.
    using OutputHandler = std::function<void(std::string_view bytes)>;
    // How long the keeper may take to start the child: the start's own limit, and whether the
    // start is still wanted (asked every 50 ms).
    struct StartBounds {
        std::chrono::milliseconds limit{5000};
        std::function<bool()> stillWanted = nullptr;
    };
    // Throws std::system_error when the child cannot be started, std::runtime_error when its
    // keeper does not start it within the bounds.
    static std::shared_ptr<BridgeProcess> launch(const ChildLaunch& launch, std::function<void(int status)> onExit,
                                                 OutputHandler onOutput, StartBounds bounds);

    // How much longer than its own limit for ending a tree the keeper may take to report it.
    static constexpr std::chrono::milliseconds keeperMargin{1000};

    // The child's own process id (not its keeper's).
    pid_t pid() const { return pid_; }
    // False as soon as the child has ended, before its tree is gone, or its keeper has: nothing
    // watches the child then.
    bool isRunning() const;
    // Whether the keeper ended without reporting the end of the tree, or was given up: what the
    // child served is not to be trusted again.
    bool keeperLost() const;
    // Every process of the child's session, the child first: a runtime wrapper's node and the
    // jobs the child started there are its work too. Found in the keeper's tree, which holds the
    // whole session; empty once the child has ended.
    std::vector<ProcessStat> session() const;
    // SIGTERM to the child's process group; after the grace, SIGKILL to its whole tree and
    // waitForEnd. Returns once the tree has ended or the keeper was given up.
    void terminate(std::chrono::milliseconds grace, std::optional<clock::Steady::time_point> deadline = std::nullopt);
    // The one wait for the keeper: until it reports that the child and its tree have ended, at
    // most its own limit for ending a tree plus keeperMargin, and never past the deadline. Past
    // that it is given up: the tree is ended here, our ends of the keeper are closed, and the
    // child counts as killed. Its termination status.
    int waitForEnd(std::optional<clock::Steady::time_point> deadline = std::nullopt);
    // The status once the end is known within the timeout; nothing is given up.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) const;

    struct State;

private:
    explicit BridgeProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}
    // A command to the keeper (BridgeKeeper::terminateCommand, killCommand).
    void command(char what);
    std::optional<int> waitUntil(clock::Steady::time_point until) const;
    void giveUpKeeper();

    pid_t pid_;
    std::shared_ptr<State> state_;
};

}  // namespace relayden
