#pragma once
// One tiny fixed chat request through the harness that serves clients, to
// show that the key, the bridge and the agent service work together.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/CursorSDKHarness.h"

namespace relayden {

class CursorSDKConnectivityCheck {
public:
    static constexpr std::string_view cannedRequestBody =
        "{\n"
        "  \"model\": \"composer-2.5-fast\",\n"
        "  \"messages\": [\n"
        "    {\n"
        "      \"role\": \"user\",\n"
        "      \"content\": \"Connectivity check. Reply with exactly: OK\"\n"
        "    }\n"
        "  ]\n"
        "}";

    explicit CursorSDKConnectivityCheck(std::shared_ptr<const CursorSDKHarness> harness)
        : harness_(std::move(harness)) {}

    // The run's output, or its RelaydenError; RelaydenError::transport when
    // nothing came within the limit. A run that times out goes on to its end
    // in the background.
    CursorSDKOutput run(const RelaydenSettings& settings, std::uint64_t timeoutNanoseconds) const;

    // "diagnostics:" and a fresh lower-case UUID.
    static std::string newSessionKey();

private:
    std::shared_ptr<const CursorSDKHarness> harness_;
};

}  // namespace relayden
