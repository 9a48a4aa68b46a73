#pragma once
// What the bridge tests share: a bridge server with shortened timings running
// the real bridge script under node, a scenario, a journal, and a tiny
// loopback HTTP responder for answers the bridge would never give.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/CursorSDKBridgeServer.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {

// Timings short enough for tests; ports in a range of this test process's own.
CursorSDKBridgeConfig shortBridgeConfig();
// The source tree's scripts as resources, the log in `dir`.
BridgeLocations bridgeLocations(const std::filesystem::path& dir);
// The bridge's resources in `dir` of its own with a runtime of the test's making: the script,
// and as "node" a shell script of this body, in which $node names the real one; the log in `dir`.
BridgeLocations wrappedRuntime(const std::filesystem::path& dir, const std::string& body);

struct ScriptedBridge {
    TempDir dir;
    std::filesystem::path scenario;
    std::filesystem::path journal;
    std::shared_ptr<CursorSDKBridgeServer> server;

    // The bridge with the shared scenario fixture, or with the given scenario text.
    explicit ScriptedBridge(const std::string& scenarioText = "", CursorSDKBridgeConfig config = shortBridgeConfig());
    ~ScriptedBridge();

    std::vector<JSONValue> journalLines() const;
    std::string log() const;
};

PreparedChatRequest preparedRequest(const std::string& prompt, std::optional<std::string> sessionKey = std::nullopt);

// Answers every connection with what `respond` makes of the request head, then closes it.
class LoopbackResponder {
public:
    // On a free port, or on the given one (waiting a little until it can be bound).
    explicit LoopbackResponder(std::function<std::string(const std::string& head)> respond, std::uint16_t port = 0);
    ~LoopbackResponder();
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The value of a header in a raw request head (case-insensitive name), or "".
std::string headerValue(const std::string& head, const std::string& name);
std::string httpResponse(int status, const std::string& body, const std::string& extraHeaders = "");

}  // namespace relayden::testing
