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

// Spawns with stdin from inputFd (or /dev/null), stdout and stderr to outputFd (or
// /dev/null; to bothWrite when given), stdout alone to pipeWrite when given,
// everything else closed.
pid_t spawnChild(const ChildLaunch& launch, int pipeWrite, int bothWrite = -1) {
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
    int both = bothWrite >= 0 ? bothWrite : launch.outputFd;
    int out = pipeWrite >= 0 ? pipeWrite : both;
    if (out >= 0) {
        check(posix_spawn_file_actions_adddup2(&s.actions, out, 1), "posix_spawn_file_actions_adddup2");
    } else {
        check(posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0), "posix_spawn_file_actions_addopen");
    }
    if (pipeWrite < 0 && both >= 0) {
        check(posix_spawn_file_actions_adddup2(&s.actions, both, 2), "posix_spawn_file_actions_adddup2");
    } else {
        check(posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0), "posix_spawn_file_actions_addopen");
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
    if (launch.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&s.attributes, 0);
    }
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
        pid = spawnChild(launch, fds[1]);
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

// Hands what the child writes to `onOutput` until the child has exited (or its output has
// ended), then what the pipe still holds. A pidfd wakes the wait when the child exits, so
// descendants that keep the pipe open cannot hide its end; once it has ended they are killed
// with the group before the rest is read, and what the pipe may hold is all that is read then.
void relayOutput(pid_t pid, bool group, int output, const BridgeProcess::OutputHandler& onOutput) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd watched[2] = {{output, POLLIN, 0}, {pidfd, POLLIN, 0}};
    char buffer[1 << 16];
    auto readOnce = [&] {
        ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n > 0) onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
        return n < 0 && errno == EINTR ? std::size_t{1} : static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    };
    bool exited = false;
    for (;;) {
        // Without a pidfd (an old kernel) the exit is looked for ten times a second.
        int ready = ::poll(watched, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        exited = pidfd >= 0 ? watched[1].revents != 0 : hasExited(pid);
        if (exited || (watched[0].revents && readOnce() == 0)) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    if (exited && group) killGroup(pid);
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    for (std::size_t left = maxPipeBytes, n; left > 0 && (n = readOnce()) > 0; left -= std::min(left, n)) {
    }
}

}  // namespace

std::shared_ptr<BridgeProcess> BridgeProcess::launch(const ChildLaunch& launch, std::function<void(int)> onExit,
                                                     OutputHandler onOutput) {
    int output[2] = {-1, -1};
    if (onOutput && ::pipe2(output, O_CLOEXEC) != 0) throw systemError(errno, "pipe2");
    pid_t pid;
    try {
        pid = spawnChild(launch, -1, output[1]);
    } catch (...) {
        if (onOutput) {
            ::close(output[0]);
            ::close(output[1]);
        }
        throw;
    }
    if (onOutput) ::close(output[1]);
    auto state = std::make_shared<State>();
    bool group = launch.ownProcessGroup;
    // The child is left a zombie until `exited` is set under the lock, so a
    // signal sent under the lock can never reach a recycled process id; and
    // its process group is killed while the zombie still holds the group's id.
    std::thread([pid, state, group, output = output[0], onExit = std::move(onExit), onOutput = std::move(onOutput)] {
        if (onOutput) {
            relayOutput(pid, group, output, onOutput);
            ::close(output);
        }
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        if (group) killGroup(pid);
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
