#include "server/AgentCall.h"

#include "server/LocalAPIServer.h"
#include "support/Clock.h"
#include "support/Ids.h"

namespace relayden::AgentRoutes {

AgentCall admit(RouteContext& context, std::string_view idPrefix) {
    AgentCall call;
    call.settings = context.server.settings();
    call.authorization = context.request.header("authorization");
    context.server.harness().validate(call.settings, call.authorization);
    call.id = std::string(idPrefix) + ids::uuidHex32();
    call.created = clock::nowSeconds();
    return call;
}

}  // namespace relayden::AgentRoutes
