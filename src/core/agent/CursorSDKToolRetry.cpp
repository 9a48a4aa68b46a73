/*
 * Wraps a bridge run in a check-and-retry loop for requests whose prompt demands a tool call. Each
 * attempt's streamed and top-up events are held in a buffer. The final output's tool calls are
 * then fitted against the client's offered tools. A failing attempt is rerun under a new run id,
 * with a prompt built from the original request plus a retry hint. Only the accepted or last
 * attempt's events reach the caller, while other requests go straight to one live-streamed run.
 */
#include "agent/CursorSDKToolRetry.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/CursorSDKBridgeServer.h"
#include "agent/LocalCursorSDKHarness.h"
#include "support/Text.h"
#include "tools/OpenAICompatibilityTools.h"

namespace relayden::CursorSDKToolRetry {

namespace {

// Counts the first attempt too, so there are at most two retries.
constexpr int attemptLimit = 3;
constexpr std::string_view requiredToolMarker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST";

// The held-back events of one attempt; filled on the bridge reader's thread.
class LockedEventBuffer {
public:
    void append(const CursorSDKStreamEvent& event) {
        std::lock_guard<std::mutex> guard(lock_);
        storage_.push_back(event);
    }
    // Returns a copy, so replaying the events to the client happens without holding the lock.
    std::vector<CursorSDKStreamEvent> snapshot() const {
        std::lock_guard<std::mutex> guard(lock_);
        return storage_;
    }

private:
    mutable std::mutex lock_;
    std::vector<CursorSDKStreamEvent> storage_;
};

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

std::string retryHeader(int attempt) {
    // For example, retryHeader(2) gives "TOOL CALL RETRY (attempt 2 of 3):".
    return "TOOL CALL RETRY (attempt " + std::to_string(attempt) + " of " + std::to_string(attemptLimit) + "):";
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

// The first call of the final output that does not map, when there is one.
struct AttemptCheck {
    bool passed = true;
    std::optional<CursorToolCall> failingCall;
};

AttemptCheck checkAttempt(const CursorSDKOutput& output, const PreparedChatRequest& prepared, bool requiresTool) {
    namespace compat = OpenAICompatibility;
    // With no calls, the attempt passes only when no tool was required. In the marker-less retry
    // mode, prose is therefore accepted.
    if (output.toolCalls.empty()) return AttemptCheck{!requiresTool, std::nullopt};
    for (const auto& call : output.toolCalls) {
        // Each call is normalized and then fitted against the request's tools and tool context.
        // The first call that yields nothing or does not fit is reported, and later calls are not
        // examined.
        auto fitted = compat::fittedToolCall(compat::normalizeSDKToolCall(call), prepared.tools, prepared.toolContext);
        if (!fitted || !fitted->fits) return AttemptCheck{false, call};
    }
    return AttemptCheck{};
}

}  // namespace

bool shouldRetryUnsupportedLocalTool(const PreparedChatRequest& prepared) {
    // Without offered tools no call could map, so retry mode is never entered.
    if (prepared.tools.empty()) return false;
    return contains(prepared.prompt, "You must call at least one tool.") || contains(prepared.prompt, "Use SDK ");
}

std::string retryPromptAfterUnsupportedToolCall(const CursorToolCall& call,
                                                const PreparedChatRequest& prepared,
                                                int attempt) {
    // Built from the request as received, not from the previous retry prompt, so hints never pile
    // up across attempts.
    return joinLines({
        prepared.prompt,
        "",
        retryHeader(attempt),
        "Your previous SDK response requested " + call.name +
            ", but that tool could not be mapped to the allowed client tool inventory above.",
        "Mapping failure detail: " +
            OpenAICompatibility::toolCallRetryHint(call, prepared.tools, prepared.toolContext),
        "The next response is invalid unless it contains a mappable tool_call.",
        "Do not answer in prose. Emit exactly one SDK tool call that maps to an allowed client tool.",
        "For filesystem mutations, prefer SDK write with path and fileText or SDK shell with command when those "
        "capabilities are present.",
        "For OpenCode MCP/server tools exposed as provider_tool names, use SDK mcp with providerIdentifier, "
        "toolName, and args.",
    });
}

std::string retryPromptAfterMissingToolAttempt(const PreparedChatRequest& prepared,
                                               int attempt) {
    return joinLines({
        prepared.prompt,
        "",
        retryHeader(attempt),
        "Your previous SDK response did not emit a local tool call, but the latest user request requires local "
        "execution.",
        "The next response is invalid unless it contains a tool_call.",
        "Do not answer in prose. Emit exactly one SDK tool call now using the allowed client tool inventory above, "
        "then wait for the local tool result.",
        "Use SDK mcp for an exact client tool route, or SDK shell/write when the routing map says those built-ins "
        "map to the client schema.",
        "If a specific client tool was named in the request, use that exact tool mapping and do not substitute "
        "shell, glob, or prose.",
    });
}

// Requests whose prompt demands a tool call run in attempts that are checked
// against the client's tools and retried with a hint; only the accepted
// attempt's events reach the client. Every other request is one run whose
// events stream live.
CursorSDKOutput runSDKRequestWithToolRetry(CursorSDKBridgeServer& bridge,
                                           const std::string& agentID, const std::string& runID,
                                           const PreparedChatRequest& prepared,
                                           const std::string& apiKey,
                                           const CursorSDKEventCallback& onEvent) {
    // Needs both offered tools and the marker. It decides whether an attempt with no call at all
    // fails.
    bool requiresTool = !prepared.tools.empty() && contains(prepared.prompt, requiredToolMarker);
    if (!requiresTool && !shouldRetryUnsupportedLocalTool(prepared)) {
        return LocalCursorSDKHarness::runSDKRequest(bridge, agentID, runID, prepared, apiKey, onEvent);
    }

    PreparedChatRequest current = prepared;
    std::string currentRunID = runID;
    for (int attempt = 1;; ++attempt) {
        LockedEventBuffer buffer;
        // Transport retries happen inside this call, and the events go into the buffer instead of
        // to the client.
        BridgeRunResult result = LocalCursorSDKHarness::runSDKBridgeRequestWithTransportRetry(
            bridge, apiKey, agentID, currentRunID, current,
            [&buffer](const CursorSDKStreamEvent& event) { buffer.append(event); });
        // Top-up events come after the streamed ones, so the buffer holds the attempt's full event
        // sequence in order.
        for (const auto& event : LocalCursorSDKHarness::topUpEvents(result)) buffer.append(event);

        // Checked against the original request, whose tools and tool context each retry copy keeps
        // unchanged.
        AttemptCheck check = checkAttempt(result.output, prepared, requiresTool);
        // On attempt 3 the output is returned whatever the check says. For example, if attempt 1
        // emits an unmappable call and attempt 2 emits prose while a tool is required, attempt 3's
        // events are replayed and its output returned.
        if (check.passed || attempt >= attemptLimit) {
            for (const auto& event : buffer.snapshot()) onEvent(event);
            return result.output;
        }

        int next = attempt + 1;
        // A failing call selects the unsupported-call hint, and no call at all selects the
        // missing-tool hint.
        std::string prompt = check.failingCall
                                 ? retryPromptAfterUnsupportedToolCall(*check.failingCall, prepared, next)
                                 : retryPromptAfterMissingToolAttempt(prepared, next);
        // Reset to the original request, so only the prompt and its character count differ from
        // it.
        current = prepared;
        // The count is in graphemes of the new, longer prompt.
        current.promptCharacters = static_cast<std::int64_t>(text::graphemeCount(prompt));
        current.prompt = std::move(prompt);
        // Every attempt runs under a fresh run id.
        currentRunID = LocalCursorSDKHarness::newRunID();
    }
}

}  // namespace relayden::CursorSDKToolRetry
