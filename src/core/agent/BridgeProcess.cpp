#include "agent/BridgeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/BridgeKeeper.h"
#include "support/ResourceFolders.h"
#include "support/Text.h"

extern char** environ;

namespace relayden {

namespace {

std::system_error systemError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> raised;  // copies of the descriptors passed on, ours to close
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int fd : raised) ::close(fd);
    }
};

// Spawns with stdin from inputFd (or /dev/null), stdout to outputFd and stderr to errorFd
// (each -1: /dev/null), `passed` as descriptors 3, 4, ..., everything else closed.
pid_t spawnChild(const ChildLaunch& launch, int outputFd, int errorFd, const std::vector<int>& passed = {}) {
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
    // Each is copied above the numbers they take first, so that placing one never overwrites the next.
    const int firstClosed = 3 + static_cast<int>(passed.size());
    for (int fd : passed) {
        int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, firstClosed);
        if (raised < 0) throw systemError(errno, "fcntl");
        s.raised.push_back(raised);
        check(posix_spawn_file_actions_adddup2(&s.actions, raised, 2 + static_cast<int>(s.raised.size())),
              "posix_spawn_file_actions_adddup2");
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
    int keeper = -1;  // our end of the keeper's report socket, until it has ended
    int pidfd = -1;   // the child's, when the kernel has them
};

namespace {

// More than a pipe holds (64 KiB by default, 1 MiB at most without privileges).
constexpr std::size_t maxPipeBytes = std::size_t{1} << 20;

// The grace the keeper gives the child when this process has gone: a stop's.
constexpr auto graceWhenWeAreGone = std::chrono::milliseconds(1000);

// The keeper in the build tree a program runs from, else where it is installed beside the program.
std::filesystem::path keeperExecutable() {
    std::filesystem::path folder = ResourceFolders::executableDirectory();
    if (folder.empty()) throw systemError(ENOENT, "cannot find " + std::string(BridgeKeeper::programName));
    if (ResourceFolders::runsFromBuildTree(folder)) return RELAYDEN_KEEPER_BUILT;
    return folder.parent_path() / RELAYDEN_KEEPER_INSTALLED;
}

// What the keeper said: its lines, and the descriptor that came with the first.
struct KeeperReports {
    int fd;
    std::string received;
    int passedFd = -1;

    // Reads what has arrived (blocking when nothing has): false once the keeper has gone.
    bool receive() {
        char buffer[256];
        iovec data{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n;
        while ((n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); n >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            int passed;
            std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
            if (passedFd < 0) {
                passedFd = passed;
            } else {
                ::close(passed);
            }
        }
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    }

    // The next whole line as its word and number, when one has arrived.
    std::optional<std::pair<std::string, long long>> next() {
        auto end = received.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = received.substr(0, end);
        received.erase(0, end + 1);
        auto space = std::min(line.find(' '), line.size());
        auto value = text::parseInt(std::string_view(line).substr(std::min(space + 1, line.size())));
        return std::pair{line.substr(0, space), value.value_or(0)};
    }
};

// One read of the child's output handed to `onOutput`: the bytes read (1 when interrupted), 0
// at its end or, once it is non-blocking, when nothing is waiting.
std::size_t relayOnce(int output, const BridgeProcess::OutputHandler& onOutput) {
    char buffer[1 << 16];
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n > 0) onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
    return n < 0 && errno == EINTR ? std::size_t{1} : static_cast<std::size_t>(std::max<ssize_t>(n, 0));
}

// Relays the child's output until the keeper has gone, which it does once the child and its
// tree have ended: the status it reported, if it did.
std::optional<int> relayUntilKept(KeeperReports& reports, int output, const BridgeProcess::OutputHandler& onOutput) {
    pollfd watched[2] = {{output, POLLIN, 0}, {reports.fd, POLLIN, 0}};
    for (bool kept = true; kept;) {
        if (::poll(watched, 2, -1) < 0) continue;
        // Once the output has ended, only the keeper is listened to.
        if (watched[0].revents && relayOnce(output, onOutput) == 0) watched[0].fd = -1;
        if (watched[1].revents) kept = reports.receive();
    }
    std::optional<int> status;
    while (auto line = reports.next())
        if (line->first == BridgeKeeper::endedWord) status = static_cast<int>(line->second);
    return status;
}

// What the pipe still holds once the child has ended, and no more: a process of its tree that
// the keeper could not end yet may keep writing.
void relayRest(int output, const BridgeProcess::OutputHandler& onOutput) {
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    for (std::size_t left = maxPipeBytes, n; left > 0 && (n = relayOnce(output, onOutput)) > 0;
         left -= std::min(left, n)) {
    }
}

}  // namespace

std::shared_ptr<BridgeProcess> BridgeProcess::launch(const ChildLaunch& launch, std::function<void(int)> onExit,
                                                     OutputHandler onOutput) {
    // The keeper passes on the descriptors below its report socket and the environment, and leads a
    // session of its own so that a terminal's signals are ours to act on, not its.
    std::vector<int> passed;
    if (launch.extraFd >= 0) passed.push_back(launch.extraFd);
    ChildLaunch kept = launch;
    kept.executable = keeperExecutable();
    kept.arguments = {"--report-fd=" + std::to_string(3 + passed.size()),
                      "--grace-ms=" + std::to_string(graceWhenWeAreGone.count())};
    if (launch.ownSession) kept.arguments.push_back("--own-session");
    kept.arguments.push_back("--");
    kept.arguments.push_back(launch.executable.string());
    kept.arguments.insert(kept.arguments.end(), launch.arguments.begin(), launch.arguments.end());
    kept.ownSession = true;

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) throw systemError(errno, "socketpair");
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        throw systemError(errno, "pipe2");
    }
    passed.push_back(channel[1]);
    pid_t keeper;
    try {
        keeper = spawnChild(kept, output[1], output[1], passed);
    } catch (...) {
        for (int fd : {channel[0], channel[1], output[0], output[1]}) ::close(fd);
        throw;
    }
    ::close(channel[1]);
    ::close(output[1]);

    KeeperReports reports{channel[0], {}};
    while (reports.received.find('\n') == std::string::npos && reports.receive()) {
    }
    auto first = reports.next();
    if (!first || first->first != BridgeKeeper::startedWord) {
        for (int fd : {channel[0], output[0], reports.passedFd})
            if (fd >= 0) ::close(fd);
        int ignored;
        while (::waitpid(keeper, &ignored, 0) < 0 && errno == EINTR) {
        }
        int error = first && first->first == BridgeKeeper::failedWord ? static_cast<int>(first->second) : ECHILD;
        throw systemError(error, "cannot launch " + launch.executable.string());
    }
    auto pid = static_cast<pid_t>(first->second);
    auto state = std::make_shared<State>();
    state->keeper = channel[0];
    state->pidfd = reports.passedFd;
    std::thread([keeper, state, reports = std::move(reports), output = output[0], onExit = std::move(onExit),
                 onOutput = std::move(onOutput)]() mutable {
        auto reported = relayUntilKept(reports, output, onOutput);
        int keeperStatus = 0;
        while (::waitpid(keeper, &keeperStatus, 0) < 0 && errno == EINTR) {
        }
        // A keeper that was itself ended reported nothing: its own end stands for the child's.
        int status = reported.value_or(WIFEXITED(keeperStatus) ? WEXITSTATUS(keeperStatus) : WTERMSIG(keeperStatus));
        relayRest(output, onOutput);
        ::close(output);
        if (onExit) onExit(status);
        {
            std::lock_guard lock(state->mutex);
            state->exited = true;
            state->status = status;
            for (int* fd : {&state->keeper, &state->pidfd}) {
                if (*fd >= 0) ::close(*fd);
                *fd = -1;
            }
        }
        state->exitedChanged.notify_all();
    }).detach();
    return std::shared_ptr<BridgeProcess>(new BridgeProcess(pid, std::move(state)));
}

bool BridgeProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return false;
    // The pidfd tells at once, before the keeper has ended the rest of the tree.
    pollfd ended{state_->pidfd, POLLIN, 0};
    return state_->pidfd < 0 || ::poll(&ended, 1, 0) == 0;
}

void BridgeProcess::command(char what) {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) ::send(state_->keeper, &what, 1, MSG_NOSIGNAL);
}

void BridgeProcess::terminate(std::chrono::milliseconds grace) {
    command(BridgeKeeper::terminateCommand);
    if (waitForExit(grace)) return;
    command(BridgeKeeper::killCommand);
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
