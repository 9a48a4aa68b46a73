/*
 * Runs child processes for tests and collects their combined output. runProgram spawns argv[0]
 * with posix_spawn and resolves a bare name against the PATH entry of the given environment rather
 * than the parent's. It sends standard output and error into one pipe, reads standard input from
 * /dev/null and starts in the given folder. It reads until end of file before waiting for the exit
 * status. runShellCommand passes a command through /bin/sh -c via runProgram, and
 * jsonSchemaValidatorReport writes items to a temporary file for a Python script and returns what
 * it prints.
 */
#include "unit/tools/ClientProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/Text.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {

namespace fs = std::filesystem;

namespace {

// A name holding a slash is used as given. Otherwise the first executable match across every PATH=
// entry wins. With no match the bare name goes to posix_spawn, which does not search PATH itself.
std::string programPath(const std::string& program, const std::vector<std::string>& environment) {
    if (program.find('/') != std::string::npos) return program;
    for (const auto& entry : environment) {
        if (!text::startsWith(entry, "PATH=")) continue;
        // substr(5) skips the "PATH=" prefix, leaving the colon-separated folders.
        std::string_view folders = std::string_view(entry).substr(5);
        for (const auto& folder : text::split(folders, ':')) {
            fs::path candidate = fs::path(folder) / program;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return program;
}

}  // namespace

ProcessResult runProgram(const std::vector<std::string>& argv, const fs::path& folder,
                         const std::vector<std::string>& environment) {
    ProcessResult result;
    // An empty argv or a failed pipe returns status -1 with no output and spawns nothing.
    if (argv.empty()) return result;
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child. The dup2 copies onto descriptors
    // 1 and 2 do not carry the flag, so only those stay open there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child changes into folder before exec; the _np suffix marks a non-portable extension.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // Writable copies supply the char* pointers that posix_spawn takes. Both vectors must outlive
    // the spawn call.
    std::vector<std::string> words = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp, envp;
    for (auto& word : words) argp.push_back(word.data());
    argp.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = programPath(argv[0], environment);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once, so the read loop sees end of file once the child's
    // copies close. If it stayed open here, read would block forever.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that did not exit normally, such as one ended by a signal, reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult runShellCommand(const std::string& command, const fs::path& folder,
                              const std::vector<std::string>& environment) {
    return runProgram({"/bin/sh", "-c", command}, folder, environment);
}

std::string jsonSchemaValidatorReport(const JSONArray& items) {
    TempDir dir;
    fs::path input = dir.path() / "calls.json";
    std::ofstream(input) << JSONValue(items).dump();
    std::string script = (sourceDir() / "tests/unit/tools/validate_tool_arguments.py").string();
    std::string command = "python3 '" + script + "' '" + input.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "python3 could not be started";
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = pclose(pipe);
    // Any nonzero status from the shell puts the setup message in front of whatever was printed.
    if (status != 0)
        output = "python3 with python3-jsonschema is needed (scripts/setup.sh installs it):\n" + output;
    return output;
}

}  // namespace relayden::testing
