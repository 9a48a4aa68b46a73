#pragma once
// What the kernel says of a process in /proc/<pid>/stat: whether it runs, is stopped or has
// ended, its parent and session, and the processor time it has used.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace relayden {

struct ProcessStat {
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
};

}  // namespace relayden
