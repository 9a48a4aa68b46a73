#include "server/ResponsesStreamProducer.h"

#include <stdexcept>
#include <thread>

#include "openai/ResponseToolCallMemory.h"
#include "openai/ResponsesInputItems.h"
#include "openai/ResponsesObject.h"
#include "openai/ResponsesStreamEvents.h"
#include "openai/ToolCallTranscript.h"
#include "server/LocalAPIUsage.h"
#include "server/StreamOutputRules.h"
#include "support/DetachedThreads.h"
#include "tools/ToolCallEmission.h"
#include "support/JSONWriter.h"

namespace relayden::StreamProducers {

namespace OC = OpenAICompatibility;

namespace {

void pushFrame(FrameQueue& out, std::string frame) {
    if (!frame.empty()) out.push(std::move(frame));
}

void pushFrames(FrameQueue& out, OC::SSEFrames frames) {
    for (auto& frame : frames) pushFrame(out, std::move(frame));
}

std::optional<std::string> storedJSON(const JSONValue& value) {
    return JSONWriter::write(value, JSONStyle::prettySorted());
}

void storeResponseState(const ResponseStreamInputs& in, const CursorSDKOutput& output, const JSONValue& object) {
    if (!in.store) return;
    const auto& s = in.stream;
    auto memory = OC::responseToolCallMemory(s.id, s.prepared, output);
    if (!memory.empty()) in.store->storeToolCallMemory(std::move(memory), s.id);
    if (auto context = storedJSON(OC::responseContextInputItemsObject(in.responseContextInputItems, object)))
        in.store->storeContextInputItems(std::move(*context), s.id);
    if (s.prepared.storeResponse) {
        auto response = storedJSON(object);
        auto items = storedJSON(OC::responseInputItemsObject(s.prepared.responseInputItems));
        if (response && items) in.store->storeResponse(std::move(*response), std::move(*items), s.id);
    }
}

}  // namespace

void relayResponse(const ResponseStreamInputs& in, CursorSDKEventQueue& events, FrameQueue& out) {
    const auto& s = in.stream;
    const bool withholdText = shouldWithholdText(s.prepared);
    bool textStarted = false;
    std::int64_t textOutputIndex = 0;
    std::int64_t nextOutputIndex = 0;
    std::int64_t sentToolCalls = 0;
    std::string emittedText;
    std::vector<CursorToolCall> emittedToolCalls;
    std::optional<CursorSDKOutput> finalOutput;

    auto startTextIfNeeded = [&] {
        if (textStarted) return;
        textOutputIndex = nextOutputIndex++;
        textStarted = true;
        pushFrames(out, OC::responseStreamTextStart(s.id, textOutputIndex));
    };
    auto sendToolCall = [&](const CursorToolCall& call, std::int64_t index) {
        auto frames = OC::responseStreamToolCall(s.id, s.prepared, call, index, nextOutputIndex++);
        if (!frames.empty()) ++sentToolCalls;
        return frames;
    };

    while (auto event = events.pop()) {
        if (auto t = event->textValue()) {
            if (t->empty()) continue;
            emittedText += *t;
            if (withholdText) continue;
            startTextIfNeeded();
            pushFrame(out, OC::responseStreamText(s.id, *t, textOutputIndex));
        } else if (auto c = event->toolCallValue()) {
            const auto index = static_cast<std::int64_t>(emittedToolCalls.size());
            emittedToolCalls.push_back(*c);
            pushFrames(out, sendToolCall(*c, index));
        } else if (auto d = event->doneValue()) {
            finalOutput = *d;
        }
    }
    const auto output = resolvedOutput(finalOutput, emittedText, emittedToolCalls);

    // Calls only the final output carried are mapped before the message is
    // decided, so the message follows the calls actually sent, as in the whole
    // answer: when every call maps nowhere, "response.completed" carries the
    // message and the stream must announce and close it too.
    std::vector<std::optional<JSONValue>> lateItems;
    for (auto p = emittedToolCalls.size(); p < output.toolCalls.size(); ++p) {
        lateItems.push_back(OC::responseToolCallItem(output.toolCalls[p], s.prepared, s.id, p));
        if (lateItems.back()) ++sentToolCalls;
    }
    const bool answersWithText = sentToolCalls == 0;
    if (answersWithText) {
        auto owed = owedFinalText(output.text, emittedText, withholdText);
        if (!owed.empty()) {
            startTextIfNeeded();
            pushFrame(out, OC::responseStreamText(s.id, owed, textOutputIndex));
        }
    }
    for (const auto& item : lateItems) {
        const auto outputIndex = nextOutputIndex++;
        if (item) pushFrames(out, OC::responseStreamToolCallItem(*item, outputIndex));
    }
    if (answersWithText) startTextIfNeeded();
    // A message announced before a call reached the client is closed as well:
    // clients reject a stream that completes with an item still open.
    const bool includeMessage = textStarted;

    JSONValue object = OC::responseObject(s.id, s.created, s.prepared, output);
    if (s.usage) s.usage->store(LocalAPI::usageFromObject(object));
    storeResponseState(in, output, object);
    pushFrames(out, OC::responseStreamFinish(s.id, s.created, s.prepared, output, includeMessage, textOutputIndex,
                                             std::move(object)));
}

std::shared_ptr<FrameQueue> responseChunks(ResponseStreamInputs inputs, const CursorSDKHarness& harness) {
    auto out = std::make_shared<FrameQueue>();
    pushFrames(*out, OC::responseStreamStart(inputs.stream.id, inputs.stream.created, inputs.stream.prepared));
    auto events = startRun(harness, inputs.stream);
    DetachedThreads::shared().start([events = std::move(events), out, in = std::move(inputs)] {
        try {
            relayResponse(in, *events, *out);
            out->close();
        } catch (...) {
            // The agent's error ends the stream at once; only the session key stays stored.
            out->fail(std::current_exception());
        }
    });
    return out;
}

}  // namespace relayden::StreamProducers
