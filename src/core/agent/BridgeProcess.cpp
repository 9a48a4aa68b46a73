#include "agent/BridgeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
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
    bool keeperLost = false;  // it ended without a report of the tree's end, or was given up
    int status = 0;
    pid_t keeperPid = -1;
    int keeperPidfd = -1;  // opened before anything could reap it, when the kernel has pidfds
    int keeper = -1;       // our end of the keeper's report socket, until it has ended
    int pidfd = -1;        // the child's, when the kernel has them
};

namespace {

// More than a pipe holds (64 KiB by default, 1 MiB at most without privileges).
constexpr std::size_t maxPipeBytes = std::size_t{1} << 20;

// The grace the keeper gives the child when this process has gone: a stop's.
constexpr auto graceWhenWeAreGone = std::chrono::milliseconds(1000);

// How often a start that waits for the keeper asks whether it is still wanted.
constexpr auto startCheckInterval = std::chrono::milliseconds(50);

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool signalThrough(int pidfd, int sig) {
    return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

// Whether the process behind the pidfd has ended (a zombie has).
bool hasEnded(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    return pidfd >= 0 && ::poll(&ended, 1, 0) != 0;
}

// Ends the process behind rootPidfd (borrowed: it stays open), everything below it and, when
// asked, the rest of the session it leads. Each is sent SIGSTOP before its children are read, so
// that it reaps none of them meanwhile and the ids read stay theirs; each is held by a pidfd, so
// that a process that ended meanwhile cannot be taken for another with its id. Then all are killed.
void endTree(pid_t root, int rootPidfd, bool andSession) {
    struct Held {
        pid_t pid;
        int pidfd;
    };
    std::vector<Held> held;
    auto isHeld = [&](pid_t pid) {
        return std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.pid == pid; });
    };
    auto hold = [&](pid_t pid, int pidfd) {
        bool stopped = signalThrough(pidfd, SIGSTOP);
        if (stopped) held.push_back({pid, pidfd});
        return stopped;
    };
    // `belongs` checks what the kernel says of the process once it is held by its pidfd.
    auto take = [&](pid_t pid, const std::function<bool(const ProcessStat&)>& belongs) {
        if (isHeld(pid)) return;
        int pidfd = openPidfd(pid);
        auto stat = pidfd >= 0 ? ProcessStat::of(pid) : std::nullopt;
        if (!(stat && belongs(*stat) && hold(pid, pidfd)) && pidfd >= 0) ::close(pidfd);
    };
    hold(root, rootPidfd);
    std::size_t walked = 0;
    auto walkDown = [&] {
        for (; walked < held.size(); ++walked) {
            pid_t parent = held[walked].pid;
            for (pid_t child : ProcessStat::childrenOf(parent))
                take(child, [&](const ProcessStat& stat) { return stat.parent == parent; });
        }
    };
    walkDown();
    if (andSession && !held.empty()) {
        // What left the tree (an orphan whose keeper is gone) but not the session: its id is the
        // root's, held by the root.
        for (const auto& member : ProcessStat::inSession(root))
            take(member.pid, [&](const ProcessStat& stat) { return stat.session == root; });
        walkDown();
    }
    for (const Held& process : held) {
        signalThrough(process.pidfd, SIGKILL);
        if (process.pidfd != rootPidfd) ::close(process.pidfd);
    }
}

// The keeper beside the program's own prefix, when it is there; else, for a program of the build
// tree the keeper was built in, that one.
std::filesystem::path keeperExecutable() {
    std::filesystem::path folder = ResourceFolders::executableDirectory();
    if (folder.empty()) throw systemError(ENOENT, "cannot find " + std::string(BridgeKeeper::programName));
    std::filesystem::path installed = folder.parent_path() / RELAYDEN_KEEPER_INSTALLED;
    std::error_code ec;
    if (!std::filesystem::exists(installed, ec) && ResourceFolders::runsFromBuildTree(folder))
        return RELAYDEN_KEEPER_BUILT;
    return installed;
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

    // Waits for the first line within the bounds.
    enum class Wait { heard, ended, tooLong, calledOff };
    Wait receiveFirstLine(const BridgeProcess::StartBounds& bounds) {
        auto deadline = clock::Steady::now() + bounds.limit;
        while (received.find('\n') == std::string::npos) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::Steady::now());
            if (left <= std::chrono::milliseconds(0)) return Wait::tooLong;
            if (bounds.stillWanted && !bounds.stillWanted()) return Wait::calledOff;
            pollfd arrived{fd, POLLIN, 0};
            int ready = ::poll(&arrived, 1, static_cast<int>(std::min(left, startCheckInterval).count()));
            if (ready > 0 && !receive()) return Wait::ended;
        }
        return Wait::heard;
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
// tree have ended (or it was given up): the status it reported, if it did.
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

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
}

}  // namespace

std::shared_ptr<BridgeProcess> BridgeProcess::launch(const ChildLaunch& launch, std::function<void(int)> onExit,
                                                     OutputHandler onOutput, StartBounds bounds) {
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
    // Ours to reap, so its id is its own until we do.
    int keeperPidfd = openPidfd(keeper);

    // A launch that fails from here ends the keeper with whatever it may have started, closes our
    // ends and the child's pidfd, and reaps the keeper: its status.
    auto endKeeper = [&](int childPidfd) {
        if (keeperPidfd >= 0) {
            endTree(keeper, keeperPidfd, false);
        } else {
            ::kill(keeper, SIGKILL);
        }
        for (int fd : {channel[0], output[0], childPidfd, keeperPidfd})
            if (fd >= 0) ::close(fd);
        return reap(keeper);
    };
    KeeperReports reports{channel[0], {}};
    auto wait = reports.receiveFirstLine(bounds);
    auto first = reports.next();
    if (!first || first->first != BridgeKeeper::startedWord) {
        int status = endKeeper(reports.passedFd);
        std::string program = launch.executable.string();
        if (first && first->first == BridgeKeeper::failedWord)
            throw systemError(static_cast<int>(first->second), "cannot launch " + program);
        std::string keeperName = "the bridge's keeper " + kept.executable.string();
        if (wait == KeeperReports::Wait::calledOff) throw std::runtime_error("the start of " + program + " was called off");
        if (wait == KeeperReports::Wait::tooLong)
            throw std::runtime_error(keeperName + " did not start " + program + " within " +
                                     std::to_string(bounds.limit.count()) + " ms");
        throw std::runtime_error(keeperName + " ended (status " + std::to_string(status) + ") before it started " +
                                 program);
    }
    auto pid = static_cast<pid_t>(first->second);
    auto state = std::make_shared<State>();
    state->keeperPid = keeper;
    state->keeperPidfd = keeperPidfd;
    state->keeper = channel[0];
    state->pidfd = reports.passedFd;
    try {
        std::thread([keeper, pid, state, reports = std::move(reports), output = output[0], onExit = std::move(onExit),
                     onOutput = std::move(onOutput)]() mutable {
            auto reported = relayUntilKept(reports, output, onOutput);
            int keeperStatus = reap(keeper);
            // A keeper that ended without a word on the tree, killed or given up, leaves it unwatched:
            // it ends here (a give-up's walk misses a child whose keeper had died already). The
            // child's pidfd reaches no other process, and the child, stopped first, pins its session.
            if (!reported) endTree(pid, state->pidfd, true);
            int status = reported.value_or(keeperStatus);
            relayRest(output, onOutput);
            ::close(output);
            if (onExit) onExit(status);
            {
                std::lock_guard lock(state->mutex);
                state->exited = true;
                if (!reported) state->keeperLost = true;
                state->status = status;
                for (int* fd : {&state->keeper, &state->pidfd, &state->keeperPidfd}) {
                    if (*fd >= 0) ::close(*fd);
                    *fd = -1;
                }
            }
            state->exitedChanged.notify_all();
        }).detach();
    } catch (...) {
        endKeeper(state->pidfd);
        throw;
    }
    return std::shared_ptr<BridgeProcess>(new BridgeProcess(pid, std::move(state)));
}

bool BridgeProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    // The pidfds tell at once, before the keeper has ended the rest of the tree.
    return !state_->exited && !hasEnded(state_->pidfd) && !hasEnded(state_->keeperPidfd);
}

bool BridgeProcess::keeperLost() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->exited) return state_->keeperLost;
        if (!hasEnded(state_->keeperPidfd)) return false;
    }
    // Its end is the waiter's news; a keeper that has ended leaves it little to do.
    waitForExit(keeperMargin);
    std::lock_guard lock(state_->mutex);
    return !state_->exited || state_->keeperLost;
}

std::vector<ProcessStat> BridgeProcess::session() const {
    pid_t keeper;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->exited || hasEnded(state_->pidfd)) return {};
        keeper = state_->keeperPid;
    }
    auto child = ProcessStat::of(pid_);
    if (!child) return {};
    std::vector<ProcessStat> members{*child};
    // Below the child, and below the keeper, which adopts whatever of its session was orphaned; a
    // process outside the session has nothing of it below.
    std::vector<pid_t> unread = ProcessStat::childrenOf(keeper);
    auto below = ProcessStat::childrenOf(pid_);
    unread.insert(unread.end(), below.begin(), below.end());
    while (!unread.empty()) {
        pid_t pid = unread.back();
        unread.pop_back();
        auto stat = ProcessStat::of(pid);
        if (!stat || stat->session != child->session ||
            std::any_of(members.begin(), members.end(), [&](const ProcessStat& m) { return m.pid == pid; }))
            continue;
        members.push_back(*stat);
        below = ProcessStat::childrenOf(pid);
        unread.insert(unread.end(), below.begin(), below.end());
    }
    return members;
}

void BridgeProcess::command(char what) {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) ::send(state_->keeper, &what, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void BridgeProcess::terminate(std::chrono::milliseconds grace, std::optional<clock::Steady::time_point> deadline) {
    auto graceEnds = clock::Steady::now() + grace;
    command(BridgeKeeper::terminateCommand);
    if (waitUntil(deadline ? std::min(graceEnds, *deadline) : graceEnds)) return;
    command(BridgeKeeper::killCommand);
    waitForEnd(deadline);
}

int BridgeProcess::waitForEnd(std::optional<clock::Steady::time_point> deadline) {
    auto bound = [&](clock::Steady::duration wait) {
        auto until = clock::Steady::now() + wait;
        return deadline ? std::min(until, *deadline) : until;
    };
    if (auto status = waitUntil(bound(BridgeKeeper::treeEndLimit + keeperMargin))) return *status;
    giveUpKeeper();
    // The waiter notes the end once it has reaped the keeper it was given.
    return waitUntil(bound(keeperMargin)).value_or(SIGKILL);
}

void BridgeProcess::giveUpKeeper() {
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return;
    // Stopped first, the keeper reaps nothing while its tree is read.
    endTree(state_->keeperPid, state_->keeperPidfd, false);
    state_->keeperLost = true;
    // Wakes the waiter; a keeper that runs again reads that we are gone.
    ::shutdown(state_->keeper, SHUT_RDWR);
}

std::optional<int> BridgeProcess::waitForExit(std::chrono::milliseconds timeout) const {
    return waitUntil(clock::Steady::now() + timeout);
}

std::optional<int> BridgeProcess::waitUntil(clock::Steady::time_point until) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->exitedChanged.wait_until(lock, until, [&] { return state_->exited; })) return std::nullopt;
    return state_->status;
}

}  // namespace relayden
