// The bridge process under supervision: real node, real ports, real files.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include "agent/BridgeHTTP.h"
#include "agent/BridgeRunRequest.h"
#include "integration/agent/BridgeTestSupport.h"
#include "model/RelaydenError.h"
#include "support/JSONWriter.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "testlib/ServerProcess.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

// /proc/<pid>/environ holds NUL-separated NAME=VALUE entries; each is split at its first '=', so
// "A=b=c" maps A to "b=c", and pieces without '=' (such as the empty one after the final NUL) are
// dropped.
std::map<std::string, std::string> childEnvironment(pid_t pid) {
    std::map<std::string, std::string> env;
    std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
    for (auto entry : text::split(all, '\0')) {
        auto eq = entry.find('=');
        if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    return env;
}

// Signal 0 delivers nothing; kill succeeds while the pid still exists, even as an unreaped zombie,
// and fails once it is gone.
bool processExists(pid_t pid) { return kill(pid, 0) == 0; }

// Until its keeper has reaped it.
void waitUntilGone(pid_t pid) {
    while (processExists(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A listener that occupies a port until it goes away.
struct PortHolder {
    // Created in the member initializer, before the constructor body binds it; SOCK_CLOEXEC keeps
    // it out of any bridge child launched meanwhile.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit PortHolder(std::uint16_t port) {
        int one = 1;
        // SO_REUSEADDR lets the bind succeed even if an earlier connection on this port lingers in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed bind only records a test failure; the holder is still constructed.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port;
        // Listening, not merely binding, makes connect probes to the port succeed, so it reads as
        // open (see NothingListening).
        listen(fd, 4);
    }
    ~PortHolder() { close(fd); }
};

// Returns what() of any std::exception that f throws, or "no error" if f returns normally, so
// tests can compare exact messages; exceptions of other types propagate.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(CursorSDKBridgeServer, LaunchesOnceAndReusesTheRunningBridge) {
    // Both key variables are set in our own environment before the launch, so the checks below
    // prove the child's environment leaves them out rather than never having seen them.
    const char* keyVariables[] = {"RELAYDEN_API_KEY", "RELAYDEN_TESTSERVER_KEY"};
    for (const char* name : keyVariables) ::setenv(name, "sk-not-for-the-bridge", 1);
    ScriptedBridge bridge;
    auto first = bridge.server->endpoint();
    auto second = bridge.server->endpoint();
    EXPECT_EQ(first, second);
    EXPECT_EQ(bridge.server->launchCount(), 1);
    EXPECT_EQ(first.url, "http://127.0.0.1:" + std::to_string(first.port) + "/sdk");
    EXPECT_EQ(first.healthURL, "http://127.0.0.1:" + std::to_string(first.port) + "/health");
    // The token must be exactly 32 uppercase hexadecimal characters.
    EXPECT_TRUE(text::regexSearch("^[0-9A-F]{32}$", first.token));

    // endpoint() has just launched the bridge, so a child pid is recorded and is dereferenced
    // without a check.
    pid_t pid = *bridge.server->childProcessID();
    auto env = childEnvironment(pid);
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_HOST"], "127.0.0.1");
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_PORT"], std::to_string(first.port));
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_TOKEN"], first.token);
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS"], "120000");
    // The child is told to exit when its standard input closes; ChildInheritsOnlyItsPipes shows
    // that stdin is a pipe from us.
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN"], "1");
    // Each variable is unset right after its check so later tests see our environment as it was.
    for (const char* name : keyVariables) {
        EXPECT_EQ(env.count(name), 0u) << name;
        ::unsetenv(name);
    }
    // Own session and process group, under a keeper of its own that is our child, so that we adopt
    // nothing; working directory is the script's folder.
    EXPECT_EQ(getsid(pid), pid);
    // A process group id equal to the pid means the child leads its own group.
    EXPECT_EQ(getpgid(pid), pid);
    // The bridge's direct parent is the keeper, and the keeper's parent is this test process.
    pid_t keeper = parentOf(pid);
    EXPECT_EQ(parentOf(keeper), getpid());
    // The keeper is recognised by the file name of the executable its /proc exe link points at.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(keeper) + "/exe").filename(), "relayden-bridge-keeper");
    int subreaper = -1;
    // This process must not have been made a child subreaper, so orphaned descendants are not
    // re-parented to it.
    EXPECT_EQ(prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
    EXPECT_EQ(subreaper, 0);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), sourceDir() / "scripts");
    // The token travels only in the child's environment, never in ours.
    EXPECT_EQ(getenv("CURSOR_SDK_BRIDGE_TOKEN"), nullptr);
}

TEST(CursorSDKBridgeServer, ChildInheritsOnlyItsPipes) {
    TempDir dir;
    fs::path marker = dir.path() / "marker";
    int inheritable = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately without O_CLOEXEC
    ASSERT_GE(inheritable, 0);
    ScriptedBridge bridge;
    bridge.server->endpoint();
    pid_t pid = *bridge.server->childProcessID();
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    // Every descriptor the child holds is resolved; one leaked without close-on-exec would link to
    // marker. On a failed read_symlink the error_code form returns an empty path, which never
    // equals marker.
    for (const auto& entry : fs::directory_iterator(fdDir)) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        EXPECT_NE(target, marker);
    }
    // Its output reaches the log through us, so that one launch's share of it is bounded.
    auto out = fs::read_symlink(fdDir + "/1");
    // Standard output and standard error share one target.
    EXPECT_EQ(out, fs::read_symlink(fdDir + "/2"));
    // Anonymous pipes appear in /proc fd links as "pipe:[inode]"; rfind with position 0 is a
    // starts-with test.
    EXPECT_EQ(out.string().rfind("pipe:", 0), 0u) << out;
    // Polls every 10 ms for up to 30 s until the bridge's startup line has travelled through the
    // pipe into our log.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         bridge.log().find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(bridge.log().find("listening on"), std::string::npos) << bridge.log();
    // Standard input is the pipe whose end-of-file tells the bridge we are gone.
    EXPECT_EQ(fs::read_symlink(fdDir + "/0").string().rfind("pipe:", 0), 0u);
    close(inheritable);
}

TEST(CursorSDKBridgeServer, BusyPortsAreSkipped) {
    auto config = shortBridgeConfig();
    // The first two ports of the range are held by listening sockets.
    PortHolder a(config.firstPort), b(static_cast<std::uint16_t>(config.firstPort + 1));
    ScriptedBridge bridge("", config);
    auto endpoint = bridge.server->endpoint();
    // The first free port is chosen: if firstPort were 40000, the bridge would get 40002.
    EXPECT_EQ(endpoint.port, config.firstPort + 2);
    EXPECT_EQ(endpoint.url, "http://127.0.0.1:" + std::to_string(config.firstPort + 2) + "/sdk");
    EXPECT_EQ(childEnvironment(*bridge.server->childProcessID())["CURSOR_SDK_BRIDGE_PORT"],
              std::to_string(config.firstPort + 2));
}

TEST(CursorSDKBridgeServer, EveryPortOfTheRangeTakenFallsBackToAPortTheKernelPicks) {
    auto config = shortBridgeConfig();
    // The range shrinks to two ports, firstPort and firstPort + 1.
    config.lastPort = static_cast<std::uint16_t>(config.firstPort + 1);
    // One listens, the other is only bound: neither can be the bridge's.
    PortHolder a(config.firstPort);
    // Bound but never listening: a connect probe finds this port closed, yet nobody else can bind
    // it.
    int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.lastPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ScriptedBridge bridge("", config);
    auto endpoint = bridge.server->endpoint();
    // The port lies outside the range on either side.
    EXPECT_TRUE(endpoint.port < config.firstPort || endpoint.port > config.lastPort) << endpoint.port;
    EXPECT_EQ(endpoint.url, "http://127.0.0.1:" + std::to_string(endpoint.port) + "/sdk");
    EXPECT_EQ(bridge.server->launchCount(), 1);
    // The health check passes with the token, so the bridge really serves on the kernel-picked
    // port.
    EXPECT_TRUE(BridgeHTTP::isHealthy(endpoint.healthURL, endpoint.token, std::chrono::seconds(2)));
    auto env = childEnvironment(*bridge.server->childProcessID());
    // In this fallback the child gets port "0" and, in CURSOR_SDK_BRIDGE_PORT_FD, descriptor
    // number 3 instead of a port to bind.
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_PORT"], "0");
    EXPECT_EQ(env["CURSOR_SDK_BRIDGE_PORT_FD"], "3");
    close(bound);
}

// A port that looked free but that the bridge finds taken (another program bound it in between)
// is the one failure worth another port.
TEST(CursorSDKBridgeServer, APortTheBridgeReportsTakenIsSkipped) {
    TempDir dir;
    auto config = shortBridgeConfig();
    // A shell wrapper around the runtime: for the first port it writes "taken" to descriptor 3 and
    // exits with status 3; for any other port it execs the runtime with the same arguments.
    auto locations =
        wrappedRuntime(dir.path(), "if [ \"$CURSOR_SDK_BRIDGE_PORT\" = " + std::to_string(config.firstPort) +
                                       " ]; then echo taken >&3; exit 3; fi\nexec \"$node\" \"$@\"\n");
    // The scenario fixture reaches the bridge through the child environment from the config.
    config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = fixturePath("agent/bridge-scenario.json").string();
    CursorSDKBridgeServer server(config, locations);
    auto endpoint = server.endpoint();
    // The refused first launch counts too, so the endpoint on firstPort + 1 comes from the second
    // of two launches.
    EXPECT_EQ(endpoint.port, config.firstPort + 1);
    EXPECT_EQ(server.launchCount(), 2);
    EXPECT_TRUE(server.isAvailable());
}

// Servers that start their bridges at the same moment find the same ports free, and all but one
// bridge find each taken: however often one loses, it is no bridge that cannot listen.
TEST(CursorSDKBridgeServer, BridgesStartingTogetherEachGetAPort) {
    std::vector<std::unique_ptr<ScriptedBridge>> bridges;
    // Six servers, each with its own ScriptedBridge, so their port choices are independent.
    for (int i = 0; i < 6; ++i) bridges.push_back(std::make_unique<ScriptedBridge>());
    std::vector<std::future<CursorSDKBridgeEndpoint>> starts;
    for (auto& bridge : bridges)
        starts.push_back(std::async(std::launch::async, [&server = *bridge->server] { return server.endpoint(); }));
    std::set<std::uint16_t> ports;
    for (auto& start : starts) {
        auto endpoint = start.get();
        // set::insert reports false in .second for a duplicate, so any two bridges on the same
        // port fail here.
        EXPECT_TRUE(ports.insert(endpoint.port).second) << endpoint.port;
    }
}

TEST(CursorSDKBridgeServer, MissingRuntime) {
    TempDir dir;
    auto config = shortBridgeConfig();
    config.lastPort = static_cast<std::uint16_t>(config.firstPort + 2);
    auto locations = bridgeLocations(dir.path());
    // A which command that exits 1 for every lookup, so no runtime is found through it; the error
    // must be exactly this message.
    std::ofstream(dir.path() / "which") << "#!/bin/sh\nexit 1\n";
    // owner_all includes execute, so the script can run.
    fs::permissions(dir.path() / "which", fs::perms::owner_all);
    locations.whichCommand = dir.path() / "which";
    CursorSDKBridgeServer server(config, locations);
    EXPECT_EQ(errorText([&] { server.endpoint(); }),
              "Relayden is missing its bundled SDK bridge runtime. Repackage the app with Bun or Node bundled.");
}

TEST(CursorSDKBridgeServer, MissingScript) {
    TempDir dir;
    auto locations = bridgeLocations(dir.path());
    // The folder is never created, so the script cannot be found.
    locations.resourcesDir = dir.path() / "empty";
    CursorSDKBridgeServer server(shortBridgeConfig(), locations);
    EXPECT_EQ(errorText([&] { server.endpoint(); }),
              "Cursor SDK bridge script is missing. Repackage Relayden or run from the repository checkout.");
}

TEST(CursorSDKBridgeServer, ABridgeKilledBetweenRunsIsNoticedAndRelaunched) {
    ScriptedBridge bridge;
    auto first = bridge.server->endpoint();
    pid_t pid = *bridge.server->childProcessID();
    // SIGKILL ends the bridge without a clean exit; its status is logged as 9.
    kill(pid, SIGKILL);
    waitUntilGone(pid);
    auto second = bridge.server->endpoint();
    EXPECT_EQ(bridge.server->launchCount(), 2);
    EXPECT_NE(*bridge.server->childProcessID(), pid);
    EXPECT_NE(second.token, first.token);  // a token per launch
    // The replacement answers health with its own new token.
    EXPECT_TRUE(BridgeHTTP::isHealthy(second.healthURL, second.token, std::chrono::seconds(1)));
    std::string log = bridge.log();
    // The old bridge's exit line, a blank line, then the next launch's header must appear back to
    // back in the log.
    EXPECT_NE(log.find("Cursor SDK bridge exited with status 9\n\n--- Cursor SDK bridge launch"), std::string::npos)
        << log;
}

TEST(CursorSDKBridgeServer, AHungBridgeIsReplacedAndIsDeadUntilAReplacementStarts) {
    TempDir dir;
    fs::path resources = dir.path() / "share";
    fs::create_directories(resources);
    // The real script is copied into a temporary resources folder so it can be moved away and back
    // during the test.
    fs::path script = resources / BridgeLocations::scriptResourceName;
    fs::copy_file(sourceDir() / BridgeLocations::scriptRelativePath, script);
    auto config = shortBridgeConfig();
    // hungAfter and stopGrace are shortened to 300 ms and 200 ms so the replacement happens
    // quickly.
    config.hungAfter = std::chrono::milliseconds(300);
    config.stopGrace = std::chrono::milliseconds(200);
    // The replacement's failed start is not waited out before the next one.
    config.failedStartDelay = std::chrono::milliseconds(0);
    auto locations = bridgeLocations(dir.path());
    locations.resourcesDir = resources;
    auto server = std::make_shared<CursorSDKBridgeServer>(config, locations);

    auto first = server->endpoint();
    // A bridge that answers its health check is kept.
    EXPECT_FALSE(server->replaceIfUnresponsive(first));
    EXPECT_EQ(server->launchCount(), 1);
    pid_t pid = *server->childProcessID();
    // SIGSTOP freezes the bridge: the process still exists but cannot answer its health check.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // Its script is gone, so the replacement cannot start: the bridge is known dead.
    fs::rename(script, resources / "moved-away");
    // The frozen bridge fails its check and is replaced; since the replacement finds no script,
    // the server reports itself unavailable.
    EXPECT_TRUE(server->replaceIfUnresponsive(first));
    EXPECT_FALSE(server->isAvailable());
    // The frozen child does go away, so the replacement ends it despite SIGSTOP.
    waitUntilGone(pid);
    // An endpoint that is no longer the current one is left alone.
    EXPECT_FALSE(server->replaceIfUnresponsive(first));
    fs::rename(resources / "moved-away", script);
    // The first call may still share the replacement's start, which found no script.
    std::optional<CursorSDKBridgeEndpoint> second;
    // At most two tries; a RelaydenError from the first is ignored so the second can launch with
    // the script back in place.
    for (int call = 0; call < 2 && !second; ++call) {
        try {
            second = server->endpoint();
        } catch (const RelaydenError&) {
        }
    }
    ASSERT_TRUE(second);
    EXPECT_TRUE(server->isAvailable());
    EXPECT_NE(second->token, first.token);
    EXPECT_TRUE(BridgeHTTP::isHealthy(second->healthURL, second->token, std::chrono::seconds(2)));
}

TEST(CursorSDKBridgeServer, StartsWhenAnotherUserTookTheLogFolderName) {
    TempDir tmp;
    // The name relayden-<euid> is taken first: as root by a directory given to another owner,
    // otherwise by a symlink back to the temp folder; either way the log folder must get another
    // name under TMPDIR.
    fs::path taken = tmp.path() / ("relayden-" + std::to_string(geteuid()));
    fs::create_directory(taken);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    } else {
        fs::remove(taken);
        fs::create_directory_symlink(tmp.path(), taken);
    }
    // TMPDIR comes from the Environment passed in here, not from the process's own environment.
    auto locations = BridgeLocations::forThisProcess(Environment{{"TMPDIR", tmp.path().string()}});
    ASSERT_NE(locations.logDirectory, taken);
    EXPECT_EQ(locations.logDirectory.parent_path(), tmp.path());

    auto config = shortBridgeConfig();
    config.childEnvironment["RELAYDEN_BRIDGE_SCENARIO"] = fixturePath("agent/bridge-scenario.json").string();
    CursorSDKBridgeServer server(config, locations);
    auto endpoint = server.endpoint();
    EXPECT_TRUE(BridgeHTTP::isHealthy(endpoint.healthURL, endpoint.token, std::chrono::seconds(2)));
    server.shutdown();
    // The startup line is found in the log file under the fallback folder.
    EXPECT_NE(readFile(locations.logDirectory / BridgeLocations::logFileName).find("listening on"), std::string::npos);
}

TEST(CursorSDKBridgeServer, AForeignProcessOnTheStoredPortIsNotTrusted) {
    ScriptedBridge bridge;
    auto first = bridge.server->endpoint();
    pid_t pid = *bridge.server->childProcessID();
    kill(pid, SIGKILL);
    waitUntilGone(pid);
    // Something else now answers health on the stored port, without the proof.
    LoopbackResponder impostor([](const std::string&) { return httpResponse(200, "{\"ok\":true}"); }, first.port);
    auto second = bridge.server->endpoint();
    // The server did probe the old port and, lacking a proof, launched a new bridge on another
    // port.
    EXPECT_GE(impostor.connections(), 1);
    EXPECT_NE(second.port, first.port);
    EXPECT_EQ(bridge.server->launchCount(), 2);
}

TEST(CursorSDKBridgeServer, ConcurrentFirstCallsShareOneLaunch) {
    ScriptedBridge bridge;
    std::vector<std::future<CursorSDKBridgeEndpoint>> calls;
    for (int i = 0; i < 4; ++i) {
        // Four threads call endpoint() at the same moment; all must get the endpoint of the single
        // launch.
        calls.push_back(std::async(std::launch::async, [&] { return bridge.server->endpoint(); }));
    }
    auto first = calls[0].get();
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
    EXPECT_EQ(bridge.server->launchCount(), 1);
    std::string log = bridge.log();
    // First and last occurrences of the launch header coincide, so it was written once
    // (launchCount above rules out it never appearing).
    EXPECT_EQ(log.find("--- Cursor SDK bridge launch"), log.rfind("--- Cursor SDK bridge launch"));
}

TEST(CursorSDKBridgeServer, ShutdownStopsTheChildAndWritesItsExit) {
    ScriptedBridge bridge;
    bridge.server->endpoint();
    pid_t pid = *bridge.server->childProcessID();
    bridge.server->shutdown();
    EXPECT_FALSE(bridge.server->childProcessID().has_value());
    EXPECT_FALSE(processExists(pid));
    // Shutdown ends the bridge with status 0, and that exit is written to the log.
    EXPECT_NE(bridge.log().find("Cursor SDK bridge exited with status 0\n"), std::string::npos) << bridge.log();
    // Shutting down again, or with nothing running, does nothing harmful; a later call starts afresh.
    bridge.server->shutdown();
    // After shutdown the next endpoint() launches again, making the count 2.
    bridge.server->endpoint();
    EXPECT_EQ(bridge.server->launchCount(), 2);
}

TEST(CursorSDKBridgeServer, ShutdownDuringAStartLeavesNoChildRunning) {
    TempDir dir;
    fs::path resources = dir.path() / "share";
    fs::create_directories(resources);
    // The script only keeps its event loop alive with a timer and never listens, so the start can
    // only wait.
    std::ofstream(resources / "cursor-sdk-local-agent-bridge.mjs") << "setInterval(() => {}, 1000);\n";
    auto config = shortBridgeConfig();
    // With a ten-minute start timeout, only the shutdown below can end the start.
    config.startTimeout = std::chrono::minutes(10);
    auto locations = bridgeLocations(dir.path());
    locations.resourcesDir = resources;
    CursorSDKBridgeServer server(config, locations);
    auto start = std::async(std::launch::async, [&] { return errorText([&] { server.endpoint(); }); });
    while (!server.childProcessID()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_t pid = *server.childProcessID();
    server.shutdown();
    // The endpoint() running in the other thread fails with exactly this message, and the
    // half-started child is gone.
    EXPECT_EQ(start.get(), "Cursor SDK bridge was stopped while starting.");
    EXPECT_FALSE(processExists(pid));
    EXPECT_EQ(server.launchCount(), 1);
}

TEST(BridgeHTTP, RunsReuseTheirConnectionToTheBridgeAndCanStillBeCut) {
    ScriptedBridge bridge;
    auto endpoint = bridge.server->endpoint();
    // Builds a streamed POST to the bridge's /sdk URL with its bearer token and a compact JSON run
    // body; transfers and generation tie the request to the server so cutBefore can end it.
    auto post = [&](const std::string& prompt, std::function<void(std::string_view)> onBody) {
        BridgeHTTP::StreamedPost request;
        request.url = endpoint.url;
        request.bearerToken = endpoint.token;
        request.body = *JSONWriter::write(
            BridgeRun::bridgeRequestBody("sk-test", "agent-1", "run-1", preparedRequest(prompt)), JSONStyle::compact());
        request.onBody = std::move(onBody);
        request.transfers = &bridge.server->transfers();
        request.generation = bridge.server->generation();
        return BridgeHTTP::post(request);
    };
    std::string body;
    auto first = post("case:text", [&](std::string_view bytes) { body.append(bytes); });
    EXPECT_FALSE(first.failed) << first.failure;
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(body.find("\"type\":\"done\""), std::string::npos) << body;
    auto second = post("case:text", [](std::string_view) {});
    EXPECT_FALSE(second.failed) << second.failure;
    // The second run goes over the connection the first left open.
    EXPECT_TRUE(second.reusedConnection);

    // A run stalled on the kept connection is still cut when its generation is (the bridge itself lives on).
    std::promise<void> started;
    // once lets only the first body chunk fulfil the promise; set_value on an already fulfilled
    // promise throws.
    std::atomic<bool> once{false};
    auto stalled = std::async(std::launch::async, [&] {
        return post("case:hang", [&](std::string_view) {
            if (!once.exchange(true)) started.set_value();
        });
    });
    started.get_future().wait();
    // Cutting everything before the next generation includes the current one, which the stalled
    // post carries.
    bridge.server->transfers().cutBefore(bridge.server->generation() + 1);
    auto cut = stalled.get();
    EXPECT_TRUE(cut.failed);
    // A cut run fails but is not reported as a timeout.
    EXPECT_FALSE(cut.timedOut);
}

TEST(BridgeHealth, ReadinessTest) {
    const std::string token = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool proof;
        bool wrongProof;
        bool healthy;
    };
    // Fields per case: status, body, whether a proof header is sent, whether it is computed from
    // another key, and the expected result; a space after the colon is accepted but one before it
    // is not, and 200000 trailing spaces make the body too large.
    const Case cases[] = {
        {"ok true", 200, "{\"ok\":true}", true, false, true},
        {"ok with a space", 200, "{\"ok\": true}", true, false, true},
        {"more members", 200, "{\"status\":\"x\",\"ok\":true}", true, false, true},
        {"ok false", 200, "{\"ok\": false}", true, false, false},
        {"space before the colon", 200, "{\"ok\" : true}", true, false, false},
        {"status 204", 204, "{\"ok\":true}", true, false, false},
        {"status 500", 500, "{\"ok\":true}", true, false, false},
        {"no proof", 200, "{\"ok\":true}", false, false, false},
        {"proof of another token", 200, "{\"ok\":true}", true, true, false},
        {"body beyond any health answer", 200, "{\"ok\":true}" + std::string(200000, ' '), true, false, false},
    };
    for (const auto& c : cases) {
        // The responder computes its proof from the challenge header of each request it receives.
        LoopbackResponder responder([&](const std::string& head) {
            std::string challenge = headerValue(head, "X-Relayden-Bridge-Challenge");
            std::string headers;
            if (c.proof) {
                std::string key = c.wrongProof ? "FFFF456789ABCDEF0123456789ABCDEF" : token;
                headers = "X-Relayden-Bridge-Proof: " + BridgeHTTP::healthProof(key, challenge) + "\r\n";
            }
            return httpResponse(c.status, c.body, headers);
        });
        std::string url = "http://127.0.0.1:" + std::to_string(responder.port()) + "/health";
        EXPECT_EQ(BridgeHTTP::isHealthy(url, token, std::chrono::seconds(2)), c.healthy) << c.name;
    }
}

TEST(BridgeHealth, ChallengesAreFreshAndProofsMatchTheBridge) {
    std::vector<std::string> challenges;
    LoopbackResponder responder([&](const std::string& head) {
        challenges.push_back(headerValue(head, "X-Relayden-Bridge-Challenge"));
        return httpResponse(200, "{\"ok\":true}");
    });
    std::string url = "http://127.0.0.1:" + std::to_string(responder.port()) + "/health";
    // Two checks against the same responder yield one challenge each.
    BridgeHTTP::isHealthy(url, "T", std::chrono::seconds(1));
    BridgeHTTP::isHealthy(url, "T", std::chrono::seconds(1));
    ASSERT_EQ(challenges.size(), 2u);
    // Each challenge is 64 characters long.
    EXPECT_EQ(challenges[0].size(), 64u);
    EXPECT_NE(challenges[0], challenges[1]);
    // The same HMAC the bridge program computes (node's crypto, checked in its own tests).
    EXPECT_EQ(BridgeHTTP::healthProof("key", "The quick brown fox jumps over the lazy dog"),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(BridgeHealth, NothingListening) {
    // The last port of the short range is expected to have nothing listening on it.
    auto port = shortBridgeConfig().lastPort;
    EXPECT_FALSE(BridgeHTTP::tcpPortIsOpen(port, std::chrono::milliseconds(250)));
    EXPECT_FALSE(BridgeHTTP::isHealthy("http://127.0.0.1:" + std::to_string(port) + "/health", "T",
                                       std::chrono::milliseconds(500)));
    PortHolder holder(port);
    // Once PortHolder listens on the same port, the probe reports it open.
    EXPECT_TRUE(BridgeHTTP::tcpPortIsOpen(port, std::chrono::milliseconds(250)));
}

TEST(BridgeHealth, ProxiesAreNeverUsed) {
    // The proxy answers 502, so a health check routed through it could not pass.
    LoopbackResponder proxy([](const std::string&) { return httpResponse(502, "proxied"); });
    const std::string token = "0123456789ABCDEF0123456789ABCDEF";
    LoopbackResponder bridge([&](const std::string& head) {
        std::string proof = BridgeHTTP::healthProof(token, headerValue(head, "X-Relayden-Bridge-Challenge"));
        return httpResponse(200, "{\"ok\":true}", "X-Relayden-Bridge-Proof: " + proof + "\r\n");
    });
    std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    // Lowercase and uppercase proxy variables all point at the proxy, and no_proxy is cleared so
    // loopback is not exempted by it.
    for (const char* name : names) setenv(name, proxyURL.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    bool healthy = BridgeHTTP::isHealthy("http://127.0.0.1:" + std::to_string(bridge.port()) + "/health", token,
                                         std::chrono::seconds(2));
    // The variables are unset before the assertions, so a failing check cannot leave them set for
    // later tests.
    for (const char* name : names) unsetenv(name);
    EXPECT_TRUE(healthy);
    // The proxy never saw a connection: the health check went straight to the bridge.
    EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
