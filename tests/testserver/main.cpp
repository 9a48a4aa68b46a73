// relayden-testserver: relayden-server with options for the tests.
//
//   relayden-testserver [--port N] [--fallback N] [--events FILE] [--script FILE] [--max-connections N]
//
// --events appends one JSON line per finished request.
// --script replays the agent runs of a script file (tests/testlib/ScriptedHarness.h)
// instead of running the agent. --max-connections raises the listener's bound for load tests.

#include <fstream>
#include <mutex>
#include <string>

#include "ServerProgram.h"
#include "support/JSONWriter.h"
#include "testlib/ScriptedHarness.h"
#include "testserver/TestServerHarness.h"

int main(int argc, char** argv) {
    using namespace relayden;
    std::string eventsPath;
    std::string scriptPath;
    ServerProgram program;
    program.name = "relayden-testserver";
    program.extraUsage = " [--events FILE] [--script FILE] [--max-connections N]";
    // Handles the options the shared server program does not know itself; it returns false for an
    // unknown option or a bad value, and true once the value is stored.
    program.extraOption = [&](const std::string& option, const std::string& value) {
        if (option == "--events") {
            eventsPath = value;
        } else if (option == "--script") {
            scriptPath = value;
        } else if (option == "--max-connections") {
            char* end = nullptr;
            long limit = std::strtol(value.c_str(), &end, 10);
            // The whole value must be decimal digits within 1..4096: "12x" leaves end on 'x', and
            // "0" or "5000" fall outside the range.
            if (!end || *end || value.empty() || limit < 1 || limit > 4096) return false;
            program.listener.maxConnections = static_cast<std::size_t>(limit);
        } else {
            return false;
        }
        return true;
    };
    program.harness = [&]() -> std::shared_ptr<CursorSDKHarness> {
        // A script file takes precedence; otherwise makeTestServerHarness may return nullptr,
        // which means runs use the bridge process.
        if (!scriptPath.empty())
            return std::make_shared<testing::ScriptedHarness>(testing::ScriptedHarness::runsFromFile(scriptPath));
        return testserver::makeTestServerHarness();
    };
    std::mutex eventsLock;
    std::ofstream events;
    program.observer = [&]() -> LocalAPIRequestObserver {
        // Without --events there is no observer; the file is opened for appending, so earlier
        // lines in it are kept.
        if (eventsPath.empty()) return nullptr;
        events.open(eventsPath, std::ios::app);
        // The returned lambda captures events and eventsLock by reference; both live in main's
        // frame until runServerProgram returns.
        return [&](const LocalAPIRequestEvent& e) {
            JSONObject line{{"method", e.method},
                            {"path", e.path},
                            {"status", e.status},
                            {"durationMilliseconds", e.durationMilliseconds},
                            {"streaming", e.streaming}};
            // A usage object is added only when the request reported usage.
            if (e.usage)
                line.append("usage", JSONObject{{"inputTokens", e.usage->inputTokens},
                                                {"outputTokens", e.usage->outputTokens},
                                                {"cachedInputTokens", e.usage->cachedInputTokens},
                                                {"costDollars", e.usage->costDollars}});
            // The lock keeps lines from interleaving when events arrive concurrently, and flushing
            // each line lets a test read the file while the server is still running.
            std::lock_guard guard(eventsLock);
            // If writing the object fails, "{}" is written instead, so each finished request still
            // yields exactly one line.
            events << JSONWriter::write(line, JSONStyle::compact()).value_or("{}") << '\n' << std::flush;
        };
    };
    return runServerProgram(argc, argv, program);
}
