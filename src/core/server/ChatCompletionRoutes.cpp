#include "server/ChatCompletionRoutes.h"

// POST /v1/completions and POST /v1/chat/completions: prepare, check the key,
// then answer whole or hand a stream producer to the streaming writer.

#include <utility>

#include "openai/ChatCompletionObjects.h"
#include "openai/ChatRequestPreparation.h"
#include "openai/LegacyCompletionRequest.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/TitleGeneration.h"
#include "server/AgentCall.h"
#include "server/ChatStreamProducer.h"
#include "server/LocalAPIServer.h"
#include "server/ServerPaths.h"

namespace relayden::AgentRoutes {

namespace OC = OpenAICompatibility;

namespace {

// The session key of a completion: the client's session header, else its working directory.
AgentCall admitCompletion(RouteContext& context, PreparedChatRequest& prepared, const char* idPrefix) {
    if (auto affinity = LocalAPI::sessionAffinity(context.request))
        prepared.sessionKey = std::move(affinity);
    else if (prepared.toolContext && prepared.toolContext->workingDirectory)
        prepared.sessionKey = prepared.toolContext->workingDirectory;
    return admit(context, idPrefix);
}

StreamProducers::StreamInputs streamInputs(AgentCall&& call, PreparedChatRequest&& prepared,
                                           std::shared_ptr<LocalAPIUsageBox> usage) {
    return {std::move(call.id),       call.created, std::make_shared<const PreparedChatRequest>(std::move(prepared)), std::move(call.settings),
            std::move(call.authorization), std::move(usage)};
}

}  // namespace

RoutedHTTPResponse completions(RouteContext& context) {
    auto prepared = OC::prepareCompletionRequest(context.request.body);
    keepOnlyPrepared(context, prepared);
    auto call = admitCompletion(context, prepared, "cmpl_");
    if (prepared.stream) {
        auto usage = std::make_shared<LocalAPIUsageBox>();
        auto chunks =
            StreamProducers::completionChunks(streamInputs(std::move(call), std::move(prepared), usage), context.server.harness());
        return streamAnswer(context, std::move(chunks), std::move(usage));
    }
    auto shared = std::make_shared<const PreparedChatRequest>(std::move(prepared));
    auto output = runAgent(context, call, shared);
    return jsonAnswer(OC::completionResponse(call.id, call.created, *shared, output), context.method);
}

RoutedHTTPResponse chatCompletions(RouteContext& context) {
    std::optional<CursorSDKOutput> shortcut;
    auto prepared = [&] {
        // Read once for both, and let go as soon as the prompts are written: a body may be megabytes.
        // Its text goes once it is read, so that it is never held beside the prompts.
        JSONValue object = OC::jsonObject(context.request.body);
        const auto bodyBytes = context.request.body.size();
        releaseBody(context);
        // Asked first (it has no effect): the preparation may let the messages go.
        shortcut = OC::localChatShortcutOutput(*object.objectValue());
        return OC::prepareChatRequest(std::move(object), bodyBytes, context.server.toolCallMemory());
    }();
    keepOnlyPrepared(context, prepared);
    auto call = admitCompletion(context, prepared, "chatcmpl_");
    if (shortcut) {
        if (!prepared.stream)
            return jsonAnswer(OC::chatCompletionResponse(call.id, call.created, prepared, *shortcut), context.method);
        auto usage = std::make_shared<LocalAPIUsageBox>();
        usage->store(LocalAPI::usageFromObject(OC::chatCompletionResponse(call.id, call.created, prepared, *shortcut)));
        auto body = OC::chatCompletionStream(call.id, call.created, prepared, *shortcut);
        return streamAnswer(context, StreamProducers::singleChunkStream(std::move(body)), std::move(usage));
    }
    if (prepared.stream) {
        auto usage = std::make_shared<LocalAPIUsageBox>();
        auto chunks = StreamProducers::chatCompletionChunks(streamInputs(std::move(call), std::move(prepared), usage),
                                                            context.server.harness());
        return streamAnswer(context, std::move(chunks), std::move(usage));
    }
    auto shared = std::make_shared<const PreparedChatRequest>(std::move(prepared));
    auto output = runAgent(context, call, shared);
    return jsonAnswer(OC::chatCompletionResponse(call.id, call.created, *shared, output), context.method);
}

}  // namespace relayden::AgentRoutes
