/*
 * Tests relayResponse, which turns a queue of agent stream events into server-sent frames for one
 * Responses stream. Each test feeds scripted events through produce and checks the frames that
 * come out: their event names, output indexes and payloads. produce fills the event queue and then
 * closes or fails it, so relayResponse reads a finished stream on the test's own thread; it then
 * drains and parses the frame queue. withIndexes reduces each frame to "name@index" so a whole
 * sequence can be compared at once. The cases cover text deltas, withheld text, tool-call indexes,
 * the final response object, the session store and agent failure.
 */
#include <gtest/gtest.h>

#include "model/RelaydenError.h"
#include "openai/ResponsesInputItems.h"
#include "server/ResponsesStreamProducer.h"
#include "support/JSONWriter.h"
#include "testlib/ResponsesTestSupport.h"

using namespace relayden;
using namespace relayden::StreamProducers;
using namespace relayden::testing::responses;

namespace {

// Fixed response id; every store lookup in these tests keys on it.
const std::string kID = "resp_0123456789ABCDEF0123456789ABCDEF";
// A prompt holding this line, as withholding builds it, is the case the tests expect to have its
// text held back and sent in one piece.
const std::string kMarker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";

CursorSDKStreamEvent text(const char* s) { return CursorSDKStreamEvent::text(s); }
CursorSDKStreamEvent call(CursorToolCall c) { return CursorSDKStreamEvent::toolCall(std::move(c)); }
// The final event. Its text and calls are what the tests treat as the whole answer. The last two
// strings come back as the agent and run ids: TextAsItComes reads cursor_run_id back as "run".
CursorSDKStreamEvent done(std::string text, std::vector<CursorToolCall> calls = {}) {
    return CursorSDKStreamEvent::done(CursorSDKOutput{std::move(text), std::move(calls), "agent", "run"});
}

// Outcome of one relay. The store, which holds 8, and the usage box are shared with the stream
// inputs, so the test can read what relayResponse recorded after it returns.
struct Run {
    std::vector<Frame> frames;  // after the two start frames, which relayResponse does not write
    std::shared_ptr<LocalResponseSessionStore> store = std::make_shared<LocalResponseSessionStore>(8);
    std::shared_ptr<LocalAPIUsageBox> usage = std::make_shared<LocalAPIUsageBox>();
    bool failed = false;
};

// With failAtEnd, the queue ends in an upstream error after the events. relayResponse is expected
// to let that RelaydenError out, and produce records it in failed.
Run produce(PreparedChatRequest prepared, std::vector<CursorSDKStreamEvent> events, bool failAtEnd = false) {
    Run run;
    ResponseStreamInputs in;
    in.stream.id = kID;
    in.stream.created = 9;
    in.stream.prepared = std::make_shared<const PreparedChatRequest>(std::move(prepared));
    in.stream.usage = run.usage;
    // Gives the stream a prior context of one input item normalized from the JSON string
    // "earlier". This is why the stored context in StateIsStoredBeforeCompletion holds two items.
    in.continued = *ResponseContext().extended(OpenAICompatibility::normalizedResponseInputItems(
        &static_cast<const JSONValue&>(JSONValue("earlier"))));
    in.store = run.store;
    CursorSDKEventQueue queue;
    for (auto& e : events) queue.push(std::move(e));
    if (failAtEnd)
        queue.fail(std::make_exception_ptr(RelaydenError::upstream("agent failed")));
    else
        queue.close();
    FrameQueue out;
    try {
        relayResponse(in, queue, out);
    } catch (const RelaydenError&) {
        run.failed = true;
    }
    // Closing first lets the pop loop end once the written frames are drained, instead of waiting
    // for more.
    out.close();
    std::string body;
    while (auto frame = out.pop()) body += *frame;
    run.frames = readFrames(body);
    return run;
}

// For example, "response.output_text.delta" carrying output_index 0 becomes "output_text.delta@0",
// while "response.completed", which has no index, stays "completed". The first nine characters are
// cut whatever the name.
std::vector<std::string> withIndexes(const std::vector<Frame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        auto index = f.data.getDouble("output_index");
        out.push_back(f.event.substr(std::string_view("response.").size()) +
                      (index ? "@" + std::to_string(static_cast<int>(*index)) : ""));
    }
    return out;
}

using Names = std::vector<std::string>;

// Offers the bash tool and places the marker after the user's input in the prompt.
PreparedChatRequest withholding() {
    auto p = preparedWith({bashTool()});
    p.prompt = "INPUT:\nlist the files\n\n" + kMarker + "\n...";
    return p;
}

TEST(ResponsesStreamProducer, TextAsItComes) {
    // An empty chunk yields no delta, so three text events give two deltas, "He" and "llo".
    auto run = produce(preparedWith({}), {text("He"), text(""), text("llo"), done("Hello")});
    EXPECT_EQ(withIndexes(run.frames),
              (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0", "output_text.delta@0",
                     "output_text.done@0", "content_part.done@0", "output_item.done@0", "completed"}));
    EXPECT_EQ(*run.frames[3].data.getString("delta"), "llo");
    EXPECT_EQ(*run.frames[4].data.getString("text"), "Hello");
    auto completed = *run.frames.back().data.get("response");
    EXPECT_EQ(*completed.getString("status"), "completed");
    EXPECT_EQ(*completed.getString("cursor_run_id"), "run");
    // Usage is written into the box shared through the inputs once the run completes.
    auto usage = run.usage->value();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->inputTokens, 10);
    EXPECT_EQ(usage->outputTokens, 2);
}

TEST(ResponsesStreamProducer, OwedTextFollowsWhatWasSent) {
    // Final text that extends what was sent owes only the rest: "Hel" is sent, then done("Hello")
    // adds the delta "lo".
    auto more = produce(preparedWith({}), {text("Hel"), done("Hello")});
    EXPECT_EQ(*more.frames[3].data.getString("delta"), "lo");
    // Final text that does not start with the sent text gets no further delta; output_text.done
    // carries the final text, "Goodbye", instead.
    auto diverged = produce(preparedWith({}), {text("Hello"), done("Goodbye")});
    EXPECT_EQ(withIndexes(diverged.frames),
              (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0", "output_text.done@0",
                     "content_part.done@0", "output_item.done@0", "completed"}));
    EXPECT_EQ(*diverged.frames[3].data.getString("text"), "Goodbye");
}

TEST(ResponsesStreamProducer, WithheldTextComesWhole) {
    // Under withholding, "Hello" and " world" arrive as the single delta "Hello world" at frame 2.
    auto run = produce(withholding(), {text("Hello"), text(" world"), done("Hello world")});
    EXPECT_EQ(withIndexes(run.frames),
              (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0", "output_text.done@0",
                     "content_part.done@0", "output_item.done@0", "completed"}));
    EXPECT_EQ(*run.frames[2].data.getString("delta"), "Hello world");
}

TEST(ResponsesStreamProducer, CallsTakeTheirOwnIndexes) {
    // The withheld text before the calls is never announced. done("") leaves no message, so the
    // two calls take indexes 0 and 1.
    auto both = produce(withholding(), {text("Let me look"), call(shellCall("ls")), call(shellCall("pwd")), done("")});
    EXPECT_EQ(withIndexes(both.frames),
              (Names{"output_item.added@0", "function_call_arguments.delta@0", "function_call_arguments.done@0",
                     "output_item.done@0", "output_item.added@1", "function_call_arguments.delta@1",
                     "function_call_arguments.done@1", "output_item.done@1", "completed"}));

    // A call that maps to no tool emits nothing but still uses index 0. The mapped call therefore
    // appears at 1, and its call id ends in _1.
    auto gap = produce(withholding(), {call(unmappableCall()), call(shellCall("ls")), done("")});
    EXPECT_EQ(withIndexes(gap.frames),
              (Names{"output_item.added@1", "function_call_arguments.delta@1", "function_call_arguments.done@1",
                     "output_item.done@1", "completed"}));
    EXPECT_EQ(*gap.frames[3].data.get("item")->getString("call_id"), "call_EF0123456789ABCDEF_shell_1");

}

// A message announced before a call is closed too, though "response.completed"
// carries the call alone, as the whole answer does: clients reject a stream
// that completes with an item still open.
TEST(ResponsesStreamProducer, AnnouncedMessageIsClosedBeforeACall) {
    // Without withholding, the message opened at 0 stays open while call 1 streams in full. The
    // message's closing frames follow, and frame 7 holds its text.
    auto run = produce(preparedWith({bashTool()}), {text("Sure."), call(shellCall("ls")), done("Sure.")});
    EXPECT_EQ(withIndexes(run.frames),
              (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0", "output_item.added@1",
                     "function_call_arguments.delta@1", "function_call_arguments.done@1", "output_item.done@1",
                     "output_text.done@0", "content_part.done@0", "output_item.done@0", "completed"}));
    EXPECT_EQ(*run.frames[7].data.getString("text"), "Sure.");
    auto output = *run.frames.back().data.get("response")->getArray("output");
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(*output[0].getString("type"), "function_call");
}

TEST(ResponsesStreamProducer, CallsOnlyTheFinalOutputCarried) {
    // Only "ls" streamed, but done lists two calls. The second is emitted at index 1 after done,
    // and its item at frame 7 equals the second completed output.
    auto run = produce(withholding(), {call(shellCall("ls")), done("", {shellCall("ls"), shellCall("pwd")})});
    EXPECT_EQ(withIndexes(run.frames),
              (Names{"output_item.added@0", "function_call_arguments.delta@0", "function_call_arguments.done@0",
                     "output_item.done@0", "output_item.added@1", "function_call_arguments.delta@1",
                     "function_call_arguments.done@1", "output_item.done@1", "completed"}));
    auto output = *run.frames.back().data.get("response")->getArray("output");
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[1], *run.frames[7].data.get("item"));
}

// Every call mapping nowhere: "response.completed" carries the message, so the
// stream announces and closes it as well, with the text.
TEST(ResponsesStreamProducer, CallsThatAllMapNowhereStillCloseTheMessage) {
    // The only call maps nowhere and takes index 0, so the withheld message is announced at 1. Its
    // closed item at frame 5 equals the single completed output.
    auto withheld = produce(withholding(), {text("Here it is"), call(unmappableCall()), done("Here it is")});
    EXPECT_EQ(withIndexes(withheld.frames),
              (Names{"output_item.added@1", "content_part.added@1", "output_text.delta@1", "output_text.done@1",
                     "content_part.done@1", "output_item.done@1", "completed"}));
    auto completedOutput = *withheld.frames.back().data.get("response")->getArray("output");
    ASSERT_EQ(completedOutput.size(), 1u);
    EXPECT_EQ(*withheld.frames[5].data.get("item"), completedOutput[0]);

    // Text already streamed at 0 receives the owed " it is" as a second delta.
    auto sent = produce(preparedWith({bashTool()}), {text("Here"), call(unmappableCall()), done("Here it is")});
    EXPECT_EQ(withIndexes(sent.frames),
              (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0", "output_text.delta@0",
                     "output_text.done@0", "content_part.done@0", "output_item.done@0", "completed"}));
    EXPECT_EQ(*sent.frames[3].data.getString("delta"), " it is");

    // Here the unmappable call arrives only with done, and the message is still opened at 0.
    auto late = produce(withholding(), {done("only text", {unmappableCall()})});
    EXPECT_EQ(withIndexes(late.frames).back(), "completed");
    EXPECT_EQ(withIndexes(late.frames)[0], "output_item.added@0");
    EXPECT_EQ(*late.frames[5].data.get("item"), (*late.frames.back().data.get("response")->getArray("output"))[0]);
}

TEST(ResponsesStreamProducer, EmptyOutputStillHasAMessage) {
    // Even empty text gets the message's added and done frames, with no delta between them.
    auto run = produce(preparedWith({}), {done("")});
    EXPECT_EQ(withIndexes(run.frames), (Names{"output_item.added@0", "content_part.added@0", "output_text.done@0",
                                              "content_part.done@0", "output_item.done@0", "completed"}));
    // No events before the close still gives the same six frames. With no done output, the agent
    // id is empty.
    auto none = produce(preparedWith({}), {});
    EXPECT_EQ(none.frames.size(), 6u);
    EXPECT_EQ(*none.frames.back().data.get("response")->getString("cursor_agent_id"), "");
}

TEST(ResponsesStreamProducer, StateIsStoredBeforeCompletion) {
    auto run = produce(preparedWith({bashTool()}), {call(shellCall("ls")), done("")});
    auto& store = *run.store;
    auto stored = store.responseData(kID);
    ASSERT_TRUE(stored);
    // The stored response equals the completed response written pretty and sorted.
    EXPECT_EQ(*stored, *JSONWriter::write(*run.frames.back().data.get("response"), JSONStyle::prettySorted()));
    auto items = JSONReader::parse(*store.responseInputItemsData(kID));
    EXPECT_EQ(items.getArray("data")->size(), 0u);  // the prepared request carried no input items
    auto context = store.responseContextInputItems(kID)->items();
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(*context[1].getString("type"), "function_call");
    // Tool-call memory is keyed by call id and records the tool name bash.
    auto memory = store.toolCallMemory(kID);
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory.begin()->first, "call_EF0123456789ABCDEF_shell_0");
    EXPECT_EQ(memory.begin()->second.name, "bash");

    // With storeResponse off, neither the response nor its input items are kept and no call memory
    // is written. The context is stored all the same.
    auto prepared = preparedWith({});
    prepared.storeResponse = false;
    auto unstored = produce(prepared, {done("hi")});
    EXPECT_FALSE(unstored.store->responseData(kID));
    EXPECT_FALSE(unstored.store->responseInputItemsData(kID));
    EXPECT_TRUE(unstored.store->responseContextInputItems(kID));
    EXPECT_TRUE(unstored.store->toolCallMemory(kID).empty());
}

TEST(ResponsesStreamProducer, AgentErrorStoresNothing) {
    // The failure comes after "Hel", so the frames stop at its delta with no completion. Nothing
    // is stored and no usage is recorded.
    auto run = produce(preparedWith({}), {text("Hel")}, true);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(withIndexes(run.frames), (Names{"output_item.added@0", "content_part.added@0", "output_text.delta@0"}));
    EXPECT_FALSE(run.store->knowsResponse(kID));
    EXPECT_FALSE(run.usage->value());
}

}  // namespace
