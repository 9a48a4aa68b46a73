#include "server/ResponsesRoutes.h"

// POST /v1/responses/input_tokens, /v1/responses/compact and /v1/responses:
// prepare, continue a stored response, check the key, then answer whole or
// stream; a finished response leaves its state in the response store.

#include <utility>

#include "http/CORS.h"
#include "model/RelaydenError.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/ResponseCompaction.h"
#include "openai/ResponseToolCallMemory.h"
#include "openai/ResponsesInputItems.h"
#include "openai/ResponsesObject.h"
#include "openai/ResponsesRequest.h"
#include "openai/ToolCallTranscript.h"
#include "server/AgentCall.h"
#include "server/LocalAPIServer.h"
#include "server/ResponsesStreamProducer.h"
#include "server/ServerPaths.h"
#include "server/StoredResponseRoutes.h"
#include "support/JSONWriter.h"

namespace relayden::AgentRoutes {

namespace OC = OpenAICompatibility;

namespace {

std::string writtenJSON(const JSONValue& value) {
    auto written = JSONWriter::write(value, JSONStyle::prettySorted());
    if (!written) throw std::runtime_error("The response could not be written as JSON.");
    return std::move(*written);
}

}  // namespace

RoutedHTTPResponse inputTokens(RouteContext& context) {
    return jsonAnswer(OC::responseInputTokenCountObject(context.request.body, context.server.toolCallMemory()),
                      context.method);
}

RoutedHTTPResponse compact(RouteContext& context) {
    // Shared with the run rather than copied: the prompt holds the whole conversation.
    auto prepared = std::make_shared<const PreparedChatRequest>(
        OC::prepareResponseCompactionRequest(context.request.body, context.server.toolCallMemory().get()));
    keepOnlyPrepared(context, *prepared);
    auto call = admit(context, "resp_");
    auto output = runAgent(context, call, prepared);
    return jsonAnswer(OC::responseCompactionObject(call.id, call.created, *prepared, output), context.method);
}

RoutedHTTPResponse createResponse(RouteContext& context) {
    auto& store = *context.server.responseSessions();

    // Read once for every step, and its text let go: a body may be megabytes.
    JSONValue object = OC::jsonObject(context.request.body);
    const auto bodyBytes = context.request.body.size();
    releaseBody(context);
    auto prepared = OC::prepareResponsesRequest(object, {}, context.server.toolCallMemory());
    ResponseContext earlier;
    // The response continued stays stored while this request runs, retried or not.
    LocalResponseSessionStore::Reading reading;
    if (prepared.previousResponseID) {
        const auto previous = *prepared.previousResponseID;
        // Unknown before any key is looked at.
        reading = store.reading(previous);
        if (!reading) throw responseNotStored(previous);
        auto remembered = store.toolCallMemory(previous);
        earlier = store.responseContextInputItems(previous).value_or(ResponseContext{});
        // Every turn carries the whole conversation to the agent again: one that has outgrown
        // what a turn may carry is refused rather than read, copied and sent at that cost.
        if (earlier.bytes() + bodyBytes > continuedContextLimit)
            throw RelaydenError::badRequest("The conversation previous_response_id continues holds more than " +
                                            std::to_string(continuedContextLimit >> 20) +
                                            " MiB. Start a new response with the input it needs.");
        // Read back and written into the prompts, the conversation costs what a body of its size would.
        reserveWork(earlier.bytes());
        // The body again with the earlier context before its own input, prepared with the calls remembered.
        auto ownItems = std::move(prepared.responseInputItems);
        auto contextItems = earlier.items();
        contextItems.insert(contextItems.end(), ownItems.begin(), ownItems.end());
        object.objectValue()->set("input", JSONArray(std::move(contextItems)));
        auto continued = OC::prepareResponsesRequest(object, remembered, context.server.toolCallMemory());
        // What the prompt was written from goes before the prompt is copied.
        object = JSONValue();
        continued.responseInputItems = std::move(ownItems);
        continued.incrementalPrompt = continued.prompt;
        prepared = std::move(continued);
    }
    object = JSONValue();
    // The records the response leaves are written from its own input items.
    keepOnlyPrepared(context, prepared, heldBytes(prepared.responseInputItems));

    auto call = admit(context, "resp_");
    auto& id = call.id;
    auto created = call.created;
    auto explicitKey = LocalAPI::sessionAffinity(context.request);
    if (!explicitKey) explicitKey = prepared.requestedSessionKey;
    prepared.sessionKey = store.sessionKey(id, prepared.previousResponseID, explicitKey);

    if (prepared.stream) {
        auto usage = std::make_shared<LocalAPIUsageBox>();
        StreamProducers::ResponseStreamInputs inputs;
        inputs.stream = {std::move(id),          created, std::make_shared<const PreparedChatRequest>(std::move(prepared)), std::move(call.settings),
                         std::move(call.authorization), usage};
        inputs.continued = std::move(earlier);
        inputs.reading = std::move(reading);
        inputs.store = context.server.responseSessions();
        auto chunks = StreamProducers::responseChunks(std::move(inputs), context.server.harness());
        return streamAnswer(context, std::move(chunks), std::move(usage));
    }

    // The answer, the context and the stored copy are built from the output (runAgent charges it).
    auto shared = std::make_shared<const PreparedChatRequest>(std::move(prepared));
    auto output = runAgent(context, call, shared);
    const PreparedChatRequest& ran = *shared;
    const auto& ownItems = ran.responseInputItems;
    auto response = OC::responseObject(id, created, ran, output);
    auto answer = HTTPResponse::json(response, 200);
    auto memory = OC::responseToolCallMemory(id, ran, output);
    if (!memory.empty()) store.storeToolCallMemory(std::move(memory), id);
    auto stored = earlier.extended(OC::responseContextItems(ownItems, response));
    if (!stored) throw std::runtime_error("The response's context could not be written as JSON.");
    store.storeContextInputItems(std::move(*stored), id);
    if (ran.storeResponse) {
        // Written apart, so that the list's copy of the items goes before the store keeps its text.
        auto inputItems = writtenJSON(OC::responseInputItemsObject(ownItems));
        store.storeResponse(answer.body, std::move(inputItems), id);
    }
    return readResponse(withCORS(std::move(answer)), context.method);
}

}  // namespace relayden::AgentRoutes
