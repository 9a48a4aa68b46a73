/*
 * Starts relayden-server from the build tree on port 0 and reads its stdout through a pipe until
 * the listening line shows the port; the destructor SIGKILLs and reaps it. The free functions read
 * /proc/<pid>/stat, status and task entries to report a process's state, parent, children, CPU
 * time and memory, and write clear_refs to restart the peak. All stat parsing goes through
 * statFields, which splits after the last ')' because the command name may itself hold spaces or
 * parentheses.
 */
#include "testlib/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "testlib/TestSupport.h"

extern char** environ;

namespace relayden::testing {

using Clock = std::chrono::steady_clock;

ServerProcess::ServerProcess(const std::vector<std::string>& environment) {
    int out[2];
    // O_CLOEXEC keeps both ends out of the child; dup2 onto fd 1 clears that flag on the copy, so
    // only stdout reaches the server.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string binary = (binaryDir() / "src/server/relayden-server").string();
    std::vector<std::string> arguments = {binary, "--port", "0", "--fallback", "1"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"RELAYDEN_API_KEY=sk-test"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Ours without the ones given, so that each name has one value (PATH included).
    auto given = [&](std::string_view entry) {
        // The name keeps its '=', so "PATH=" does not match "PATHEXT=...". An entry without '='
        // gives an empty name, which matches everything, so such entries are dropped.
        auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(variables.begin(), variables.end(),
                           [&](const std::string& v) { return v.starts_with(name); });
    };
    for (char** e = environ; *e; ++e)
        if (!given(*e)) variables.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    std::string output;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    const std::string marker = "listening on http://127.0.0.1:";
    // Polling in 100 ms slices keeps the deadline checked. A read of 0 (the child exited) or an
    // error stops the loop early.
    while (output.find("/v1\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    auto at = output.find(marker);
    if (at == std::string::npos) throw std::runtime_error("the server did not start: " + output);
    port_ = static_cast<std::uint16_t>(std::stoi(output.substr(at + marker.size())));
}

// pid_ is -1 when spawning failed or exitWithin already reaped the child; waitpid reaps the killed
// child so it leaves no zombie.
ServerProcess::~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ServerProcess::exitWithin(std::chrono::milliseconds limit) {
    int status = 0;
    // waitUntil polls the non-blocking waitpid every 10 ms until limit.
    bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return std::nullopt;
    // Clearing pid_ keeps the destructor from killing a process that is already reaped.
    pid_ = -1;
    // A death by signal maps to 128 plus the signal, the way shells report it: SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The fields of a stat file of /proc after the command's closing parenthesis.
std::optional<std::string> statFields(const std::filesystem::path& file) {
    std::ifstream stat(file);
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The last ')' ends the command name; close + 2 skips ") ", so the fields start at the state
    // letter.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line.substr(close + 2);
}

std::optional<std::string> statFields(pid_t pid) { return statFields("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace

std::optional<char> processState(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields) return std::nullopt;
    return fields->front();
}

bool running(pid_t pid) {
    auto state = processState(pid);
    // A zombie counts as not running, and so does a process whose stat cannot be read.
    return state && *state != 'Z';
}

bool everyThreadStopped(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    // A process with no task directory, such as one that is gone, reports false.
    if (error) return false;
    for (const auto& task : tasks) {
        auto fields = statFields(task.path() / "stat");
        // A thread whose stat cannot be read, such as one that just exited, is skipped; every
        // other thread must be in state 'T'.
        if (fields && fields->front() != 'T') return false;
    }
    return true;
}

pid_t parentOf(pid_t pid) {
    auto fields = statFields(pid);
    char state = 0;
    long parent = 0;
    // The parent id is the field right after the state letter.
    if (!fields || std::sscanf(fields->c_str(), "%c %ld", &state, &parent) != 2) return -1;
    return static_cast<pid_t>(parent);
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Only all-digit entries of /proc are processes. One that vanishes before it is read gets
        // -1 from parentOf and drops out.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto pid = static_cast<pid_t>(std::stol(name));
        if (parentOf(pid) == parent) out.push_back(pid);
    }
    return out;
}

std::chrono::milliseconds processCPUTime(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields) return {};
    // State is field 3 of the whole line; utime and stime are fields 14 and 15.
    std::istringstream in(*fields);
    std::string skip;
    // The first token is field 3 (the state), so this skips fields 3 to 13, and the next two reads
    // are utime and stime.
    for (int field = 3; field < 14; ++field) in >> skip;
    unsigned long long user = 0, system = 0;
    in >> user >> system;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Ticks become milliseconds: with 100 ticks per second, user 250 and system 50 give 300 * 1000
    // / 100 = 3000 ms.
    return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(ticks));
}

std::size_t processMemory(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The ':' makes "VmHWM" match only its own line and not a longer name that starts the same
        // way.
        if (!line.starts_with(field + ":")) continue;
        // The kernel gives kB: "VmRSS:    2048 kB" parses as 2048, returned as 2097152 bytes.
        return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1))) * 1024;
    }
    return 0;
}

void resetPeakMemory(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    // Per the Linux proc documentation, writing 5 to clear_refs resets the peak resident size to
    // the current one.
    clear << "5";
}

}  // namespace relayden::testing
