#include "agent/CursorSDKConnectivityCheck.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "model/RelaydenError.h"
#include "openai/ChatRequestPreparation.h"
#include "support/DetachedThreads.h"
#include "support/Ids.h"

namespace relayden {

namespace {

// What the run leaves for the waiting check; it may arrive after the check gave up.
struct CheckOutcome {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<CursorSDKOutput> output;
    std::exception_ptr error;
};

}  // namespace

std::string CursorSDKConnectivityCheck::newSessionKey() { return "diagnostics:" + ids::uuidLower(); }

CursorSDKOutput CursorSDKConnectivityCheck::run(const RelaydenSettings& settings,
                                                std::uint64_t timeoutNanoseconds) const {
    PreparedChatRequest prepared = OpenAICompatibility::prepareChatRequest(cannedRequestBody);
    prepared.sessionKey = newSessionKey();

    auto outcome = std::make_shared<CheckOutcome>();
    // The run cannot be stopped from here, so it keeps what it needs alive on its own.
    DetachedThreads::shared().start([outcome, harness = harness_, prepared, settings] {
        std::optional<CursorSDKOutput> output;
        std::exception_ptr error;
        try {
            output = harness->complete(prepared, settings, std::nullopt);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->output = std::move(output);
        outcome->error = error;
        outcome->done = true;
        outcome->finished.notify_all();
    });

    // A limit past a year would overflow the clock arithmetic; it means "no limit" anyway.
    constexpr std::uint64_t longestLimit = 365ull * 24 * 3600 * 1'000'000'000ull;
    auto limit = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(timeoutNanoseconds, longestLimit)));
    std::unique_lock<std::mutex> guard(outcome->lock);
    bool finished = outcome->finished.wait_for(guard, limit,
                                               [&] { return outcome->done; });
    if (!finished) throw RelaydenError::transport("SDK connectivity check timed out.");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if (!outcome->output) throw RelaydenError::transport("SDK connectivity check did not return a result.");
    return *outcome->output;
}

}  // namespace relayden
