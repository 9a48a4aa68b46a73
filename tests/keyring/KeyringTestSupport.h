#pragma once
// What the keyring tests share: running a program, gnome-keyring started and
// stopped by the test on its own D-Bus session (keyring-session.sh), a bus name
// held by relayden-silent-bus-name, and locking the default collection.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace relayden::keyringtest {

inline constexpr const char* keyringPassword = "relayden-test-password";

struct Ran {
    int status = -1;
    std::string output;
};

// Starts a program with its standard input from inFd (-1: none) and its output into outFd (-1: /dev/null).
inline pid_t spawn(std::vector<std::string> arguments, int inFd, int outFd, bool mergeErrors = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

// Runs a program to its end with the given standard input, collecting its standard output (and error).
inline Ran run(std::vector<std::string> arguments, const std::string& input = "", bool mergeErrors = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = spawn(std::move(arguments), in[0], out[1], mergeErrors);
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) ran.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

inline bool secretServiceAnswers() {
    return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.DBus.Peer.Ping"})
               .status == 0;
}

// gnome-keyring in the foreground, its login keyring created or unlocked with the test password.
class KeyringDaemon {
public:
    ~KeyringDaemon() { stop(); }
    void start() {
        ASSERT_EQ(pid_, 0);
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
        close(in[0]);
        (void)!write(in[1], keyringPassword, std::strlen(keyringPassword));
        close(in[1]);
        // Ready once it owns its bus name and answers (asked by another process, so this one's libsecret stays fresh).
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (secretServiceAnswers()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "gnome-keyring never came up on the test bus";
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // Stopped, it keeps its bus name and answers nothing, as a hung daemon would.
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }
    // Still running: not ended by a signal (gnome-keyring aborts on some of its clients' moves).
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        ADD_FAILURE() << "gnome-keyring ended"
                      << (WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : std::string());
        pid_ = 0;
        return false;
    }

private:
    pid_t pid_ = 0;
};

// relayden-silent-bus-name holding a name on the test bus until destroyed; counts the calls it swallowed.
class SilentBusName {
public:
    explicit SilentBusName(const std::string& name) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = spawn({RELAYDEN_SILENT_BUS_NAME, name}, -1, out[1]);
        close(out[1]);
        output_ = out[0];
        while (received_.find("owned\n") == std::string::npos && readSome()) {
        }
        if (received_.find("owned\n") == std::string::npos) throw std::runtime_error("could not own " + name);
        fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~SilentBusName() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(output_);
    }
    // The calls swallowed so far.
    int calls() {
        while (readSome()) {
        }
        int count = 0;
        for (std::size_t at = 0; (at = received_.find("\ncall ", at)) != std::string::npos; ++at) ++count;
        return count;
    }

private:
    bool readSome() {
        char buffer[512];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = 0;
    int output_ = -1;
    std::string received_;
};

// Locks the default collection through libsecret, as a screen lock or the user would.
inline void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

}  // namespace relayden::keyringtest
