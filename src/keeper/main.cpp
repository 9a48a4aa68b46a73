// relayden-bridge-keeper: stands between Relayden and its bridge, so that every process of the
// bridge's tree is reaped once it ends, and ends with the bridge or with Relayden, however
// Relayden ends, while Relayden itself adopts nothing. Its arguments and what it says on its
// report socket: agent/BridgeKeeper.h.
//
// It is the child subreaper of the tree: whatever outlives its parent down there, in any session
// or process group, becomes its child, is reaped as soon as it ends, and is killed once the
// program has ended. Relayden's end shows as the end of the report socket, whose other end only
// Relayden held: the program then gets SIGTERM, and the whole tree SIGKILL after the grace.
// (PR_SET_PDEATHSIG would fire when the thread that started us ends, and Relayden starts bridges
// from pool threads that come and go.) One thread; signals are read from a signalfd, never
// handled asynchronously.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "agent/BridgeKeeper.h"

extern char** environ;

namespace {

namespace protocol = relayden::BridgeKeeper;

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Options {
    int reportFd = -1;
    long long graceMs = 1000;
    bool ownSession = false;
    char** program = nullptr;
};

bool parseNumber(const char* text, long long low, long long high, long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= low && out <= high;
}

bool parseOptions(int argc, char** argv, Options& options) {
    constexpr std::string_view reportOption = "--report-fd=", graceOption = "--grace-ms=";
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        long long value = 0;
        if (argument == "--") {
            options.program = argv + i + 1;
            return i + 1 < argc && options.reportFd >= 3;
        }
        if (argument.starts_with(reportOption) && parseNumber(argv[i] + reportOption.size(), 3, 1 << 20, value)) {
            options.reportFd = static_cast<int>(value);
        } else if (argument.starts_with(graceOption) && parseNumber(argv[i] + graceOption.size(), 0, 3600000, value)) {
            options.graceMs = value;
        } else if (argument == "--own-session") {
            options.ownSession = true;
        } else {
            return false;
        }
    }
    return false;
}

struct Tree {
    Options options;
    int signals = -1;  // signalfd
    int report = -1;   // -1 once Relayden is gone
    pid_t program = -1;
    bool programReaped = false;
    int status = 0;
    long long killAt = -1;  // SIGKILL for the whole tree once a SIGTERM's grace is over
};

void say(int fd, std::string_view word, long long value, int passedFd = -1) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "%.*s %lld\n", static_cast<int>(word.size()), word.data(), value);
    iovec data{line, static_cast<std::size_t>(length)};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passedFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passedFd, sizeof(int));
    }
    while (sendmsg(fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// The signals the keeper takes from its signalfd; the program gets them back at their defaults.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    return set;
}

// The program with the descriptors below the report socket and the environment it gave us.
int spawnProgram(Tree& tree) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addclosefrom_np(&actions, tree.options.reportFd);
    sigset_t empty, defaults = handledSignals();
    sigemptyset(&empty);
    for (int sig : {SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (tree.options.ownSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    char** program = tree.options.program;
    int rc = posix_spawn(&tree.program, program[0], &actions, &attributes, program, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// The program's process group, or the program alone when it shares ours.
pid_t target(const Tree& tree) { return tree.options.ownSession ? -tree.program : tree.program; }

// Reaps every child that has ended, noting the program's status; the program's process group is
// killed while its zombie still holds the group's id. False once no child is left.
bool reap(Tree& tree) {
    if (!tree.programReaped && tree.options.ownSession) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(tree.program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == tree.program)
            kill(-tree.program, SIGKILL);
    }
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == tree.program && !tree.programReaped) {
            tree.programReaped = true;
            tree.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        }
        if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
        return pid == 0;
    }
}

void killPid(long long pid) {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
}

// SIGKILL to every child, adopted ones included; their own children then become ours.
void killChildren() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char path[sizeof task->d_name + 32];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[4096];
        long long pid = 0;
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] >= '0' && buffer[i] <= '9') {
                    pid = pid * 10 + (buffer[i] - '0');
                } else {
                    killPid(pid);
                    pid = 0;
                }
            }
        }
        killPid(pid);
        close(fd);
    }
    closedir(tasks);
}

void killTree(Tree& tree) {
    if (!tree.programReaped) kill(target(tree), SIGKILL);
    killChildren();
}

void endGently(Tree& tree) {
    if (tree.killAt >= 0 || tree.programReaped) return;
    kill(target(tree), SIGTERM);
    tree.killAt = nowMs() + tree.options.graceMs;
}

void takeSignals(Tree& tree) {
    signalfd_siginfo info{};
    while (read(tree.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) endGently(tree);
    }
}

void takeCommands(Tree& tree) {
    char commands[64];
    ssize_t n = read(tree.report, commands, sizeof commands);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // Relayden is gone, however it ended.
        close(tree.report);
        tree.report = -1;
        endGently(tree);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (commands[i] == protocol::terminateCommand && !tree.programReaped) kill(target(tree), SIGTERM);
        if (commands[i] == protocol::killCommand) killTree(tree);
    }
}

int keep(Tree& tree) {
    tree.report = tree.options.reportFd;
    fcntl(tree.report, F_SETFD, FD_CLOEXEC);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    signal(SIGPIPE, SIG_IGN);
    sigset_t handled = handledSignals();
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    tree.signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (tree.signals < 0) {
        say(tree.report, protocol::failedWord, errno);
        return 1;
    }
    if (int rc = spawnProgram(tree); rc != 0) {
        say(tree.report, protocol::failedWord, rc);
        return 1;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tree.program, 0));
    say(tree.report, protocol::startedWord, tree.program, pidfd);
    if (pidfd >= 0) close(pidfd);
    // Pipes passed on end when the program's tree is done with them, not when we are.
    for (int fd = 3; fd < tree.options.reportFd; ++fd) close(fd);

    // While the program runs: its orphans are reaped as they end, and commands and Relayden's end heeded.
    for (reap(tree); !tree.programReaped; reap(tree)) {
        pollfd watched[2] = {{tree.signals, POLLIN, 0}, {tree.report, POLLIN, 0}};
        long long timeout = tree.killAt < 0 ? -1 : std::max(0LL, tree.killAt - nowMs());
        poll(watched, 2, static_cast<int>(timeout));
        if (watched[0].revents) takeSignals(tree);
        if (watched[1].revents) takeCommands(tree);
        if (tree.killAt >= 0 && nowMs() >= tree.killAt) {
            killTree(tree);
            tree.killAt = -1;
        }
    }
    // The program has ended: so does everything it left.
    for (long long giveUpAt = nowMs() + protocol::treeEndLimit.count(); reap(tree) && nowMs() < giveUpAt;) {
        killChildren();
        pollfd watched{tree.signals, POLLIN, 0};
        poll(&watched, 1, 10);
        takeSignals(tree);
    }
    if (tree.report >= 0) say(tree.report, protocol::endedWord, tree.status);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Tree tree;
    if (!parseOptions(argc, argv, tree.options)) {
        std::fprintf(stderr, "usage: %s --report-fd=N [--grace-ms=M] [--own-session] -- PROGRAM [ARGUMENTS...]\n",
                     protocol::programName.data());
        return 2;
    }
    // Nothing to release or flush: ended at once, also where a sanitizer's check at exit would
    // hold up every stop that waits for us.
    _exit(keep(tree));
}
