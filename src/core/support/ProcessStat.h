#pragma once
// What the kernel says of a process in /proc/<pid>/stat: whether it runs, is stopped or has
// ended, its parent and session, and the processor time it has used; and which processes are
// its children.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace relayden {

struct ProcessStat {
    pid_t pid = 0;
    char state = '?';  // R running, S sleeping, D in the kernel, T stopped, t traced, Z ended...
    pid_t parent = 0;
    pid_t session = 0;
    // User and system time of all its threads so far.
    std::chrono::milliseconds cpuTime{0};
    // When it started, in clock ticks after boot: a process id used again differs in this.
    std::uint64_t startTicks = 0;

    bool stopped() const { return state == 'T' || state == 't'; }
    bool ended() const { return state == 'Z' || state == 'X'; }

    // One line of /proc/<pid>/stat, its times in ticks of ticksPerSecond; nullopt when it
    // is not such a line.
    static std::optional<ProcessStat> parse(std::string_view line, long ticksPerSecond);
    // The process's now; nullopt once it is gone (or was never there).
    static std::optional<ProcessStat> of(pid_t pid);
    // The children of every thread of the process, as the kernel lists them now.
    static std::vector<pid_t> childrenOf(pid_t pid);
    // Every process of the session, from a walk of all of /proc (costly: tens of milliseconds
    // on a busy machine).
    static std::vector<ProcessStat> inSession(pid_t session);
};

}  // namespace relayden
