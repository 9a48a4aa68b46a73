/*
 * Runs protoc --decode_raw as a child process, writes the message to its stdin through one pipe
 * and reads its text tree from stdout through another. Each side closes the pipe ends it does not
 * use, so both end-of-file signals can arrive. The tree is returned only when protoc exits with
 * status 0; otherwise the function throws.
 */
#include "integration/transport/ProtocDecodeRaw.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

// Passed to posix_spawnp so that protoc runs with the test's own environment.
extern char** environ;

namespace relayden::testing {

std::string protocDecodeRaw(std::string_view message) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The child drops its copies of the parent's ends; an inherited write end would keep protoc's
    // stdin open forever.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    // posix_spawnp takes a non-const argv, so the strings live in writable arrays.
    char program[] = "protoc";
    char flag[] = "--decode_raw";
    char* argv[] = {program, flag, nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "protoc", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; a write end of output left open here would stop the read
    // loop from ever seeing end-of-file.
    close(input[0]);
    close(output[1]);
    if (rc != 0) {
        close(input[1]);
        close(output[0]);
        throw std::runtime_error("could not run protoc");
    }
    // Messages under test are far smaller than a pipe's buffer, so writing all
    // before reading cannot stall.
    std::size_t written = 0;
    while (written < message.size()) {
        ssize_t n = write(input[1], message.data() + written, message.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // End-of-file on stdin lets protoc decode and exit.
    close(input[1]);
    std::string tree;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means protoc closed its stdout; a read error also ends the loop.
        if (n <= 0) break;
        tree.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal kill and a nonzero exit both throw, and any output already read is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("protoc rejected the bytes");
    return tree;
}

}  // namespace relayden::testing
