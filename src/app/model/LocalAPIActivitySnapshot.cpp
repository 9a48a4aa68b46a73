/*
 * Builds the next activity snapshot from one finished request and leaves the current one
 * unchanged: a status of 400 or above counts as failed, token and cost totals grow only when usage
 * is present, and the event joins the front of the recent list.
 */
#include "app/model/LocalAPIActivitySnapshot.h"

namespace relayden {

LocalAPIActivitySnapshot LocalAPIActivitySnapshot::recording(const LocalAPIRequestEvent& event) const {
    LocalAPIActivitySnapshot next = *this;
    next.totalRequests += 1;
    if (event.status >= 400) {
        next.failedRequests += 1;
    } else {
        next.successfulRequests += 1;
    }
    if (event.streaming) next.streamingRequests += 1;
    if (event.usage) {
        next.inputTokens += event.usage->inputTokens;
        next.outputTokens += event.usage->outputTokens;
        next.cachedInputTokens += event.usage->cachedInputTokens;
        next.costDollars += event.usage->costDollars;
    }
    next.recentRequests.insert(next.recentRequests.begin(), event);
    // With recentLimit at 6, a seventh event pushes the oldest one off the end.
    if (next.recentRequests.size() > recentLimit) next.recentRequests.resize(recentLimit);
    return next;
}

}  // namespace relayden
