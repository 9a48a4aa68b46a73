/*
 * Turns the agent's stream events for /v1/responses into Responses server-sent frames. A
 * ResponseRelay is fed each event in turn, either by relayResponse on the calling thread or by
 * relayAsPushed as events arrive. It keeps the text and tool calls seen so far and hands out
 * output indexes from one counter. finish() then settles the final output, sends what only that
 * output carried, records usage and stores the response state, all before the finishing frames are
 * queued. responseChunks queues the start frames before the run is even started, so they always
 * come first.
 */
#include "server/ResponsesStreamProducer.h"

#include <stdexcept>

#include "openai/ResponseToolCallMemory.h"
#include "openai/ResponsesInputItems.h"
#include "openai/ResponsesObject.h"
#include "openai/ResponsesStreamEvents.h"
#include "openai/ToolCallTranscript.h"
#include "server/LocalAPIUsage.h"
#include "server/RouteTable.h"
#include "server/StreamOutputRules.h"
#include "support/JSONWriter.h"
#include "tools/ToolCallEmission.h"

namespace relayden::StreamProducers {

namespace OC = OpenAICompatibility;

namespace {

// An empty string means a helper had nothing to send; dropping it keeps empty frames out of the
// queue.
void pushFrame(FrameQueue& out, std::string frame) {
    if (!frame.empty()) out.push(std::move(frame));
}

void pushFrames(FrameQueue& out, OC::SSEFrames frames) {
    for (auto& frame : frames) pushFrame(out, std::move(frame));
}

std::optional<std::string> storedJSON(const JSONValue& value) {
    return JSONWriter::write(value, JSONStyle::prettySorted());
}

// Each write is conditional: tool-call memory only when non-empty, context only when extended()
// yields one, and the full record only when the request asked to be stored and both JSON encodings
// succeeded.
void storeResponseState(const ResponseStreamInputs& in, const CursorSDKOutput& output, const JSONValue& object) {
    if (!in.store) return;
    const auto& s = in.stream;
    auto memory = OC::responseToolCallMemory(s.id, *s.prepared, output);
    if (!memory.empty()) in.store->storeToolCallMemory(std::move(memory), s.id);
    if (auto context = in.continued.extended(OC::responseContextItems(s.prepared->responseInputItems, object)))
        in.store->storeContextInputItems(std::move(*context), s.id);
    if (s.prepared->storeResponse) {
        auto response = storedJSON(object);
        auto items = storedJSON(OC::responseInputItemsObject(s.prepared->responseInputItems));
        if (response && items) in.store->storeResponse(std::move(*response), std::move(*items), s.id);
    }
}

class ResponseRelay {
public:
    explicit ResponseRelay(const ResponseStreamInputs& in)
        : in_(in), withholdText_(shouldWithholdText(*in.stream.prepared)) {}

    void event(const CursorSDKStreamEvent& event, FrameQueue& out) {
        const auto& s = in_.stream;
        // Empty chunks are ignored. Text is accumulated even while withheld, so finish() can work
        // out what the client is still owed.
        if (auto t = event.textValue()) {
            if (t->empty()) return;
            emittedText_ += *t;
            if (withholdText_) return;
            startTextIfNeeded(out);
            pushFrame(out, OC::responseStreamText(s.id, *t, textOutputIndex_));
        } else if (auto c = event.toolCallValue()) {
            // The call's index is its position among all calls seen, while the output index is
            // consumed even when no frames result. sentToolCalls_ counts only calls that produced
            // frames.
            const auto index = static_cast<std::int64_t>(emittedToolCalls_.size());
            emittedToolCalls_.push_back(*c);
            auto frames = OC::responseStreamToolCall(s.id, *s.prepared, *c, index, nextOutputIndex_++);
            if (!frames.empty()) ++sentToolCalls_;
            pushFrames(out, std::move(frames));
        } else if (auto d = event.doneValue()) {
            // Only the last done event's output is kept.
            finalOutput_ = *d;
        }
    }

    void finish(FrameQueue& out) {
        const auto& s = in_.stream;
        const auto output = resolvedOutput(finalOutput_, emittedText_, emittedToolCalls_);

        // Calls only the final output carried are mapped before the message is
        // decided, so the message follows the calls actually sent, as in the whole
        // answer: when every call maps nowhere, "response.completed" carries the
        // message and the stream must announce and close it too.
        std::vector<std::optional<JSONValue>> lateItems;
        // Positions past those already streamed exist only in the final output. For example, with
        // 2 calls streamed and 3 in the final output, only p = 2 is mapped here. A call that maps
        // to an item counts as sent.
        for (auto p = emittedToolCalls_.size(); p < output.toolCalls.size(); ++p) {
            lateItems.push_back(OC::responseToolCallItem(output.toolCalls[p], *s.prepared, s.id, p));
            if (lateItems.back()) ++sentToolCalls_;
        }
        // A message is answered only when no call reached the client, whether it was streamed or
        // late.
        const bool answersWithText = sentToolCalls_ == 0;
        if (answersWithText) {
            auto owed = owedFinalText(output.text, emittedText_, withholdText_);
            if (!owed.empty()) {
                startTextIfNeeded(out);
                pushFrame(out, OC::responseStreamText(s.id, owed, textOutputIndex_));
            }
        }
        // Each late call takes an output index even when it maps to nothing, in the order the
        // calls were mapped.
        for (const auto& item : lateItems) {
            const auto outputIndex = nextOutputIndex_++;
            if (item) pushFrames(out, OC::responseStreamToolCallItem(*item, outputIndex));
        }
        // Even with no text owed, the message is announced so the completed response's message has
        // a matching open item.
        if (answersWithText) startTextIfNeeded(out);
        // A message announced before a call reached the client is closed as well:
        // clients reject a stream that completes with an item still open.
        const bool includeMessage = textStarted_;

        // Usage and stored state are written before the finish frames are queued, so they exist by
        // the time "response.completed" is read.
        JSONValue object = OC::responseObject(s.id, s.created, *s.prepared, output);
        if (s.usage) s.usage->store(LocalAPI::usageFromObject(object));
        storeResponseState(in_, output, object);
        pushFrames(out, OC::responseStreamFinish(s.id, s.created, *s.prepared, output, includeMessage, textOutputIndex_,
                                                 std::move(object)));
    }

private:
    // Only the first call assigns the message's output index; later calls return at once.
    void startTextIfNeeded(FrameQueue& out) {
        if (textStarted_) return;
        textOutputIndex_ = nextOutputIndex_++;
        textStarted_ = true;
        pushFrames(out, OC::responseStreamTextStart(in_.stream.id, textOutputIndex_));
    }

    const ResponseStreamInputs& in_;
    const bool withholdText_;
    bool textStarted_ = false;
    std::int64_t textOutputIndex_ = 0;
    std::int64_t nextOutputIndex_ = 0;
    std::int64_t sentToolCalls_ = 0;
    std::string emittedText_;
    std::vector<CursorToolCall> emittedToolCalls_;
    std::optional<CursorSDKOutput> finalOutput_;
};

}  // namespace

// pop() yields no value once the queue has ended, which ends the loop and leads to finish().
void relayResponse(const ResponseStreamInputs& in, CursorSDKEventQueue& events, FrameQueue& out) {
    ResponseRelay relay(in);
    while (auto event = events.pop()) relay.event(*event, out);
    relay.finish(out);
}

std::shared_ptr<FrameQueue> responseChunks(ResponseStreamInputs inputs, const CursorSDKHarness& harness) {
    auto out = std::make_shared<FrameQueue>();
    // The start frames are queued before the run starts, so they precede any frame an event
    // produces.
    pushFrames(*out, OC::responseStreamStart(inputs.stream.id, inputs.stream.created, *inputs.stream.prepared));
    auto events = startRun(harness, inputs.stream);
    // The agent's error ends the stream at once; only the session key stays stored.
    relayAsPushed<ResponseRelay>(*events, out, std::move(inputs));
    return out;
}

}  // namespace relayden::StreamProducers
