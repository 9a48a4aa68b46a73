#pragma once
// The tool-call retry loop: the outermost layer of a run through the bridge.

#include <string>

#include "agent/BridgeRunRequest.h"
#include "agent/CursorSDKHarness.h"
#include "model/PreparedChatRequest.h"

namespace relayden {
class CursorSDKBridgeServer;
}

namespace relayden::CursorSDKToolRetry {

// Where the tool-call retry loop stands. Outside retry mode it is exactly
// one runSDKRequest with live events.
CursorSDKOutput runSDKRequestWithToolRetry(CursorSDKBridgeServer& bridge, const std::string& agentID,
                                           const std::string& runID, const PreparedChatRequest& prepared,
                                           const std::string& apiKey, const CursorSDKEventCallback& onEvent);

// Retry mode without the required-tool marker: tools offered and the
// prompt asks for a tool call.
bool shouldRetryUnsupportedLocalTool(const PreparedChatRequest& prepared);
// The prompt of attempt `attempt` (2 or 3), always built from the request as received.
std::string retryPromptAfterUnsupportedToolCall(const CursorToolCall& call, const PreparedChatRequest& prepared,
                                                int attempt);
std::string retryPromptAfterMissingToolAttempt(const PreparedChatRequest& prepared, int attempt);

}  // namespace relayden::CursorSDKToolRetry
