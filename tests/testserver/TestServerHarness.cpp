#include "testserver/TestServerHarness.h"

#include <cstdlib>

#include "agent/LocalCursorSDKHarness.h"
#include "model/RelaydenError.h"

namespace relayden::testserver {

namespace {
// Checks keys like the real backend, then fails every run.
class UnavailableHarness : public CursorSDKHarness {
public:
    void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) const override {
        AgentKeys::validate(settings, authorization);
    }
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings& settings,
                                                const std::optional<std::string>& authorization) const override {
        auto events = std::make_shared<CursorSDKEventQueue>();
        try {
            AgentKeys::validate(settings, authorization);
            throw RelaydenError::upstream("The agent backend is not part of relayden-testserver yet.");
        } catch (...) {
            events->fail(std::current_exception());
        }
        return events;
    }
};
}  // namespace

static bool bridgeRequested() {
    for (const char* name : {"RELAYDEN_BRIDGE_SCENARIO", "RELAYDEN_BRIDGE_DRIVER"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::shared_ptr<CursorSDKHarness> makeTestServerHarness() {
    // With a bridge scenario or driver named, runs go through the real bridge
    // process, as in relayden-server.
    if (bridgeRequested()) return nullptr;
    return std::make_shared<UnavailableHarness>();
}

}  // namespace relayden::testserver
