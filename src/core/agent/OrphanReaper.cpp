#include "agent/OrphanReaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "support/AtomicFile.h"
#include "support/Ids.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden {

namespace {

constexpr std::string_view markName = "RELAYDEN_BRIDGE_TREE=";

// Every child of this process, whichever of its threads is the parent.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (auto task = fs::directory_iterator("/proc/self/task", error); !error && task != fs::directory_iterator();
         task.increment(error)) {
        auto listed = AtomicFile::readRegularFile(task->path() / "children");
        if (!listed) continue;
        for (auto word : text::split(*listed, ' '))
            if (auto pid = text::parseInt(word); pid && *pid > 0) pids.push_back(static_cast<pid_t>(*pid));
    }
    return pids;
}

struct Orphan {
    pid_t pid;
    bool ended;
};

// The child, when it is an orphan of the tree: in the leader's session (an ended one is known
// by that alone, its environment being gone), or alive and carrying the tree's mark. Only a
// child of ours counts, and never the leader, which its own waiter reaps; since nobody else
// waits for an orphan, its process id stays its own until we reap it.
std::optional<Orphan> orphanOfTree(pid_t pid, pid_t leader, std::string_view mark) {
    if (pid == leader) return std::nullopt;
    auto stat = AtomicFile::readRegularFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // "pid (name) state ppid pgrp session ...": the name may hold anything but the last ")".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    auto fields = text::split(std::string_view(*stat).substr(close + 1), ' ');
    if (fields.size() < 4) return std::nullopt;
    auto parent = text::parseInt(fields[1]);
    auto session = text::parseInt(fields[3]);
    if (!parent || !session || *parent != ::getpid()) return std::nullopt;
    bool ended = fields[0] == "Z" || fields[0] == "X";
    if (*session == leader) return Orphan{pid, ended};
    if (ended) return std::nullopt;
    auto environment = AtomicFile::readRegularFile("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) return std::nullopt;
    for (auto entry : text::split(*environment, '\0'))
        if (entry == mark) return Orphan{pid, false};
    return std::nullopt;
}

std::vector<Orphan> orphansOfTree(pid_t leader, std::string_view mark) {
    std::vector<Orphan> found;
    for (pid_t pid : children())
        if (auto orphan = orphanOfTree(pid, leader, mark)) found.push_back(*orphan);
    return found;
}

bool reap(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid;
}

}  // namespace

OrphanReaper& OrphanReaper::shared() {
    static auto* instance = new OrphanReaper();
    return *instance;
}

std::string OrphanReaper::newMark() { return std::string(markName) + ids::uuidHex32(); }

void OrphanReaper::adoptOrphans() {
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

void OrphanReaper::track(pid_t leader, std::string mark) {
    std::lock_guard lock(mutex_);
    trees_[leader] = std::move(mark);
}

std::string OrphanReaper::markOf(pid_t leader) const {
    std::lock_guard lock(mutex_);
    auto tree = trees_.find(leader);
    return tree == trees_.end() ? std::string() : tree->second;
}

void OrphanReaper::reapEnded(pid_t leader) {
    std::string mark = markOf(leader);
    if (mark.empty()) return;
    for (const auto& orphan : orphansOfTree(leader, mark))
        if (orphan.ended) reap(orphan.pid);
}

int OrphanReaper::finish(pid_t leader) {
    std::string mark = markOf(leader);
    if (mark.empty()) return 0;
    int ended = 0;
    // SIGKILL ends a process at once unless it waits in the kernel: such a one is not waited for
    // past the deadline. An orphan killed may leave orphans of its own, so the tree is looked at
    // again until it is empty.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int round = 0; round < 64 && std::chrono::steady_clock::now() < deadline; ++round) {
        auto orphans = orphansOfTree(leader, mark);
        if (orphans.empty()) break;
        for (const auto& orphan : orphans)
            if (!orphan.ended) ::kill(orphan.pid, SIGKILL);
        for (const auto& orphan : orphans) {
            bool reaped = reap(orphan.pid);
            for (; !reaped && std::chrono::steady_clock::now() < deadline; reaped = reap(orphan.pid))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ended += reaped ? 1 : 0;
        }
    }
    std::lock_guard lock(mutex_);
    trees_.erase(leader);
    return ended;
}

void OrphanReaper::killAllNow() {
    std::map<pid_t, std::string> trees;
    {
        std::lock_guard lock(mutex_);
        trees = trees_;
        // A tracked leader is not reaped before finish() has forgotten it: its group id is still its own.
        for (const auto& [leader, mark] : trees_) ::kill(-leader, SIGKILL);
    }
    for (const auto& [leader, mark] : trees)
        for (const auto& orphan : orphansOfTree(leader, mark))
            if (!orphan.ended) ::kill(orphan.pid, SIGKILL);
}

}  // namespace relayden
