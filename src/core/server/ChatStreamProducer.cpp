#include "server/ChatStreamProducer.h"

#include <thread>
#include <vector>

#include "openai/ChatCompletionChunks.h"
#include "openai/ChatCompletionObjects.h"
#include "server/StreamOutputRules.h"
#include "support/DetachedThreads.h"

namespace relayden::StreamProducers {

namespace OC = OpenAICompatibility;

namespace {

void pushFrame(FrameQueue& out, std::string frame) {
    // An empty frame is no frame; a closed queue means the client left.
    if (!frame.empty()) out.push(std::move(frame));
}

void relayCompletion(const StreamInputs& in, CursorSDKEventQueue& events, FrameQueue& out) {
    const auto& model = in.prepared.model;
    std::string emittedText;
    std::optional<CursorSDKOutput> finalOutput;
    while (auto event = events.pop()) {
        if (auto t = event->textValue()) {
            emittedText += *t;
            pushFrame(out, OC::completionStreamText(in.id, in.created, model, *t));
        } else if (auto d = event->doneValue()) {
            finalOutput = *d;
        }
    }
    const auto output = resolvedOutput(finalOutput, emittedText, {});
    if (in.usage)
        in.usage->store(LocalAPI::usageFromObject(OC::completionResponse(in.id, in.created, in.prepared, output)));
    pushFrame(out, OC::completionStreamText(in.id, in.created, model, owedFinalText(output.text, emittedText, false)));
    pushFrame(out, OC::completionStreamFinish(in.id, in.created, model));
    pushFrame(out, std::string(OC::streamDoneFrame));
}

void relayChatCompletion(const StreamInputs& in, bool withholdText, CursorSDKEventQueue& events, FrameQueue& out) {
    const auto& model = in.prepared.model;
    std::string emittedText;
    std::vector<CursorToolCall> emittedToolCalls;
    std::optional<CursorSDKOutput> finalOutput;
    std::int64_t sentToolCalls = 0;
    while (auto event = events.pop()) {
        if (auto t = event->textValue()) {
            emittedText += *t;
            if (!withholdText) pushFrame(out, OC::chatCompletionStreamText(in.id, in.created, model, *t));
        } else if (auto c = event->toolCallValue()) {
            const auto index = static_cast<std::int64_t>(emittedToolCalls.size());
            emittedToolCalls.push_back(*c);
            auto frame = OC::chatCompletionStreamToolCall(in.id, in.created, in.prepared, *c, index);
            if (!frame.empty()) ++sentToolCalls;
            pushFrame(out, std::move(frame));
        } else if (auto d = event->doneValue()) {
            finalOutput = *d;
        }
    }
    const auto output = resolvedOutput(finalOutput, emittedText, emittedToolCalls);
    if (in.usage)
        in.usage->store(LocalAPI::usageFromObject(OC::chatCompletionResponse(in.id, in.created, in.prepared, output)));

    // Calls only the final output carried, mapped before the text decision so
    // that text and finish reason follow the calls actually sent, as in the
    // whole answer: a run whose calls all map nowhere ends as a text answer.
    std::vector<std::string> lateCalls;
    for (auto p = emittedToolCalls.size(); p < output.toolCalls.size(); ++p) {
        auto frame = OC::chatCompletionStreamToolCall(in.id, in.created, in.prepared, output.toolCalls[p],
                                                      static_cast<std::int64_t>(p));
        if (!frame.empty()) ++sentToolCalls;
        lateCalls.push_back(std::move(frame));
    }
    if (sentToolCalls == 0)
        pushFrame(out, OC::chatCompletionStreamText(in.id, in.created, model,
                                                    owedFinalText(output.text, emittedText, withholdText)));
    for (auto& frame : lateCalls) pushFrame(out, std::move(frame));
    pushFrame(out, OC::chatCompletionStreamFinish(in.id, in.created, model, sentToolCalls));
    if (in.prepared.streamIncludeUsage)
        pushFrame(out, OC::chatCompletionStreamUsage(in.id, in.created, in.prepared, output));
    pushFrame(out, std::string(OC::streamDoneFrame));
}

template <typename Relay>
void runDetached(std::shared_ptr<CursorSDKEventQueue> events, std::shared_ptr<FrameQueue> out, Relay relay) {
    DetachedThreads::shared().start([events = std::move(events), out = std::move(out), relay = std::move(relay)] {
        try {
            relay(*events, *out);
            out->close();
        } catch (...) {
            // The agent's error ends the stream at once: no final text, no finish, no usage.
            out->fail(std::current_exception());
        }
    });
}

}  // namespace

std::shared_ptr<CursorSDKEventQueue> startRun(const CursorSDKHarness& harness, const StreamInputs& in) {
    try {
        if (auto events = harness.stream(in.prepared, in.settings, in.authorization)) return events;
        throw std::logic_error("The agent backend returned no event stream.");
    } catch (...) {
        auto failed = std::make_shared<CursorSDKEventQueue>();
        failed->fail(std::current_exception());
        return failed;
    }
}

std::shared_ptr<FrameQueue> completionChunks(StreamInputs inputs, const CursorSDKHarness& harness) {
    auto out = std::make_shared<FrameQueue>();
    auto events = startRun(harness, inputs);
    runDetached(std::move(events), out, [in = std::move(inputs)](CursorSDKEventQueue& e, FrameQueue& o) {
        relayCompletion(in, e, o);
    });
    return out;
}

std::shared_ptr<FrameQueue> chatCompletionChunks(StreamInputs inputs, const CursorSDKHarness& harness) {
    auto out = std::make_shared<FrameQueue>();
    out->push(OC::chatCompletionStreamStart(inputs.id, inputs.created, inputs.prepared.model));
    const bool withhold = shouldWithholdText(inputs.prepared);
    auto events = startRun(harness, inputs);
    runDetached(std::move(events), out, [in = std::move(inputs), withhold](CursorSDKEventQueue& e, FrameQueue& o) {
        relayChatCompletion(in, withhold, e, o);
    });
    return out;
}

std::shared_ptr<FrameQueue> singleChunkStream(std::string bytes) {
    auto out = std::make_shared<FrameQueue>();
    if (!bytes.empty()) out->push(std::move(bytes));
    out->close();
    return out;
}

}  // namespace relayden::StreamProducers
