#pragma once
// A CursorSDKHarness that replays scripted runs instead of reaching an agent.
// Each run is chosen by the texts its prompt must hold; its steps are events,
// an error that ends the stream, a pause, or a gate the test opens.
//
// JSON form (tests and relayden-testserver --script FILE):
//   {"runs": [{"when": ["text in the prompt", ...],
//              "events": [{"text": "Hel"},
//                         {"toolCall": {"name": "read", "arguments": {...}}},
//                         {"done": {"text": "...", "toolCalls": [...], "agentID": "...", "runID": "..."}},
//                         {"error": {"kind": "upstream" | "transport" | "unauthorized", "message": "..."}},
//                         {"delayMs": 20}]}]}
// The first run whose "when" texts all occur in the prompt is replayed; a run
// without "when" matches every prompt.

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/CursorSDKHarness.h"

namespace relayden::testing {

struct ScriptedStep {
    enum class Kind { event, error, delay, gate };
    Kind kind = Kind::event;
    std::optional<CursorSDKStreamEvent> event;
    std::exception_ptr error;
    int delayMilliseconds = 0;

    static ScriptedStep of(CursorSDKStreamEvent e) { return {Kind::event, std::move(e), nullptr, 0}; }
    static ScriptedStep fail(std::exception_ptr e) { return {Kind::error, std::nullopt, std::move(e), 0}; }
    static ScriptedStep pause(int ms) { return {Kind::delay, std::nullopt, nullptr, ms}; }
    // Waits until openGate() (or the harness goes away).
    static ScriptedStep gate() { return {Kind::gate, std::nullopt, nullptr, 0}; }
};

struct ScriptedRun {
    std::vector<std::string> when;
    std::vector<ScriptedStep> steps;
};

struct ScriptedCall {
    PreparedChatRequest prepared;
    std::optional<std::string> authorization;
};

class ScriptedHarness : public CursorSDKHarness {
public:
    explicit ScriptedHarness(std::vector<ScriptedRun> runs);
    // Throws std::runtime_error for a script it cannot read.
    static std::vector<ScriptedRun> runsFromJSON(const JSONValue& script);
    static std::vector<ScriptedRun> runsFromFile(const std::filesystem::path& path);
    ~ScriptedHarness() override;

    void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) const override;
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest& prepared, const RelaydenSettings& settings,
                                                const std::optional<std::string>& authorization) const override;

    void openGate();
    std::vector<ScriptedCall> calls() const;
    // calls().size(), without copying them.
    std::size_t callCount() const;
    // Runs whose every step has been replayed.
    int finishedRuns() const;
    // Blocks until n runs have finished.
    void waitForFinishedRuns(int n) const;

private:
    std::vector<ScriptedRun> runs_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<ScriptedCall> calls_;
    mutable std::vector<std::thread> feeders_;
    mutable int finished_ = 0;
    bool gateOpen_ = false;
    bool stopping_ = false;
};

// A harness whose every run is the one queue the test feeds and ends by hand.
class HandFedHarness : public CursorSDKHarness {
public:
    std::shared_ptr<CursorSDKEventQueue> events = std::make_shared<CursorSDKEventQueue>();
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        return events;
    }
};

}  // namespace relayden::testing
