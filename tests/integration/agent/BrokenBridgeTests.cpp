// Broken bridges, each a small fake runtime in an install folder of its own: every request gets a
// clear error within seconds, a broken start is not launched again for each request, nothing the
// bridge started outlives it, and its log stays bounded.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "agent/LocalCursorSDKHarness.h"
#include "integration/agent/BridgeTestSupport.h"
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

// Running, not a zombie left for init to reap.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<pid_t> pidsIn(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

TEST(BrokenBridge, Table) {
    TempDir probe;
    auto node = BridgeResources::systemExecutable(bridgeLocations(probe.path()), "node");
    ASSERT_TRUE(node);
    // Every fake notes its own process id, and those of the children it starts, in $PIDS.
    const std::string realBridge = "exec " + node->string() + " \"$@\"\n";
    struct Case {
        const char* name;
        std::string runtime;            // the fake "node", after "#!/bin/sh" and the note of its pid
        std::string reply;              // of the scripted bridge, for the fakes that run it
        std::string error;              // every request's
        int requests;                   // the first two at once, the rest one after another
        int mostLaunches;
        int runsSent;                   // that reached a bridge
        std::string logHolds;           // besides the bridge's output
    };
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
        {"takes the run and says nothing while its health check answers",
         realBridge, R"({"events": [{"stallMs": 600000}]})",
         "Cursor SDK bridge took the run but sent nothing for 1 s.", 3, 1, 3, "listening on"},
        {"dies in the run, leaving a child",
         "sleep 1000 &\necho $! >> \"$PIDS\"\n" + realBridge, R"({"events": [{"exit": 1}]})",
         "Cursor SDK bridge ended before it answered.", 1, 1, 1, "Cursor SDK bridge exited with status 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path resources = dir.path() / "share";
        fs::create_directories(resources);
        fs::create_symlink(sourceDir() / BridgeLocations::scriptRelativePath,
                           resources / BridgeLocations::scriptResourceName);
        std::ofstream(resources / "node") << "#!/bin/sh\necho $$ >> \"$PIDS\"\n" << c.runtime;
        fs::permissions(resources / "node", fs::perms::owner_all);
        std::ofstream(dir.path() / "scenario.json") << R"({"rules": [], "fallback": )"
                                                     << (c.reply.empty() ? "{}" : c.reply) << "}";
        auto config = shortBridgeConfig();
        config.childEnvironment["PIDS"] = (dir.path() / "pids").string();
        config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = (dir.path() / "scenario.json").string();
        config.childEnvironment["RELAYDEN_BRIDGE_JOURNAL"] = (dir.path() / "journal.jsonl").string();
        // A fake never becomes ready: no need to wait long; the real bridge may need the time.
        if (c.reply.empty()) config.startTimeout = std::chrono::seconds(1);
        config.runIdleTimeout = std::chrono::seconds(1);
        config.stopGrace = std::chrono::milliseconds(200);
        // Longer than the test: every request after a failed start is answered by its error.
        config.failedStartDelay = std::chrono::minutes(10);
        config.logSizeLimit = 64 * 1024;
        auto locations = bridgeLocations(dir.path());
        locations.resourcesDir = resources;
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
        if (c.reply.empty()) {
            EXPECT_FALSE(server->isAvailable());
        }

        server->shutdown();
        auto pids = pidsIn(dir.path() / "pids");
        EXPECT_GE(pids.size(), 1u);
        // Whatever the bridge started is gone with it (a child it left is killed when it is reaped).
        for (pid_t pid : pids) {
            for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 alive(pid) && std::chrono::steady_clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(alive(pid)) << pid;
        }
        std::string log = readFile(locations.logDirectory / logFile);
        EXPECT_NE(log.find(c.logHolds), std::string::npos) << log.substr(0, 2000);
        // A launch's output is bounded; the banners, the notes and the exit lines are ours.
        EXPECT_LE(log.size(), config.logSizeLimit * static_cast<std::size_t>(server->launchCount()) + 4096);
    }
}

}  // namespace
