// Placeholders for the agent rows whose handlers live in other files once built.

#include "model/RelaydenError.h"
#include "server/AgentRoutes.h"

namespace relayden::AgentRoutes {

namespace {
[[noreturn]] void pending(const char* what) {
    throw RelaydenError::invalidConfiguration(std::string(what) + " is not available in this build yet.");
}
}  // namespace

RoutedHTTPResponse inputTokens(RouteContext&) { pending("Input-token counting"); }
RoutedHTTPResponse compact(RouteContext&) { pending("Response compaction"); }
RoutedHTTPResponse createResponse(RouteContext&) { pending("The responses endpoint"); }

}  // namespace relayden::AgentRoutes
