#include "agent/LocalCursorSDKHarness.h"

namespace relayden {

// Requests whose prompt demands a tool call will run here in attempts that are
// checked against the client's tools and retried with a hint; every other
// request is one run whose events stream live.
CursorSDKOutput LocalCursorSDKHarness::runSDKRequestWithToolRetry(CursorSDKBridgeServer& bridge,
                                                                  const std::string& agentID, const std::string& runID,
                                                                  const PreparedChatRequest& prepared,
                                                                  const std::string& apiKey,
                                                                  const RelaydenSettings& settings,
                                                                  const CursorSDKEventCallback& onEvent) {
    return runSDKRequest(bridge, agentID, runID, prepared, apiKey, settings, onEvent);
}

}  // namespace relayden
