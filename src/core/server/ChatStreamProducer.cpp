/*
 * Produces the frame queues that the streaming writer sends for streamed legacy and chat
 * completions. Each producer opens the agent's event stream through startRun and passes it to
 * relayAsPushed with one of two relays. Each relay takes events through event and writes the
 * closing frames in finish. Both relays keep the text they have streamed and the done event's
 * output, so that finish can settle the answer and record usage.
 */
#include "server/ChatStreamProducer.h"

#include <vector>

#include "openai/ChatCompletionChunks.h"
#include "openai/ChatCompletionObjects.h"
#include "server/StreamOutputRules.h"

namespace relayden::StreamProducers {

namespace OC = OpenAICompatibility;

namespace {

void pushFrame(FrameQueue& out, std::string frame) {
    // An empty frame is no frame; a closed queue means the client left.
    if (!frame.empty()) out.push(std::move(frame));
}

class CompletionRelay {
public:
    // Holds the inputs by reference, so they must outlive the relay.
    explicit CompletionRelay(const StreamInputs& in) : in_(in) {}

    void event(const CursorSDKStreamEvent& event, FrameQueue& out) {
        if (auto t = event.textValue()) {
            emittedText_ += *t;
            pushFrame(out, OC::completionStreamText(in_.id, in_.created, in_.prepared->model, *t));
        } else if (auto d = event.doneValue()) {
            finalOutput_ = *d;
        }
    }

    void finish(FrameQueue& out) {
        const auto& model = in_.prepared->model;
        // finalOutput_ stays empty when no done event came, and the text already streamed is
        // passed along with it.
        const auto output = resolvedOutput(finalOutput_, emittedText_, {});
        // Usage comes from the same whole-answer object a non-streamed request would return, and
        // it is stored before any closing frame goes out.
        if (in_.usage)
            in_.usage->store(
                LocalAPI::usageFromObject(OC::completionResponse(in_.id, in_.created, *in_.prepared, output)));
        // The flag is false because this relay never withholds text, unlike the chat relay.
        pushFrame(
            out, OC::completionStreamText(in_.id, in_.created, model, owedFinalText(output.text, emittedText_, false)));
        pushFrame(out, OC::completionStreamFinish(in_.id, in_.created, model));
        // The order is last text, then the finish frame, then the done marker.
        pushFrame(out, std::string(OC::streamDoneFrame));
    }

private:
    const StreamInputs& in_;
    std::string emittedText_;
    std::optional<CursorSDKOutput> finalOutput_;
};

class ChatCompletionRelay {
public:
    // Decided once per stream: while it holds, text events are kept in emittedText_ but are not
    // sent.
    explicit ChatCompletionRelay(const StreamInputs& in) : in_(in), withholdText_(shouldWithholdText(*in.prepared)) {}

    void event(const CursorSDKStreamEvent& event, FrameQueue& out) {
        if (auto t = event.textValue()) {
            emittedText_ += *t;
            if (!withholdText_)
                pushFrame(out, OC::chatCompletionStreamText(in_.id, in_.created, in_.prepared->model, *t));
        } else if (auto c = event.toolCallValue()) {
            // The index counts every call seen and is taken before the push, so the first call
            // gets 0 and the second gets 1, even if an earlier frame came out empty.
            const auto index = static_cast<std::int64_t>(emittedToolCalls_.size());
            emittedToolCalls_.push_back(*c);
            auto frame = OC::chatCompletionStreamToolCall(in_.id, in_.created, *in_.prepared, *c, index);
            // Only calls whose frame is not empty count as sent, and finish uses that count to
            // choose a text ending or a tool-call ending.
            if (!frame.empty()) ++sentToolCalls_;
            pushFrame(out, std::move(frame));
        } else if (auto d = event.doneValue()) {
            finalOutput_ = *d;
        }
    }

    void finish(FrameQueue& out) {
        const auto& model = in_.prepared->model;
        const auto output = resolvedOutput(finalOutput_, emittedText_, emittedToolCalls_);
        if (in_.usage)
            in_.usage->store(
                LocalAPI::usageFromObject(OC::chatCompletionResponse(in_.id, in_.created, *in_.prepared, output)));

        // Calls only the final output carried, mapped before the text decision so
        // that text and finish reason follow the calls actually sent, as in the
        // whole answer: a run whose calls all map nowhere ends as a text answer.
        std::vector<std::string> lateCalls;
        // Late calls take indexes after the streamed ones: with 2 calls streamed and 3 in the
        // final output, one late call goes out with index 2.
        for (auto p = emittedToolCalls_.size(); p < output.toolCalls.size(); ++p) {
            auto frame = OC::chatCompletionStreamToolCall(in_.id, in_.created, *in_.prepared, output.toolCalls[p],
                                                          static_cast<std::int64_t>(p));
            if (!frame.empty()) ++sentToolCalls_;
            lateCalls.push_back(std::move(frame));
        }
        // The text frame goes out only when no call frame was sent, whether streamed or late.
        if (sentToolCalls_ == 0)
            pushFrame(out, OC::chatCompletionStreamText(in_.id, in_.created, model,
                                                        owedFinalText(output.text, emittedText_, withholdText_)));
        // The late call frames go out after that text frame.
        for (auto& frame : lateCalls) pushFrame(out, std::move(frame));
        pushFrame(out, OC::chatCompletionStreamFinish(in_.id, in_.created, model, sentToolCalls_));
        // The usage frame is sent only when the request asked for it.
        if (in_.prepared->streamIncludeUsage)
            pushFrame(out, OC::chatCompletionStreamUsage(in_.id, in_.created, *in_.prepared, output));
        pushFrame(out, std::string(OC::streamDoneFrame));
    }

private:
    const StreamInputs& in_;
    const bool withholdText_;
    std::string emittedText_;
    std::vector<CursorToolCall> emittedToolCalls_;
    std::optional<CursorSDKOutput> finalOutput_;
    std::int64_t sentToolCalls_ = 0;
};

}  // namespace

// Any failure to start, including a null stream, becomes an already-failed queue, so callers
// always get a queue to relay.
std::shared_ptr<CursorSDKEventQueue> startRun(const CursorSDKHarness& harness, const StreamInputs& in) {
    try {
        if (auto events = harness.streamShared(in.prepared, in.settings, in.authorization)) return events;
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
    relayAsPushed<CompletionRelay>(*events, out, std::move(inputs));
    return out;
}

std::shared_ptr<FrameQueue> chatCompletionChunks(StreamInputs inputs, const CursorSDKHarness& harness) {
    auto out = std::make_shared<FrameQueue>();
    // The start frame is queued before the run starts, so it always leads the stream.
    out->push(OC::chatCompletionStreamStart(inputs.id, inputs.created, inputs.prepared->model));
    auto events = startRun(harness, inputs);
    relayAsPushed<ChatCompletionRelay>(*events, out, std::move(inputs));
    return out;
}

std::shared_ptr<FrameQueue> singleChunkStream(std::string bytes) {
    auto out = std::make_shared<FrameQueue>();
    if (!bytes.empty()) out->push(std::move(bytes));
    // Closed at once, so the writer sends the one chunk, if there is one, and then ends.
    out->close();
    return out;
}

}  // namespace relayden::StreamProducers
