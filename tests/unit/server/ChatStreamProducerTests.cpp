/*
 * Drives the chat and legacy completion stream producers with scripted or hand-fed agent runs and
 * checks the frames they queue. Each case builds a PreparedChatRequest, calls chatCompletionChunks
 * or completionChunks, then drains the returned FrameQueue until it ends or throws a
 * RelaydenError. Expected chat frames come from compact fixture tokens, which expectedJSON expands
 * into full chunk objects; the caller handles the "done" and "error" tokens itself. Other cases
 * check that usage reaches a LocalAPIUsageBox once the run ends. They also check that a closed
 * reader or a cancelled client stops relaying, and that a frame is ready as soon as its event is
 * handed over.
 */
#include <gtest/gtest.h>

#include "model/RelaydenError.h"
#include "openai/ChatCompletionObjects.h"
#include "server/ChatStreamProducer.h"
#include "support/Cancellation.h"
#include "testlib/ChatTestSupport.h"
#include "testlib/ScriptedHarness.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::StreamProducers;
using namespace relayden::testing;
using namespace relayden::testing::chat;

namespace {

// Producers take the request as a shared pointer to const, so each case moves its prepared value
// into one.
std::shared_ptr<const PreparedChatRequest> shared(PreparedChatRequest prepared) {
    return std::make_shared<const PreparedChatRequest>(std::move(prepared));
}

// Settings with a key set; the missing-key case below passes default settings instead and gets an
// unauthorized error after the start chunk.
RelaydenSettings keyedSettings() {
    RelaydenSettings s;
    s.relaydenKey = "test-key";
    return s;
}

// Holds the fields every expected chat chunk shares; only choices differ, plus an appended usage
// object for usage frames.
JSONObject envelope(JSONArray choices) {
    return JSONObject{{"id", kID},          {"object", "chat.completion.chunk"}, {"created", kCreated},
                      {"model", kModel},    {"system_fingerprint", nullptr},     {"choices", std::move(choices)}};
}

// One choice at index 0 with null logprobs; finish is JSON null in every chunk except the
// finishing one.
JSONArray deltaChoice(JSONObject delta, JSONValue finish) {
    return JSONArray{JSONObject{{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", finish}}};
}

// Expands a fixture token into its chunk. "start" gives the assistant role delta, {"text"} a
// content delta and {"finish"} an empty delta with that reason. {"call":[index,id,path]} gives one
// tool call to a function named read, and {"usage":[p,c]} a chunk with no choices. The "done" and
// "error" tokens are handled by the caller and never reach here.
JSONValue expectedJSON(const JSONValue& token) {
    if (auto s = token.stringValue(); s && *s == "start")
        return envelope(deltaChoice(JSONObject{{"role", "assistant"}}, nullptr));
    if (auto t = token.getString("text")) return envelope(deltaChoice(JSONObject{{"content", *t}}, nullptr));
    if (auto f = token.getString("finish")) return envelope(deltaChoice(JSONObject{}, *f));
    if (auto c = token.getArray("call")) {
        // The arguments are a JSON string built by hand, so a path x.txt gives {"path":"x.txt"}.
        JSONObject call{{"index", (*c)[0]},
                        {"id", (*c)[1]},
                        {"type", "function"},
                        {"function", JSONObject{{"name", "read"},
                                                {"arguments", "{\"path\":\"" + *(*c)[2].stringValue() + "\"}"}}}};
        return envelope(deltaChoice(JSONObject{{"tool_calls", JSONArray{call}}}, nullptr));
    }
    if (auto u = token.getArray("usage")) {
        auto o = envelope(JSONArray{});
        // The total is the sum: a token {"usage":[10,4]} gives prompt 10, completion 4 and total
        // 14.
        auto p = *(*u)[0].doubleValue(), c = *(*u)[1].doubleValue();
        o.append("usage", JSONObject{{"prompt_tokens", p}, {"completion_tokens", c}, {"total_tokens", p + c}});
        return o;
    }
    // An unknown token fails the case and returns null, which then also mismatches the frame.
    ADD_FAILURE() << "unknown frame token " << token.dump();
    return nullptr;
}

// Holds the frames read before the queue ended, and the code of the RelaydenError that ended it,
// if one did.
struct Drained {
    std::vector<std::string> frames;
    std::optional<std::string> errorCode;
};

// Pops until pop returns no value. A RelaydenError thrown by pop stops the loop and keeps its
// code, and the frames already read stay in order. Other exception types pass through to the
// caller.
Drained drain(FrameQueue& queue) {
    Drained d;
    try {
        while (auto frame = queue.pop()) d.frames.push_back(*frame);
    } catch (const RelaydenError& e) {
        d.errorCode = e.code();
    }
    return d;
}

// Fixture flags default to off and promptCharacters to 0; the number is read as a double and cast
// to int64.
PreparedChatRequest preparedFor(const JSONValue& c) {
    auto p = prepared(c.getBool("tools").value_or(false),
                      static_cast<std::int64_t>(c.getDouble("promptCharacters").value_or(0)),
                      c.getBool("includeUsage").value_or(false));
    // The prompt is replaced before the marker is appended, so a case with both gets its own
    // prompt followed by the marker text.
    if (auto prompt = c.getString("prompt")) p.prompt = *prompt;
    if (c.getBool("marker").value_or(false))
        p.prompt += "\n\nLOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:\nread the file";
    return p;
}

TEST(ChatStreamProducer, ScriptedSequencesGiveTheExactFrames) {
    auto fixture = readJSONFixture("chat/stream-cases.json");
    // Each case names its events and expected frame tokens, and may add prompt flags and a usage
    // expectation.
    for (const auto& c : *fixture.getArray("cases")) {
        SCOPED_TRACE(*c.getString("name"));
        // Wraps the case's events as the single run of the JSON form that runsFromJSON reads.
        ScriptedHarness harness(ScriptedHarness::runsFromJSON(JSONObject{{"runs", JSONArray{JSONObject{{"events", *c.get("events")}}}}}));
        auto box = std::make_shared<LocalAPIUsageBox>();
        auto out = chatCompletionChunks({kID, kCreated, shared(preparedFor(c)), keyedSettings(), "Bearer nimbus-quart", box}, harness);
        auto drained = drain(*out);

        const auto& tokens = *c.getArray("frames");
        std::size_t expectedFrames = tokens.size();
        // A trailing {"error":code} token is not a frame: it lowers the expected count by one and
        // names the code drain must report.
        if (auto last = tokens.back().getString("error")) {
            --expectedFrames;
            EXPECT_EQ(drained.errorCode, *last);
        } else {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when the code is set.
            EXPECT_FALSE(drained.errorCode) << *drained.errorCode;
        }
        ASSERT_EQ(drained.frames.size(), expectedFrames);
        for (std::size_t i = 0; i < expectedFrames; ++i) {
            // The stream terminator is compared as raw text, and every other frame as parsed JSON.
            if (tokens[i].stringValue() && *tokens[i].stringValue() == "done")
                EXPECT_EQ(drained.frames[i], "data: [DONE]\n\n");
            else
                EXPECT_EQ(frameJSON(drained.frames[i]), expectedJSON(tokens[i])) << drained.frames[i];
        }
        // Usage is checked only after the harness run has finished.
        harness.waitForFinishedRuns(1);
        // A null "box" means no usage may be recorded, and an array [input, output] gives exact
        // counts. With no key at all, usage only has to exist when the stream ended without error.
        if (auto b = c.get("box")) {
            if (b->isNull()) {
                EXPECT_FALSE(box->value());
            } else {
                ASSERT_TRUE(box->value());
                EXPECT_EQ(box->value()->inputTokens, *(*b->arrayValue())[0].doubleValue());
                EXPECT_EQ(box->value()->outputTokens, *(*b->arrayValue())[1].doubleValue());
            }
        } else if (!drained.errorCode) {
            EXPECT_TRUE(box->value());
        }
    }
}

// The streamed answer, reassembled as a client does, says what the whole answer says.
TEST(ChatStreamProducer, StreamedAndWholeAnswersAgree) {
    struct Case {
        std::string name;
        bool marker;
        std::vector<CursorSDKStreamEvent> events;
    };
    // In allUnmapped neither call maps; in someMapped only the read call can.
    CursorSDKOutput allUnmapped{"Sorry, no tool fits.", {unmappableCall(), unmappableCall()}, "a", "r"};
    CursorSDKOutput someMapped{"Reading.", {unmappableCall(), readCall("x.txt")}, "a", "r"};
    std::vector<Case> cases = {
        {"withheld, every call unmapped", true,
         {CursorSDKStreamEvent::text("Sorry, no tool fits."), CursorSDKStreamEvent::done(allUnmapped)}},
        {"streamed, every call unmapped", false,
         {CursorSDKStreamEvent::text("Sorry, "), CursorSDKStreamEvent::toolCall(unmappableCall()),
          CursorSDKStreamEvent::done(allUnmapped)}},
        {"calls only in the final output, none maps", false, {CursorSDKStreamEvent::done(allUnmapped)}},
        {"withheld, one of two calls maps", true,
         {CursorSDKStreamEvent::text("Reading."), CursorSDKStreamEvent::done(someMapped)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedStep> steps;
        for (const auto& e : c.events) steps.push_back(ScriptedStep::of(e));
        ScriptedHarness harness({ScriptedRun{{}, steps}});
        auto p = prepared(true);
        if (c.marker) p.prompt += "\nLOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";
        // These cases pass no authorization and no usage box, because they compare answers only.
        auto drained = drain(*chatCompletionChunks({kID, kCreated, shared(p), keyedSettings(), std::nullopt, nullptr}, harness));
        ASSERT_FALSE(drained.errorCode);

        std::string content;
        std::string finish;
        std::size_t calls = 0;
        // Reassembles the answer as a client would: it skips the terminator and chunks with empty
        // choices, joins content deltas, counts tool call entries and keeps the last finish
        // reason.
        for (const auto& frame : drained.frames) {
            if (frame == "data: [DONE]\n\n") continue;
            const auto json = frameJSON(frame);
            const auto& choices = *json.getArray("choices");
            if (choices.empty()) continue;
            const auto& choice = choices[0];
            if (auto t = choice.get("delta")->getString("content")) content += *t;
            if (auto tc = choice.get("delta")->getArray("tool_calls")) calls += tc->size();
            if (auto f = choice.getString("finish_reason")) finish = *f;
        }
        // The whole answer comes from the same prepared request and harness, so both paths see the
        // same run output.
        auto whole = OpenAICompatibility::chatCompletionResponse(kID, kCreated, p, harness.complete(p, keyedSettings(), std::nullopt));
        const auto& choice = (*whole.getArray("choices"))[0];
        EXPECT_EQ(finish, *choice.getString("finish_reason"));
        EXPECT_EQ(calls, choice.get("message")->getArray("tool_calls")->size());
        // Content is compared only when no call was relayed.
        if (calls == 0) {
            EXPECT_EQ(content, *choice.get("message")->getString("content"));
        }
        // A finish reason of tool_calls must come with at least one relayed call.
        EXPECT_FALSE(finish == "tool_calls" && calls == 0);
    }
}

TEST(ChatStreamProducer, LegacyCompletionFrames) {
    // Builds the expected legacy chunk for one piece of text, with no finish reason yet.
    auto textFrame = [](const std::string& t) {
        return JSONValue(JSONObject{{"id", "cmpl_1"}, {"object", "text_completion"}, {"created", kCreated}, {"model", kModel},
                                    {"choices", JSONArray{JSONObject{{"text", t}, {"index", 0}, {"logprobs", nullptr},
                                                                     {"finish_reason", nullptr}}}}});
    };
    // The closing legacy chunk has empty text and finish reason stop.
    auto finishFrame = JSONValue(JSONObject{{"id", "cmpl_1"}, {"object", "text_completion"}, {"created", kCreated}, {"model", kModel},
                                            {"choices", JSONArray{JSONObject{{"text", ""}, {"index", 0}, {"logprobs", nullptr},
                                                                             {"finish_reason", "stop"}}}}});
    struct Case {
        std::string name;
        std::vector<CursorSDKStreamEvent> events;
        std::vector<std::string> texts;
    };
    // In the second case "Hel" is streamed and the final text "Hello" still owes "lo", which is
    // sent as its own frame; tool calls never show up in legacy frames.
    std::vector<Case> cases = {
        {"a tool call changes nothing; an empty final text keeps the streamed one",
         {CursorSDKStreamEvent::text("a"), CursorSDKStreamEvent::toolCall(readCall("x")), CursorSDKStreamEvent::text("bc"),
          CursorSDKStreamEvent::done({"", {}, "", ""})},
         {"a", "bc"}},
        {"owed text is sent even when the output has tool calls",
         {CursorSDKStreamEvent::text("Hel"), CursorSDKStreamEvent::done({"Hello", {readCall("x")}, "", ""})},
         {"Hel", "lo"}},
        {"no events at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedStep> steps;
        for (const auto& e : c.events) steps.push_back(ScriptedStep::of(e));
        ScriptedHarness harness({ScriptedRun{{}, steps}});
        auto box = std::make_shared<LocalAPIUsageBox>();
        auto drained = drain(*completionChunks({"cmpl_1", kCreated, shared(prepared(false, 8)), keyedSettings(), std::nullopt, box}, harness));
        ASSERT_FALSE(drained.errorCode);
        // Every case ends with its text frames, one finish frame and the terminator, so a run with
        // no events gives exactly two frames.
        ASSERT_EQ(drained.frames.size(), c.texts.size() + 2);
        for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(frameJSON(drained.frames[i]), textFrame(c.texts[i]));
        EXPECT_EQ(frameJSON(drained.frames[c.texts.size()]), finishFrame);
        EXPECT_EQ(drained.frames.back(), "data: [DONE]\n\n");
        harness.waitForFinishedRuns(1);
        ASSERT_TRUE(box->value());
        // The 8-character prompt is recorded as 2 input tokens in every case, whatever was
        // streamed.
        EXPECT_EQ(box->value()->inputTokens, 2);
    }
}

TEST(ChatStreamProducer, LegacyCompletionErrorEndsTheQueue) {
    // One text frame is relayed before the scripted failure. The failure surfaces as the queue's
    // error with code upstream_error, and no usage is recorded.
    ScriptedHarness harness({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text("x")),
                                              ScriptedStep::fail(std::make_exception_ptr(RelaydenError::upstream("gone")))}}});
    auto box = std::make_shared<LocalAPIUsageBox>();
    auto drained = drain(*completionChunks({"cmpl_1", kCreated, shared(prepared(false)), keyedSettings(), std::nullopt, box}, harness));
    EXPECT_EQ(drained.errorCode, "upstream_error");
    EXPECT_EQ(drained.frames.size(), 1u);
    EXPECT_FALSE(box->value());
}

TEST(ChatStreamProducer, MissingKeyEndsTheStreamAfterTheStartChunk) {
    // The key check comes after the start chunk is queued, so the scripted text never becomes a
    // frame.
    ScriptedHarness harness({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text("never"))}}});
    auto drained = drain(*chatCompletionChunks({kID, kCreated, shared(prepared(false)), RelaydenSettings{}, "Bearer nimbus-quart", nullptr}, harness));
    EXPECT_EQ(drained.errorCode, "unauthorized");
    ASSERT_EQ(drained.frames.size(), 1u);
}

TEST(ChatStreamProducer, RunGoesOnAfterTheReaderLeaves) {
    // A gate holds the run after "a" while the reader closes the queue; the run is let through
    // only afterwards.
    ScriptedHarness harness({ScriptedRun{{}, {ScriptedStep::of(CursorSDKStreamEvent::text("a")), ScriptedStep::gate(),
                                              ScriptedStep::of(CursorSDKStreamEvent::done({"ab", {}, "", ""}))}}});
    auto box = std::make_shared<LocalAPIUsageBox>();
    {
        auto out = chatCompletionChunks({kID, kCreated, shared(prepared(false)), keyedSettings(), std::nullopt, box}, harness);
        EXPECT_TRUE(out->pop());  // start
        EXPECT_TRUE(out->pop());  // "a"
        out->close();             // the writer has gone
    }
    harness.openGate();
    // Waits for the harness run first; the box can still lag behind it, so the loop below polls up
    // to 2000 times at 1 ms.
    harness.waitForFinishedRuns(1);
    // The usage box is filled once the producer has read the run to its end.
    for (int i = 0; i < 2000 && !box->value(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(box->value());
}

// The frame of an event is ready for the writer when the agent's hand-over returns:
// no thread of the producer's own stands between them.
TEST(ChatStreamProducer, AnEventsFrameIsQueuedByTheTimeItsHandOverReturns) {
    // The test pushes events itself, and popReady(false) shows what is queued at that moment.
    HandFedHarness harness;
    auto out = chatCompletionChunks({kID, kCreated, shared(prepared(false)), keyedSettings(), std::nullopt, nullptr}, harness);
    EXPECT_EQ(out->popReady(false).items.size(), 1u);  // the start chunk
    for (const char* piece : {"Hel", "lo"}) {
        harness.events->push(CursorSDKStreamEvent::text(piece));
        auto ready = out->popReady(false);
        ASSERT_EQ(ready.items.size(), 1u);
        EXPECT_EQ(frameJSON(ready.items[0]), expectedJSON(JSONObject{{"text", piece}}));
    }
    harness.events->push(CursorSDKStreamEvent::done({"Hello", {}, "a", "r"}));
    // The done event alone queues nothing; the finishing frames wait until the event source
    // closes.
    EXPECT_TRUE(out->popReady(false).items.empty());
    harness.events->close();
    auto last = out->popReady(false);
    EXPECT_TRUE(last.ended);
    // Closing the events releases the last two frames together, with the terminator last, and
    // marks the queue ended.
    ASSERT_EQ(last.items.size(), 2u);
    EXPECT_EQ(last.items[1], "data: [DONE]\n\n");
}

// Once the request's client has gone, its stream relays nothing more: no call is mapped, no
// frame is made and no usage counted, while the agent's events still arrive.
TEST(ChatStreamProducer, AStreamWhoseClientHasGoneRelaysNothingMore) {
    HandFedHarness harness;
    auto clientGone = Cancellation::make();
    auto box = std::make_shared<LocalAPIUsageBox>();
    // The stream takes the bounds of the request routed on its thread.
    auto bounds = std::make_shared<OpenAICompatibility::RequestBounds>(clientGone);
    // The bounds scope is open only while chatCompletionChunks runs, so the producer must take the
    // bounds during that call.
    auto out = [&] {
        OpenAICompatibility::RequestBounds::Scope routed(bounds.get());
        return chatCompletionChunks({kID, kCreated, shared(prepared(true)), keyedSettings(), std::nullopt, box}, harness);
    }();
    EXPECT_EQ(out->popReady(false).items.size(), 1u);  // the start chunk
    harness.events->push(CursorSDKStreamEvent::toolCall(readCall("a.txt")));
    // Before cancellation the first tool call is relayed as one frame.
    EXPECT_EQ(out->popReady(false).items.size(), 1u);
    clientGone->cancel();
    harness.events->push(CursorSDKStreamEvent::toolCall(readCall("b.txt")));
    harness.events->push(CursorSDKStreamEvent::done({"", {readCall("a.txt"), readCall("b.txt"), readCall("c.txt")}, "a", "r"}));
    harness.events->close();
    // After cancel, neither the second call nor the done output with three calls yields a frame.
    auto rest = out->popReady(false);
    EXPECT_TRUE(rest.items.empty());
    EXPECT_FALSE(rest.ended);  // the writer ends it
    // No usage is counted for a stream whose client has gone.
    EXPECT_FALSE(box->value());
}

TEST(ChatStreamProducer, SingleChunkStream) {
    // A fixed frame is returned once and then the queue ends; an empty string gives a queue that
    // ends at once.
    auto one = singleChunkStream("data: x\n\n");
    EXPECT_EQ(one->pop(), "data: x\n\n");
    EXPECT_FALSE(one->pop());
    EXPECT_FALSE(singleChunkStream("")->pop());
}

}  // namespace
