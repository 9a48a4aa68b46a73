/*
 * Reads process facts from Linux /proc. parse splits one stat line into a ProcessStat, of reads
 * that line for a pid, childrenOf gathers the children listed under each of a process's threads,
 * and inSession walks every numbered /proc entry and keeps those whose session matches. A file or
 * folder that cannot be read, as when a process ends mid-walk, leads to empty results rather than
 * an error. The clock tick rate is read once and reused.
 */
#include "support/ProcessStat.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "support/AtomicFile.h"
#include "support/Text.h"

namespace relayden {

namespace {

// The decimal names in a folder of /proc (processes, or a process's threads).
std::vector<pid_t> numberedEntries(const std::string& folder) {
    std::vector<pid_t> numbers;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return numbers;
    while (dirent* entry = ::readdir(dir)) {
        // Names such as "self" or "." fail parseInt and are skipped, as are zero and negative
        // numbers.
        if (auto number = text::parseInt(entry->d_name); number && *number > 0)
            numbers.push_back(static_cast<pid_t>(*number));
    }
    ::closedir(dir);
    return numbers;
}

}  // namespace

std::optional<ProcessStat> ProcessStat::parse(std::string_view line, long ticksPerSecond) {
    // "pid (name) state ppid pgrp session ...": the name may hold anything but the last ")".
    auto close = line.rfind(')');
    auto open = line.find(" (");
    if (close == std::string_view::npos || open == std::string_view::npos || open > close || ticksPerSecond <= 0)
        return std::nullopt;
    auto pid = text::parseInt(line.substr(0, open));
    // Fields are split on single spaces after the name, so fields[0] is the state, fields[11] and
    // fields[12] the user and system ticks, and fields[19] the start time, the stat file's 22nd
    // field.
    auto fields = text::split(text::trim(line.substr(close + 1)), ' ');
    // state, ppid, pgrp, session, tty, tpgid, flags, 4 fault counts, utime, stime, 4 more, ... starttime
    if (!pid || fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = text::parseInt(fields[1]);
    auto session = text::parseInt(fields[3]);
    auto user = text::parseInt(fields[11]);
    auto system = text::parseInt(fields[12]);
    auto start = text::parseInt(fields[19]);
    if (!parent || !session || !user || !system || !start || *user < 0 || *system < 0 || *start < 0)
        return std::nullopt;
    ProcessStat stat;
    stat.pid = static_cast<pid_t>(*pid);
    stat.state = fields[0][0];
    stat.parent = static_cast<pid_t>(*parent);
    stat.session = static_cast<pid_t>(*session);
    // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 250 user
    // and 50 system ticks give 300 × 1000 / 100 = 3000 ms.
    stat.cpuTime = std::chrono::milliseconds((*user + *system) * 1000 / ticksPerSecond);
    stat.startTicks = static_cast<std::uint64_t>(*start);
    return stat;
}

std::optional<ProcessStat> ProcessStat::of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto line = AtomicFile::readRegularFile("/proc/" + std::to_string(pid) + "/stat");
    if (!line) return std::nullopt;
    // If sysconf fails, parse turns away the non-positive rate, so every call to of() gives
    // nullopt.
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return parse(*line, ticksPerSecond);
}

std::vector<pid_t> ProcessStat::childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    if (pid <= 0) return children;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    // Each thread has its own children file, so the lists of all threads are joined; a thread that
    // ends between listing and reading is skipped.
    for (pid_t task : numberedEntries(tasks)) {
        auto list = AtomicFile::readRegularFile(tasks + std::to_string(task) + "/children");
        if (!list) continue;
        for (auto word : text::split(*list, ' ')) {
            if (auto child = text::parseInt(text::trim(word)); child && *child > 0)
                children.push_back(static_cast<pid_t>(*child));
        }
    }
    return children;
}

std::vector<ProcessStat> ProcessStat::inSession(pid_t session) {
    std::vector<ProcessStat> members;
    if (session <= 0) return members;
    for (pid_t pid : numberedEntries("/proc")) {
        // Each pid costs one read of its stat file; processes that end during the walk give
        // nullopt and are left out.
        if (auto stat = of(pid); stat && stat->session == session) members.push_back(*stat);
    }
    return members;
}

}  // namespace relayden
