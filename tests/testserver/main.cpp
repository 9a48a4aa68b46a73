// relayden-testserver: runs LocalAPIServer the way the application does, until
// the desktop application exists.
//
//   relayden-testserver [--port N] [--fallback N] [--events FILE] [--script FILE] [--max-connections N]
//
// Port 0 takes any free port. RELAYDEN_TESTSERVER_KEY, when set, is the inline
// key. Prints "listening on http://127.0.0.1:PORT/v1" once ready; SIGTERM or
// SIGINT stops it cleanly. --events appends one JSON line per finished request.
// --script replays the agent runs of a script file (tests/testlib/ScriptedHarness.h)
// instead of running the agent. --max-connections raises the listener's bound for load tests.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "server/LocalAPIServer.h"
#include "testlib/ScriptedHarness.h"
#include "support/JSONWriter.h"
#include "testserver/TestServerHarness.h"

namespace {

int usage() {
    std::cerr << "usage: relayden-testserver [--port N] [--fallback N] [--events FILE] [--script FILE] "
                 "[--max-connections N]\n";
    return 2;
}

bool parseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0' && end != text && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace relayden;
    long port = 8787, fallback = 20;
    relayden::HTTPListenerConfig listenerConfig;
    std::string eventsPath;
    std::string scriptPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--port") {
            if (!parseNumber(argv[++i], 0, 65535, port)) return usage();
        } else if (arg == "--fallback") {
            if (!parseNumber(argv[++i], -1000000, 1000000, fallback)) return usage();
        } else if (arg == "--events") {
            eventsPath = argv[++i];
        } else if (arg == "--script") {
            scriptPath = argv[++i];
        } else if (arg == "--max-connections") {
            long limit = 0;
            if (!parseNumber(argv[++i], 1, 4096, limit)) return usage();
            listenerConfig.maxConnections = static_cast<std::size_t>(limit);
        } else {
            return usage();
        }
    }

    // Signals are taken by sigwait below, never by a server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::mutex settingsLock;
    RelaydenSettings settings;
    if (const char* key = std::getenv("RELAYDEN_TESTSERVER_KEY")) settings.relaydenKey = key;

    std::mutex eventsLock;
    std::ofstream events;
    if (!eventsPath.empty()) events.open(eventsPath, std::ios::app);
    LocalAPIRequestObserver observer;
    if (events.is_open()) {
        observer = [&](const LocalAPIRequestEvent& e) {
            JSONObject line{{"method", e.method},
                            {"path", e.path},
                            {"status", e.status},
                            {"durationMilliseconds", e.durationMilliseconds},
                            {"streaming", e.streaming}};
            if (e.usage)
                line.append("usage", JSONObject{{"inputTokens", e.usage->inputTokens},
                                                {"outputTokens", e.usage->outputTokens},
                                                {"cachedInputTokens", e.usage->cachedInputTokens},
                                                {"costDollars", e.usage->costDollars}});
            std::lock_guard guard(eventsLock);
            events << JSONWriter::write(line, JSONStyle::compact()).value_or("{}") << '\n' << std::flush;
        };
    }

    std::shared_ptr<CursorSDKHarness> harness;
    try {
        harness = scriptPath.empty()
                      ? testserver::makeTestServerHarness()
                      : std::make_shared<testing::ScriptedHarness>(testing::ScriptedHarness::runsFromFile(scriptPath));
    } catch (const std::exception& e) {
        std::cerr << "relayden-testserver: " << e.what() << "\n";
        return 1;
    }

    LocalAPIServer server(
        [&] {
            std::lock_guard guard(settingsLock);
            return settings;
        },
        harness, 512, observer, listenerConfig);
    try {
        auto bound = server.start(static_cast<std::uint16_t>(port), static_cast<int>(fallback));
        {
            std::lock_guard guard(settingsLock);
            settings.port = bound;
        }
        std::printf("listening on http://127.0.0.1:%u/v1\n", static_cast<unsigned>(bound));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::cerr << "relayden-testserver: " << e.what() << "\n";
        return 1;
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
