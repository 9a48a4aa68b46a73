#pragma once
// Usage totals of this run of the application and its most recent requests.

#include <cstdint>
#include <vector>

#include "server/LocalAPIUsage.h"

namespace relayden {

struct LocalAPIActivitySnapshot {
    static constexpr std::size_t recentLimit = 6;

    std::int64_t totalRequests = 0;
    std::int64_t successfulRequests = 0;
    std::int64_t failedRequests = 0;
    std::int64_t streamingRequests = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    double costDollars = 0;
    std::vector<LocalAPIRequestEvent> recentRequests;  // newest first

    bool operator==(const LocalAPIActivitySnapshot&) const = default;

    // This snapshot with one more finished request counted.
    LocalAPIActivitySnapshot recording(const LocalAPIRequestEvent& event) const;
};

}  // namespace relayden
