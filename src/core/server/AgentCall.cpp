/*
 * Builds the record every agent route starts from, and runs the agent for a whole, non-streamed
 * answer. admit must come first, because runAgent takes its settings and authorization from the
 * AgentCall that admit returns.
 */
#include "server/AgentCall.h"

#include "server/LocalAPIServer.h"
#include "support/Clock.h"
#include "support/Ids.h"

namespace relayden::AgentRoutes {

AgentCall admit(RouteContext& context, std::string_view idPrefix) {
    AgentCall call;
    call.settings = context.server.settings();
    call.authorization = context.request.header("authorization");
    // Validation comes before the id and the time, so a rejected key throws before any id is made.
    context.server.harness().validate(call.settings, call.authorization);
    call.id = std::string(idPrefix) + ids::uuidHex32();
    call.created = clock::nowSeconds();
    return call;
}

CursorSDKOutput runAgent(RouteContext& context, const AgentCall& call,
                         std::shared_ptr<const PreparedChatRequest> prepared) {
    auto output = context.server.harness().completeShared(std::move(prepared), call.settings, call.authorization,
                                                          context.request.clientGone);
    reserveWork(heldBytes(output));
    return output;
}

}  // namespace relayden::AgentRoutes
