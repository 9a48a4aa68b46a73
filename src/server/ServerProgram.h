#pragma once
// The loopback server as a program: options, start, and the stop sequence on
// SIGTERM or SIGINT (RelaydenRuntime::shutdown). relayden-server is this alone;
// relayden-testserver adds its test-only options through the hooks.

#include <functional>
#include <memory>
#include <string>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPListener.h"
#include "server/LocalAPIUsage.h"

namespace relayden {

struct ServerProgram {
    // The program's name in messages and its usage line's test-only part.
    std::string name = "relayden-server";
    std::string extraUsage;
    // An option the program does not know with its value: true when taken. Read
    // before the members below are used, so it may change them.
    std::function<bool(const std::string& option, const std::string& value)> extraOption;
    // Called once the options are read: the agent backend (nullptr: the bridge),
    // the request observer and the listener's settings. May throw to refuse.
    std::function<std::shared_ptr<CursorSDKHarness>()> harness;
    std::function<LocalAPIRequestObserver()> observer;
    HTTPListenerConfig listener;
};

// Runs until SIGTERM or SIGINT; the process's exit status.
int runServerProgram(int argc, char** argv, const ServerProgram& program = ServerProgram{});

}  // namespace relayden
