#pragma once
// What the server reports per finished request, and the token usage it read
// from its own answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/HTTPTypes.h"
#include "support/JSONValue.h"

namespace relayden {

struct LocalAPIUsage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    double costDollars = 0;

    bool operator==(const LocalAPIUsage&) const = default;
};

struct LocalAPIRequestEvent {
    std::string method;
    std::string path;
    std::int64_t status = 0;
    std::int64_t durationMilliseconds = 0;
    bool streaming = false;
    std::optional<LocalAPIUsage> usage;
    std::chrono::system_clock::time_point finishedAt;

    bool operator==(const LocalAPIRequestEvent&) const = default;
};

using LocalAPIRequestObserver = std::function<void(const LocalAPIRequestEvent&)>;

// A streamed request's usage, written once by its producer and read by the writer.
class LocalAPIUsageBox {
public:
    void store(std::optional<LocalAPIUsage> usage) {
        std::lock_guard guard(lock_);
        storage_ = std::move(usage);
    }
    std::optional<LocalAPIUsage> value() const {
        std::lock_guard guard(lock_);
        return storage_;
    }

private:
    mutable std::mutex lock_;
    std::optional<LocalAPIUsage> storage_;
};

namespace LocalAPI {
// Usage of a whole answer: absent for a status of 400 or more, a body that is not
// a JSON object, or one without a "usage" object.
std::optional<LocalAPIUsage> usage(const HTTPResponse& response);
std::optional<LocalAPIUsage> usageFromObject(const JSONValue& object);
LocalAPIUsage usageFromObject(const JSONValue& object, const JSONValue& usage);
// Whole milliseconds since start, never negative.
std::int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point start);
// The event of a request that has just finished.
LocalAPIRequestEvent requestEvent(const std::string& method, const std::string& path, std::int64_t status,
                                  std::chrono::steady_clock::time_point started, bool streaming,
                                  std::optional<LocalAPIUsage> usage);
}  // namespace LocalAPI

}  // namespace relayden
