#include "support/ProcessStat.h"

#include <unistd.h>

#include <string>

#include "support/AtomicFile.h"
#include "support/Text.h"

namespace relayden {

std::optional<ProcessStat> ProcessStat::parse(std::string_view line, long ticksPerSecond) {
    // "pid (name) state ppid pgrp session ...": the name may hold anything but the last ")".
    auto close = line.rfind(')');
    if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
    auto fields = text::split(text::trim(line.substr(close + 1)), ' ');
    // state, ppid, pgrp, session, tty, tpgid, flags, 4 fault counts, utime, stime, 4 more, ... starttime
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = text::parseInt(fields[1]);
    auto session = text::parseInt(fields[3]);
    auto user = text::parseInt(fields[11]);
    auto system = text::parseInt(fields[12]);
    auto start = text::parseInt(fields[19]);
    if (!parent || !session || !user || !system || !start || *user < 0 || *system < 0 || *start < 0)
        return std::nullopt;
    ProcessStat stat;
    stat.state = fields[0][0];
    stat.parent = static_cast<pid_t>(*parent);
    stat.session = static_cast<pid_t>(*session);
    stat.cpuTime = std::chrono::milliseconds((*user + *system) * 1000 / ticksPerSecond);
    stat.startTicks = static_cast<std::uint64_t>(*start);
    return stat;
}

std::optional<ProcessStat> ProcessStat::of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto line = AtomicFile::readRegularFile("/proc/" + std::to_string(pid) + "/stat");
    if (!line) return std::nullopt;
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return parse(*line, ticksPerSecond);
}

}  // namespace relayden
