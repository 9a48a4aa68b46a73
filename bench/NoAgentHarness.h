#pragma once
// A harness whose agent answers nothing at once, for benchmarks of the server's own work.

#include <memory>

#include "agent/CursorSDKHarness.h"

namespace relayden {

struct NoAgent : CursorSDKHarness {
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        auto queue = std::make_shared<CursorSDKEventQueue>();
        queue->close();
        return queue;
    }
};

}  // namespace relayden
