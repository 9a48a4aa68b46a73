/*
 * Implements the harness over a bridge server. stream hands the request to a detached producer
 * thread. That thread validates the key, picks the session's agent id, runs the tool-retry loop
 * and pushes events into a blocking queue, ending with a done event or the queue's error. Below
 * the retry loop, one bridge request is retried at most once on an early transport failure.
 * Whatever the stream missed of the final output is then topped up.
 */
#include "agent/LocalCursorSDKHarness.h"

#include <atomic>
#include <thread>

#include "agent/CursorSDKBridgeLifecycle.h"
#include "agent/CursorSDKBridgeServer.h"
#include "agent/CursorSDKToolRetry.h"
#include "model/RelaydenError.h"
#include "support/DetachedThreads.h"
#include "support/Ids.h"
#include "support/Text.h"
#include "tools/RequestBounds.h"

namespace relayden {

CursorSDKBridgeServer& LocalCursorSDKHarness::bridge() const {
    // Without an injected server, the process-wide shared one is used on every call.
    return bridge_ ? *bridge_ : *CursorSDKBridgeServer::shared();
}

void LocalCursorSDKHarness::validate(const RelaydenSettings& settings,
                                     const std::optional<std::string>& authorization) const {
    AgentKeys::validate(settings, authorization);
}

std::shared_ptr<CursorSDKEventQueue> LocalCursorSDKHarness::stream(const PreparedChatRequest& prepared,
                                                                   const RelaydenSettings& settings,
                                                                   const std::optional<std::string>& authorization) const {
    // The request is copied once into shared ownership, so the producer does not depend on the
    // caller's reference.
    return streamShared(std::make_shared<const PreparedChatRequest>(prepared), settings, authorization);
}

std::shared_ptr<CursorSDKEventQueue> LocalCursorSDKHarness::streamShared(std::shared_ptr<const PreparedChatRequest> shared,
                                                                   const RelaydenSettings& settings,
                                                                   const std::optional<std::string>& authorization) const {
    auto queue = std::make_shared<CursorSDKEventQueue>();
    // Captured by shared_ptr, so the server stays alive until the producer ends.
    std::shared_ptr<CursorSDKBridgeServer> bridge = bridge_ ? bridge_ : CursorSDKBridgeServer::shared();
    // Nothing stops the producer: a reader that goes away leaves the run to finish. The retry
    // loop's checks of the calls, and the relay of the events, keep to the request's bounds.
    DetachedThreads::shared().start([queue, bridge, sessions = sessions_, shared = std::move(shared), settings,
                                     authorization, bounds = OpenAICompatibility::RequestBounds::current()] {
        // The bounds are taken on the calling thread and re-entered here, because the producer
        // runs on another thread.
        OpenAICompatibility::RequestBounds::Scope bounded(bounds.get());
        const PreparedChatRequest& prepared = *shared;
        try {
            // Validation and key resolution run inside the producer, so their errors reach the
            // reader through queue->fail instead of being thrown by stream.
            AgentKeys::validate(settings, authorization);
            std::string apiKey = AgentKeys::resolveKey(settings, authorization);
            // The shared sessions store gives the same session key the same agent id across
            // requests.
            std::string agentID = sessions->agentID(prepared.sessionKey);
            std::string runID = newRunID();
            CursorSDKOutput output = CursorSDKToolRetry::runSDKRequestWithToolRetry(
                *bridge, agentID, runID, prepared, apiKey,
                [&](const CursorSDKStreamEvent& event) { queue->push(event); });
            // The last frames leave together.
            QueueWakeBatch together;
            queue->push(CursorSDKStreamEvent::done(std::move(output)));
            queue->close();
        } catch (...) {
            // After any exception the queue ends with that error, and no done event is pushed.
            queue->fail(std::current_exception());
        }
    });
    return queue;
}

bool LocalCursorSDKHarness::isAvailable() const { return bridge().isAvailable(); }

void LocalCursorSDKHarness::warmUpBridge() {
    CursorSDKBridgeLifecycle::shared().warmUp(CursorSDKBridgeServer::shared());
}

void LocalCursorSDKHarness::shutdownBridge() {
    // The pending warm-up is cancelled before the shared server is shut down.
    CursorSDKBridgeLifecycle::shared().cancelWarmUp();
    CursorSDKBridgeServer::shared()->shutdown();
}

std::string LocalCursorSDKHarness::newRunID() { return "run-" + ids::uuidLower(); }

CursorSDKOutput LocalCursorSDKHarness::runSDKRequest(CursorSDKBridgeServer& bridge, const std::string& agentID,
                                                     const std::string& runID, const PreparedChatRequest& prepared,
                                                     const std::string& apiKey, const CursorSDKEventCallback& onEvent) {
    BridgeRunResult result = runSDKBridgeRequestWithTransportRetry(bridge, apiKey, agentID, runID, prepared, onEvent);
    // Top-up events always follow every streamed event.
    for (const auto& event : topUpEvents(result)) onEvent(event);
    return result.output;
}

std::vector<CursorSDKStreamEvent> LocalCursorSDKHarness::topUpEvents(const BridgeRunResult& r) {
    std::vector<CursorSDKStreamEvent> events;
    const std::string& final = r.output.text;
    const std::string& emitted = r.emittedText;
    // When the output has tool calls, its text is never topped up; only calls that were not
    // streamed are added.
    if (r.output.toolCalls.empty()) {
        // The final text's rest, when the stream gave its first characters: it starts with what was
        // streamed, which ends where one of its characters ends (not inside "e" + U+0301). Nothing
        // is counted, and nothing is looked at when all was streamed.
        if (final.size() > emitted.size() && text::startsWith(final, emitted) &&
            text::isGraphemeBoundary(final, emitted.size())) {
            // For example, with final "Hello world" and emitted "Hello ", this pushes "world". If
            // emitted is "Hi", it is not a prefix and nothing is pushed.
            events.push_back(CursorSDKStreamEvent::text(final.substr(emitted.size())));
        }
        return events;
    }
    for (const auto& call : r.output.toolCalls) {
        bool streamed = false;
        // A call counts as streamed when it equals any emitted call. Unstreamed calls keep the
        // final output's order.
        for (const auto& seen : r.emittedToolCalls) streamed = streamed || seen == call;
        if (!streamed) events.push_back(CursorSDKStreamEvent::toolCall(call));
    }
    return events;
}

BridgeRunResult LocalCursorSDKHarness::runSDKBridgeRequestWithTransportRetry(
    CursorSDKBridgeServer& bridge, const std::string& apiKey, const std::string& agentID, const std::string& runID,
    const PreparedChatRequest& prepared, const CursorSDKEventCallback& onEvent) {
    // Both attempts belong to the bridge generation the run started in, so a shutdown ends them.
    std::uint64_t generation = bridge.generation();
    // The pause between the two attempts comes from the bridge's configuration.
    return withTransportRetry(
        [&](const std::string& attemptRunID, const CursorSDKEventCallback& callback) {
            return BridgeRun::runActualSDKBridgeRequest(bridge, apiKey, agentID, attemptRunID, prepared, callback,
                                                        generation);
        },
        runID, bridge.config().transportRetryDelay, onEvent);
}

BridgeRunResult LocalCursorSDKHarness::withTransportRetry(const RunAttempt& attempt, const std::string& runID,
                                                          std::chrono::milliseconds delay,
                                                          const CursorSDKEventCallback& onEvent) {
    // Records whether the first attempt passed any event on, since a retry after that would send
    // the client events twice.
    std::atomic<bool> passedOn{false};
    auto flagging = [&](const CursorSDKStreamEvent& event) {
        passedOn.store(true);
        onEvent(event);
    };
    try {
        return attempt(runID, flagging);
    } catch (const BridgeRunTakenError&) {
        // A taken run is never retried.
        throw;
    } catch (const RelaydenError& error) {
        // Only a transport error raised before any event falls through to the retry.
        if (error.errorCase() != RelaydenError::Case::transport || passedOn.load()) throw;
    }
    std::this_thread::sleep_for(delay);
    // The second attempt gets a new run id and the plain callback, and its errors propagate, so
    // there are at most two attempts.
    return attempt(newRunID(), onEvent);
}

}  // namespace relayden
