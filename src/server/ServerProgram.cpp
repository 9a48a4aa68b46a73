#include "ServerProgram.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "model/RelaydenSettings.h"
#include "server/RelaydenRuntime.h"

namespace relayden {

namespace {

bool parseNumber(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && end != text.c_str() && out >= low && out <= high;
}

}  // namespace

int runServerProgram(int argc, char** argv, const ServerProgram& program) {
    auto usage = [&] {
        std::cerr << "usage: " << program.name << " [--port N] [--fallback N]" << program.extraUsage << "\n";
        return 2;
    };
    long port = 8787, fallback = 20;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            if (!parseNumber(value, 0, 65535, port)) return usage();
        } else if (arg == "--fallback") {
            if (!parseNumber(value, -1000000, 1000000, fallback)) return usage();
        } else if (!program.extraOption || !program.extraOption(arg, value)) {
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
    // The inline key of a server without the settings store, under its name or the name it had
    // when only the test server read it.
    for (const char* name : {"RELAYDEN_API_KEY", "RELAYDEN_TESTSERVER_KEY"}) {
        const char* key = std::getenv(name);
        if (key && *key) {
            settings.relaydenKey = key;
            break;
        }
    }

    RelaydenRuntime::Options options;
    options.settings = [&] {
        std::lock_guard guard(settingsLock);
        return settings;
    };
    options.listener = program.listener;
    // What the requests in flight may hold together, for a machine (or a test) with less to spare.
    if (const char* budget = std::getenv("RELAYDEN_MEMORY_BUDGET_MIB")) {
        long mebibytes = 0;
        if (!parseNumber(budget, 16, 1 << 20, mebibytes)) return usage();
        options.listener.memory.total = static_cast<std::size_t>(mebibytes) << 20;
    }
    std::unique_ptr<RelaydenRuntime> runtime;
    try {
        if (program.harness) options.harness = program.harness();
        if (program.observer) options.observer = program.observer();
        runtime = std::make_unique<RelaydenRuntime>(std::move(options));
        auto bound = runtime->start(static_cast<std::uint16_t>(port), static_cast<int>(fallback));
        {
            std::lock_guard guard(settingsLock);
            settings.port = bound;
        }
        std::printf("listening on http://127.0.0.1:%u/v1\n", static_cast<unsigned>(bound));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::cerr << program.name << ": " << e.what() << "\n";
        return 1;
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    // A second signal while stopping ends the process at once; the bridge's keeper ends the bridge
    // with all it started once we are gone.
    std::thread([stopSignals] {
        int again = 0;
        sigwait(&stopSignals, &again);
        std::_Exit(128 + again);
    }).detach();
    // Work still going on at the deadline is not waited for.
    if (!runtime->shutdown()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace relayden
