#include "agent/BridgeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/OrphanReaper.h"

extern char** environ;

namespace relayden {

namespace {

std::system_error systemError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Spawns with stdin from inputFd (or /dev/null), stdout to outputFd and stderr to errorFd
// (each -1: /dev/null), everything else closed.
pid_t spawnChild(const ChildLaunch& launch, int outputFd, int errorFd) {
    SpawnActions s;
    auto check = [](int rc, const char* what) {
        if (rc != 0) throw systemError(rc, what);
    };
    if (launch.inputFd >= 0) {
        check(posix_spawn_file_actions_adddup2(&s.actions, launch.inputFd, 0), "posix_spawn_file_actions_adddup2");
    } else {
        check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0),
              "posix_spawn_file_actions_addopen");
    }
    for (auto [fd, target] : {std::pair{outputFd, 1}, std::pair{errorFd, 2}}) {
        if (fd >= 0) {
            check(posix_spawn_file_actions_adddup2(&s.actions, fd, target), "posix_spawn_file_actions_adddup2");
        } else {
            check(posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", O_WRONLY, 0),
                  "posix_spawn_file_actions_addopen");
        }
    }
    if (launch.workingDirectory) {
        check(posix_spawn_file_actions_addchdir_np(&s.actions, launch.workingDirectory->c_str()),
              "posix_spawn_file_actions_addchdir_np");
    }
    int firstClosed = 3;
    if (launch.extraFd >= 0) {
        check(posix_spawn_file_actions_adddup2(&s.actions, launch.extraFd, 3), "posix_spawn_file_actions_adddup2");
        firstClosed = 4;
    }
    check(posix_spawn_file_actions_addclosefrom_np(&s.actions, firstClosed),
          "posix_spawn_file_actions_addclosefrom_np");

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.ownSession) flags |= POSIX_SPAWN_SETSID;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&s.attributes, &empty);
    posix_spawnattr_setsigdefault(&s.attributes, &defaults);
    check(posix_spawnattr_setflags(&s.attributes, flags), "posix_spawnattr_setflags");

    std::vector<std::string> argvStore;
    argvStore.push_back(launch.executable.string());
    argvStore.insert(argvStore.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore = launch.environment;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, argvStore[0].c_str(), &s.actions, &s.attributes, argv.data(), envp.data());
    if (rc != 0) throw systemError(rc, "cannot launch " + argvStore[0]);
    return pid;
}

int terminationStatus(const siginfo_t& info) {
    return info.si_status;  // exit code for CLD_EXITED, signal number otherwise
}

}  // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        if (overrides.count(name)) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
}

CommandResult runCommand(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw systemError(errno, "pipe2");
    ChildLaunch launch;
    launch.executable = executable;
    launch.arguments = arguments;
    launch.environment = environmentWith({});
    pid_t pid;
    try {
        pid = spawnChild(launch, fds[1], -1);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    CommandResult result;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

struct BridgeProcess::State {
    std::mutex mutex;
    std::condition_variable exitedChanged;
    bool exited = false;
    int status = 0;
};

namespace {

// More than a pipe holds (64 KiB by default, 1 MiB at most without privileges).
constexpr std::size_t maxPipeBytes = std::size_t{1} << 20;

// The group's id stays the leader's while the leader is an unreaped zombie, so no other
// group can be hit.
void killGroup(pid_t leader) { ::kill(-leader, SIGKILL); }

bool hasExited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// One read of the child's output handed to `onOutput`: the bytes read (1 when interrupted), 0
// at its end or, once it is non-blocking, when nothing is waiting.
std::size_t relayOnce(int output, const BridgeProcess::OutputHandler& onOutput) {
    char buffer[1 << 16];
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n > 0) onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
    return n < 0 && errno == EINTR ? std::size_t{1} : static_cast<std::size_t>(std::max<ssize_t>(n, 0));
}

// How often a child's ended orphans are reaped while it runs.
constexpr auto orphanReapInterval = std::chrono::seconds(5);

// Relays the child's output until the child has exited, running `meanwhile` every
// orphanReapInterval. A pidfd wakes the wait when the child exits, so descendants that keep the
// pipe open cannot hide its end.
void relayUntilExit(pid_t pid, int output, const BridgeProcess::OutputHandler& onOutput,
                    const std::function<void()>& meanwhile) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd watched[2] = {{output, POLLIN, 0}, {pidfd, POLLIN, 0}};
    auto next = std::chrono::steady_clock::now() + orphanReapInterval;
    for (;;) {
        // Without a pidfd (an old kernel) the exit is looked for ten times a second.
        auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        int timeout = pidfd < 0 ? 100 : meanwhile ? static_cast<int>(std::max<long long>(untilNext.count(), 0)) : -1;
        int ready = ::poll(watched, pidfd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (pidfd >= 0 ? watched[1].revents != 0 : hasExited(pid)) break;
        // Once the output has ended, only the exit is waited for.
        if (ready > 0 && watched[0].revents && relayOnce(output, onOutput) == 0) watched[0].fd = -1;
        if (pidfd < 0 && watched[0].fd < 0) break;
        if (meanwhile && std::chrono::steady_clock::now() >= next) {
            meanwhile();
            next = std::chrono::steady_clock::now() + orphanReapInterval;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
}

// What the pipe still holds once the child has ended, and no more: a descendant that left
// its group may keep writing.
void relayRest(int output, const BridgeProcess::OutputHandler& onOutput) {
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    for (std::size_t left = maxPipeBytes, n; left > 0 && (n = relayOnce(output, onOutput)) > 0;
         left -= std::min(left, n)) {
    }
}

}  // namespace

std::shared_ptr<BridgeProcess> BridgeProcess::launch(const ChildLaunch& launch, std::function<void(int)> onExit,
                                                     OutputHandler onOutput) {
    const bool tree = launch.ownSession;
    ChildLaunch marked;
    if (tree) {
        // Its descendants inherit the mark, by which the ones that leave its session are still known.
        marked = launch;
        marked.environment.push_back(OrphanReaper::newMark());
        OrphanReaper::shared().adoptOrphans();
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw systemError(errno, "pipe2");
    pid_t pid;
    try {
        pid = spawnChild(tree ? marked : launch, output[1], output[1]);
    } catch (...) {
        ::close(output[0]);
        ::close(output[1]);
        throw;
    }
    ::close(output[1]);
    if (tree) OrphanReaper::shared().track(pid, marked.environment.back());
    auto state = std::make_shared<State>();
    // The child is left a zombie until `exited` is set under the lock, so a
    // signal sent under the lock can never reach a recycled process id; and
    // its process group and orphans are killed while the zombie still holds the
    // group's and the session's id, before the rest of the output is read, so
    // that their writing ends.
    std::thread([pid, state, tree, output = output[0], onExit = std::move(onExit), onOutput = std::move(onOutput)] {
        std::function<void()> reapEnded;
        if (tree) reapEnded = [pid] { OrphanReaper::shared().reapEnded(pid); };
        relayUntilExit(pid, output, onOutput, reapEnded);
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        if (tree) {
            killGroup(pid);
            OrphanReaper::shared().finish(pid);
        }
        relayRest(output, onOutput);
        ::close(output);
        int status = terminationStatus(info);
        if (onExit) onExit(status);
        {
            std::lock_guard lock(state->mutex);
            state->exited = true;
            state->status = status;
            int ignored;
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
        state->exitedChanged.notify_all();
    }).detach();
    return std::shared_ptr<BridgeProcess>(new BridgeProcess(pid, std::move(state)));
}

bool BridgeProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    // A child that has just ended counts as ended before the waiter gets to it.
    return !state_->exited && !hasExited(pid_);
}

void BridgeProcess::signal(int sig) {
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return;
    // The whole process group: the runtime may have children of its own.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

void BridgeProcess::terminate(std::chrono::milliseconds grace) {
    signal(SIGTERM);
    if (waitForExit(grace)) return;
    signal(SIGKILL);
    waitForExit();
}

int BridgeProcess::waitForExit() {
    std::unique_lock lock(state_->mutex);
    state_->exitedChanged.wait(lock, [&] { return state_->exited; });
    return state_->status;
}

std::optional<int> BridgeProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->exitedChanged.wait_for(lock, timeout, [&] { return state_->exited; })) return std::nullopt;
    return state_->status;
}

}  // namespace relayden
