// Broken bridges, each a small fake runtime in an install folder of its own: every request gets a
// clear error within seconds, a broken start is not launched again for each request, a busy
// bridge is not taken for a broken one while a stopped one is replaced (also behind a runtime
// wrapper that runs node as its child), the health answer tells what the runs met and what is
// known of the bridge, nothing the bridge started outlives it, and its log stays bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
#include "support/ProcessStat.h"
#include "testlib/ServerProcess.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const std::optional<std::string> realKey = std::string("Bearer sk-live-secret-4711");

std::string errorOf(const std::shared_ptr<CursorSDKEventQueue>& queue) {
    try {
        while (queue->pop()) {
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Not even a zombie: whatever of the tree became ours is reaped.
bool exists(pid_t pid) { return ::kill(pid, 0) == 0; }

std::vector<pid_t> pidsIn(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// A child of the test's own that ends with this status: nothing of the bridge's may reap it.
pid_t childOfOurOwn(int status) {
    std::string command = "exit " + std::to_string(status);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    return pid;
}

TEST(BrokenBridge, Table) {
    // Every fake notes its own process id, and those of the children it starts, in $PIDS.
    const std::string realBridge = "exec \"$node\" \"$@\"\n";
    auto preloaded = [](const char* fixture) {
        return "exec \"$node\" --import '" + fixturePath(std::string("agent/") + fixture).string() + "' \"$@\"\n";
    };
    struct Case {
        const char* name;
        std::string runtime;            // the body of the fake "node", after the note of its pid
        std::string reply;              // of the scripted bridge, for the fakes that run it
        std::string error;              // every request's, or "no error"
        int requests;                   // the first two at once, the rest one after another
        int mostLaunches;
        int runsSent;                   // that reached a bridge
        std::string logHolds;           // besides the bridge's output
        std::function<void(CursorSDKBridgeConfig&)> tune = nullptr;
        // Done to the bridge once the requests are answered.
        std::function<void(CursorSDKBridgeServer&)> then = nullptr;
        // What the health answer says then (waited for when true: a replacement may be starting);
        // by default whether the requests succeeded.
        std::optional<bool> available = std::nullopt;
        // Done to the bridge once the first two requests are answered, before the rest.
        std::function<void(CursorSDKBridgeServer&)> meanwhile = nullptr;
    };
    // An unanswered health check finds the bridge hung this soon unless it worked meanwhile: far
    // shorter than the busy bridge's spells.
    auto hungSoon = [](CursorSDKBridgeConfig& config) { config.hungAfter = std::chrono::milliseconds(300); };
    // A runtime wrapper that runs node as its child, as a version manager's shim may.
    const std::string wrapperBridge = "\"$node\" \"$@\"\n";
    const std::string logFile = "sdk-bridge.log";
    const Case cases[] = {
        {"never ready (a hung runtime that ignores SIGTERM)",
         "trap '' TERM\necho hung\nexec sleep 1000\n", "",
         "Cursor SDK bridge did not become ready.", 3, 1, 0, "Cursor SDK bridge exited with status 9\n"},
        {"exits at start (a broken install)",
         "echo 'cannot find module' >&2\nexit 1\n", "",
         "Cursor SDK bridge exited while starting (status 1); its output is in ", 3, 1, 0, "cannot find module\n"},
        {"floods its output and is never ready",
         "exec yes flood\n", "",
         "Cursor SDK bridge did not become ready.", 3, 1, 0,
         "[Cursor SDK bridge output beyond 65536 bytes of this launch left out]\n"},
        {"finds every port taken",
         "echo taken >&3\nexit 3\n", "",
         "Could not start Cursor SDK bridge: it found 3 ports in a row in use.", 3, 3, 0,
         "Cursor SDK bridge exited with status "},
        {"takes the run and says nothing past its run budget while its health check answers",
         "CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS=600000 " + realBridge, R"({"events": [{"stallMs": 600000}]})",
         "Cursor SDK bridge took the run but sent nothing for 2 s.", 3, 1, 3, "listening on",
         [](CursorSDKBridgeConfig& config) {
             config.bridgeRunTimeout = std::chrono::seconds(1);
             config.firstEventGrace = std::chrono::seconds(1);
         }},
        {"busy: pauses its runs and answers its health check late",
         preloaded("slow-health-while-running.mjs"), R"({"events": [{"text": "a"}, {"stallMs": 4000}, {"text": "b"}]})",
         "no error", 2, 1, 2, "listening on"},
        {"busy: holds its event loop in every run for longer than a hung bridge's silence",
         realBridge, R"({"events": [{"text": "a"}, {"busyMs": 3000}, {"text": "b"}]})",
         "no error", 2, 1, 2, "listening on", hungSoon},
        {"stopped in its run, then replaced",
         "if [ -e \"$PIDS.stopped\" ]; then " + realBridge + "fi\ntouch \"$PIDS.stopped\"\n" +
             preloaded("stops-in-its-first-answer.mjs"),
         R"({"events": [{"text": "started"}, {"stallMs": 600000}]})",
         "The Cursor SDK bridge stopped answering.", 1, 2, 1, "listening on", hungSoon, nullptr, true},
        {"stopped while idle",
         realBridge, R"({"events": [{"text": "fine"}]})", "no error", 1, 1, 1, "listening on", nullptr,
         [](CursorSDKBridgeServer& server) {
             pid_t pid = *server.childProcessID();
             ASSERT_EQ(::kill(pid, SIGSTOP), 0);
             ASSERT_TRUE(waitUntil([&] { return ProcessStat::of(pid).value_or(ProcessStat{}).stopped(); },
                                   std::chrono::seconds(10)));
         },
         false},
        {"busy behind a runtime wrapper that runs node as its child",
         wrapperBridge, R"({"events": [{"text": "a"}, {"busyMs": 3000}, {"text": "b"}]})",
         "no error", 2, 1, 2, "listening on", hungSoon},
        {"stopped behind a runtime wrapper while idle: the next run goes to a replacement at once",
         wrapperBridge, R"({"events": [{"text": "fine"}]})", "no error", 3, 2, 3, "listening on",
         // Longer than a run's idle limit and the test's bound: only a bridge known to be stopped is
         // replaced in time.
         [](CursorSDKBridgeConfig& config) { config.hungAfter = std::chrono::seconds(90); }, nullptr, std::nullopt,
         [](CursorSDKBridgeServer& server) {
             auto node = ProcessStat::childrenOf(*server.childProcessID());
             ASSERT_EQ(node.size(), 1u);
             std::ofstream(server.config().childEnvironment.at("PIDS"), std::ios::app) << node.front() << "\n";
             ASSERT_EQ(::kill(node.front(), SIGSTOP), 0);
             ASSERT_TRUE(waitUntil([&] { return ProcessStat::of(node.front()).value_or(ProcessStat{}).stopped(); },
                                   std::chrono::seconds(10)));
             EXPECT_FALSE(server.isAvailable());
         }},
        {"dies in the run, leaving a child",
         "sleep 1000 &\necho $! >> \"$PIDS\"\n" + realBridge, R"({"events": [{"exit": 1}]})",
         "Cursor SDK bridge ended before it answered.", 1, 1, 1, "Cursor SDK bridge exited with status 1\n"},
        {"ends just after it became ready",
         preloaded("exits-after-ready.mjs"), R"({"events": [{"stallMs": 5000}]})",
         "Cursor SDK bridge ended before it answered.", 1, 2, 1, "Cursor SDK bridge exited with status 1\n"},
        {"leaves a child in a session of its own, and one in its own that ends while it runs",
         "setsid sleep 1000 &\necho $! >> \"$PIDS\"\n(sleep 0.2 &\necho $! >> \"$ENDED\")\n" + realBridge,
         R"({"events": [{"text": "fine"}]})", "no error", 2, 1, 2, "listening on"},
        {"leaves jobs in sessions of their own that end while it runs",
         "for job in 1 2 3; do (setsid sleep 0.2 & echo $! >> \"$ENDED\"); done\n" + realBridge,
         R"({"events": [{"text": "fine"}]})", "no error", 2, 1, 2, "listening on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto locations = wrappedRuntime(dir.path(), "echo $$ >> \"$PIDS\"\n" + c.runtime);
        std::ofstream(dir.path() / "scenario.json") << R"({"rules": [], "fallback": )"
                                                     << (c.reply.empty() ? "{}" : c.reply) << "}";
        auto config = shortBridgeConfig();
        config.childEnvironment["PIDS"] = (dir.path() / "pids").string();
        config.childEnvironment["ENDED"] = (dir.path() / "ended").string();
        config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = (dir.path() / "scenario.json").string();
        config.childEnvironment["RELAYDEN_BRIDGE_JOURNAL"] = (dir.path() / "journal.jsonl").string();
        // A fake never becomes ready: no need to wait long; the real bridge may need the time.
        if (c.reply.empty()) config.startTimeout = std::chrono::seconds(1);
        // Longer than any run here: a run that ends on it went silent for too long.
        config.runIdleTimeout = std::chrono::seconds(30);
        // Often enough that a bridge taken for hung would be replaced within a run's pause.
        config.runHealthProbeInterval = std::chrono::milliseconds(200);
        config.stopGrace = std::chrono::milliseconds(200);
        // Longer than the test: every request after a failed start is answered by its error.
        config.failedStartDelay = std::chrono::minutes(10);
        config.logSizeLimit = 64 * 1024;
        if (c.tune) c.tune(config);
        auto server = std::make_shared<CursorSDKBridgeServer>(config, locations);
        LocalCursorSDKHarness harness(server);

        auto started = std::chrono::steady_clock::now();
        std::vector<std::string> errors;
        {
            std::vector<std::shared_ptr<CursorSDKEventQueue>> together;
            for (int i = 0; i < std::min(c.requests, 2); ++i)
                together.push_back(harness.stream(preparedRequest("case:broken"), {}, realKey));
            for (auto& queue : together) errors.push_back(errorOf(queue));
        }
        if (c.meanwhile) c.meanwhile(*server);
        for (int i = 2; i < c.requests; ++i)
            errors.push_back(errorOf(harness.stream(preparedRequest("case:broken"), {}, realKey)));
        // Only a hang fails here: each answer takes about a start's or a run's wait, not minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        for (const auto& error : errors) EXPECT_TRUE(text::startsWith(error, c.error)) << error;
        EXPECT_LE(server->launchCount(), c.mostLaunches);
        EXPECT_GE(server->launchCount(), 1);
        // A run is sent again only when the bridge that had it is gone.
        fs::path journalFile = dir.path() / "journal.jsonl";
        std::string journal = fs::exists(journalFile) ? readFile(journalFile) : "";
        EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), c.runsSent);
        // The health answer tells what the runs met, and what is known of the bridge now.
        if (c.then) c.then(*server);
        if (c.available.value_or(c.error == "no error")) {
            EXPECT_TRUE(waitUntil([&] { return server->isAvailable(); }, std::chrono::seconds(30)));
        } else {
            EXPECT_FALSE(server->isAvailable());
        }

        // An orphan that ended while the bridge runs is reaped meanwhile, not left a zombie until it
        // ends, whatever session it moved to.
        for (pid_t pid : pidsIn(dir.path() / "ended")) {
            EXPECT_TRUE(waitUntil([&] { return !exists(pid); }, std::chrono::seconds(10))) << pid;
        }
        pid_t ours = childOfOurOwn(7);
        server->shutdown();
        auto pids = pidsIn(dir.path() / "pids");
        EXPECT_GE(pids.size(), 1u);
        // Whatever the bridge started is gone with it, also what left its group or session.
        for (pid_t pid : pids) {
            EXPECT_TRUE(waitUntil([&] { return !exists(pid); }, std::chrono::seconds(10))) << pid;
        }
        int status = 0;
        EXPECT_EQ(waitpid(ours, &status, 0), ours);
        EXPECT_EQ(WEXITSTATUS(status), 7);
        std::string log = readFile(locations.logDirectory / logFile);
        EXPECT_NE(log.find(c.logHolds), std::string::npos) << log.substr(0, 2000);
        // A launch's output is bounded; the banners, the notes and the exit lines are ours.
        EXPECT_LE(log.size(), config.logSizeLimit * static_cast<std::size_t>(server->launchCount()) + 4096);
    }
}

}  // namespace
