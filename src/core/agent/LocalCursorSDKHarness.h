#pragma once
// The harness that runs the agent through the bridge process.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/BridgeRunRequest.h"
#include "agent/CursorSDKHarness.h"
#include "agent/CursorSDKSessionStore.h"

namespace relayden {

class CursorSDKBridgeServer;

class LocalCursorSDKHarness : public CursorSDKHarness {
public:
    // Runs through the application's one bridge server, with agent sessions of its own.
    LocalCursorSDKHarness() = default;
    // Runs through another bridge server (tests shorten its timings), with the
    // given agent sessions (nullptr: its own).
    explicit LocalCursorSDKHarness(std::shared_ptr<CursorSDKBridgeServer> bridge,
                                   std::shared_ptr<CursorSDKSessionStore> sessions = nullptr)
        : bridge_(std::move(bridge)),
          sessions_(sessions ? std::move(sessions) : std::make_shared<CursorSDKSessionStore>()) {}

    void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) const override;
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest& prepared, const RelaydenSettings& settings,
                                                const std::optional<std::string>& authorization) const override;
    std::shared_ptr<CursorSDKEventQueue> streamShared(std::shared_ptr<const PreparedChatRequest> prepared,
                                                const RelaydenSettings& settings,
                                                const std::optional<std::string>& authorization) const override;
    bool isAvailable() const override;

    // Starts the shared bridge in the background; returns at once.
    static void warmUpBridge();
    // Cancels a pending warm-up and stops the shared bridge.
    static void shutdownBridge();

    // The layers under the stream, outermost first (the tool-call retry loop,
    // CursorSDKToolRetry, is above these). Each takes the bridge server, the
    // agent and run ids, the request, the API key and the event callback.

    // One run; what the streamed events missed of the final output follows them.
    static CursorSDKOutput runSDKRequest(CursorSDKBridgeServer& bridge, const std::string& agentID,
                                         const std::string& runID, const PreparedChatRequest& prepared,
                                         const std::string& apiKey, const CursorSDKEventCallback& onEvent);
    // One run, repeated once with a new run id when the bridge could not be
    // reached (or was gone before it answered) and no event was passed on.
    static BridgeRunResult runSDKBridgeRequestWithTransportRetry(CursorSDKBridgeServer& bridge,
                                                                 const std::string& apiKey, const std::string& agentID,
                                                                 const std::string& runID,
                                                                 const PreparedChatRequest& prepared,
                                                                 const CursorSDKEventCallback& onEvent);

    // The retry rule of runSDKBridgeRequestWithTransportRetry over any run attempt.
    using RunAttempt = std::function<BridgeRunResult(const std::string& runID, const CursorSDKEventCallback& onEvent)>;
    static BridgeRunResult withTransportRetry(const RunAttempt& attempt, const std::string& runID,
                                              std::chrono::milliseconds delay, const CursorSDKEventCallback& onEvent);
    // The events that top up a run's streamed events from its final output.
    static std::vector<CursorSDKStreamEvent> topUpEvents(const BridgeRunResult& result);
    // "run-" and a fresh lower-case UUID.
    static std::string newRunID();

private:
    CursorSDKBridgeServer& bridge() const;
    std::shared_ptr<CursorSDKBridgeServer> bridge_;
    std::shared_ptr<CursorSDKSessionStore> sessions_ = std::make_shared<CursorSDKSessionStore>();
};

}  // namespace relayden
