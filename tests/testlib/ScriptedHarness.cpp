/*
 * Turns a JSON script into runs of steps and replays one run per stream call on a feeder thread of
 * its own, pushing events into a fresh queue. stream picks the first run whose "when" texts all
 * occur in the prompt, records the call and starts the feeder. Delay and gate steps wait on
 * changed_ under mutex_, so openGate and the destructor can wake them. Each feeder bumps finished_
 * exactly once as it ends, which waitForFinishedRuns watches. The destructor sets stopping_ and
 * joins every feeder, so even a gate that was never opened lets its thread end.
 */
#include "testlib/ScriptedHarness.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "model/RelaydenError.h"
#include "support/JSONReader.h"
#include "support/Text.h"

namespace relayden::testing {

namespace {

std::runtime_error scriptError(const std::string& what) { return std::runtime_error("scripted harness: " + what); }

// A call that fromJSON rejects throws here, so a malformed tool call fails while the script loads,
// not during replay.
CursorToolCall toolCallFrom(const JSONValue& value) {
    auto call = CursorToolCall::fromJSON(value);
    if (!call) throw scriptError("a tool call needs a string \"name\" and an object \"arguments\"");
    return *call;
}

// Every field is optional and keeps its default when missing. Each "toolCalls" entry goes through
// toolCallFrom, so one bad call rejects the whole script.
CursorSDKOutput outputFrom(const JSONValue& value) {
    CursorSDKOutput out;
    if (auto t = value.getString("text")) out.text = *t;
    if (auto calls = value.getArray("toolCalls"))
        for (const auto& c : *calls) out.toolCalls.push_back(toolCallFrom(c));
    if (auto a = value.getString("agentID")) out.agentID = *a;
    if (auto r = value.getString("runID")) out.runID = *r;
    return out;
}

// A missing kind means "upstream" and a missing message means "scripted failure". unauthorized and
// keychainLocked drop the message. Any other kind becomes a plain runtime_error that carries the
// message.
std::exception_ptr errorFrom(const JSONValue& value) {
    std::string kind = value.getString("kind") ? *value.getString("kind") : "upstream";
    std::string message = value.getString("message") ? *value.getString("message") : "scripted failure";
    if (kind == "transport") return std::make_exception_ptr(RelaydenError::transport(message));
    if (kind == "unauthorized") return std::make_exception_ptr(RelaydenError::unauthorized());
    if (kind == "keychainLocked") return std::make_exception_ptr(RelaydenError::keychainLocked());
    if (kind == "upstream") return std::make_exception_ptr(RelaydenError::upstream(message));
    return std::make_exception_ptr(std::runtime_error(message));
}

// Keys are tried in this order and the first match wins: {"text":"a","delayMs":5} is a text event
// and its delay is ignored. "done" and "error" count only when they are objects. delayMs is
// truncated, so 20.7 waits 20 ms. "gate" counts only when it is true.
ScriptedStep stepFrom(const JSONValue& value) {
    if (auto t = value.getString("text")) return ScriptedStep::of(CursorSDKStreamEvent::text(*t));
    if (auto c = value.get("toolCall")) return ScriptedStep::of(CursorSDKStreamEvent::toolCall(toolCallFrom(*c)));
    if (auto d = value.get("done"); d && d->isObject()) return ScriptedStep::of(CursorSDKStreamEvent::done(outputFrom(*d)));
    if (auto e = value.get("error"); e && e->isObject()) return ScriptedStep::fail(errorFrom(*e));
    if (auto ms = value.getDouble("delayMs")) return ScriptedStep::pause(static_cast<int>(*ms));
    if (value.getBool("gate").value_or(false)) return ScriptedStep::gate();
    throw scriptError("unknown step " + value.dump());
}

}  // namespace

ScriptedHarness::ScriptedHarness(std::vector<ScriptedRun> runs) : runs_(std::move(runs)) {}

// "when" may be one string or an array, and non-string array entries are skipped. A run without
// "when" has an empty list and so matches every prompt. A run without "events" has no steps, and
// its queue closes at once.
std::vector<ScriptedRun> ScriptedHarness::runsFromJSON(const JSONValue& script) {
    auto runs = script.getArray("runs");
    if (!runs) throw scriptError("the script needs a \"runs\" array");
    std::vector<ScriptedRun> out;
    for (const auto& r : *runs) {
        ScriptedRun run;
        if (auto w = r.getString("when")) run.when.push_back(*w);
        if (auto ws = r.getArray("when"))
            for (const auto& w : *ws)
                if (auto s = w.stringValue()) run.when.push_back(*s);
        if (auto events = r.getArray("events"))
            for (const auto& e : *events) run.steps.push_back(stepFrom(e));
        out.push_back(std::move(run));
    }
    return out;
}

// The whole file is read in binary and parsed in one go; a parse failure propagates from
// JSONReader unchanged.
std::vector<ScriptedRun> ScriptedHarness::runsFromFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw scriptError("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return runsFromJSON(JSONReader::parse(ss.str()));
}

// stopping_ is set under the lock before notifying, so a feeder between its predicate check and
// its wait cannot miss it. Delays then end early, gates release, and the joins return.
ScriptedHarness::~ScriptedHarness() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : feeders_)
        if (t.joinable()) t.join();
}

void ScriptedHarness::validate(const RelaydenSettings& settings,
                               const std::optional<std::string>& authorization) const {
    AgentKeys::validate(settings, authorization);
}

// A key failure is not thrown to the caller: it is caught here and delivered through the queue,
// like any scripted error. chosen points into runs_, which stays valid because the destructor
// joins every feeder first.
std::shared_ptr<CursorSDKEventQueue> ScriptedHarness::stream(const PreparedChatRequest& prepared,
                                                             const RelaydenSettings& settings,
                                                             const std::optional<std::string>& authorization) const {
    auto queue = std::make_shared<CursorSDKEventQueue>();
    const ScriptedRun* chosen = nullptr;
    for (const auto& run : runs_) {
        bool all = true;
        // An empty "when" list leaves all true, so the run matches.
        for (const auto& w : run.when) all = all && text::contains(prepared.prompt, w);
        if (all) {
            chosen = &run;
            break;
        }
    }
    std::exception_ptr keyError;
    try {
        AgentKeys::validate(settings, authorization);
    } catch (...) {
        keyError = std::current_exception();
    }
    // The lock keeps calls_ and feeders_ consistent when several requests call stream at once.
    std::lock_guard lock(mutex_);
    calls_.push_back({prepared, authorization});
    // The feeder holds its own copy of the queue pointer, so the queue outlives a caller that
    // drops it.
    feeders_.emplace_back([this, queue, chosen, keyError] {
        // Every exit path runs finish: a key error, no matching run, a scripted error or a normal
        // close. So finished_ ends up counting each stream call.
        auto finish = [&] {
            {
                std::lock_guard l(mutex_);
                ++finished_;
            }
            changed_.notify_all();
        };
        if (keyError) {
            queue->fail(keyError);
            return finish();
        }
        if (!chosen) {
            queue->fail(std::make_exception_ptr(RelaydenError::upstream("No scripted run matches the prompt.")));
            return finish();
        }
        for (const auto& step : chosen->steps) {
            switch (step.kind) {
                case ScriptedStep::Kind::event: queue->push(*step.event); break;
                case ScriptedStep::Kind::error:
                    // An error step ends the run; later steps are not replayed and the queue is
                    // failed, not closed.
                    queue->fail(step.error);
                    return finish();
                case ScriptedStep::Kind::delay: {
                    std::unique_lock l(mutex_);
                    // The mutex is released while waiting. The wait ends when the delay runs out,
                    // or at once once stopping_ is set.
                    changed_.wait_for(l, std::chrono::milliseconds(step.delayMilliseconds), [&] { return stopping_; });
                    break;
                }
                case ScriptedStep::Kind::gate: {
                    std::unique_lock l(mutex_);
                    // gateOpen_ is never cleared, so once openGate has run, every later gate step
                    // passes at once.
                    changed_.wait(l, [&] { return gateOpen_ || stopping_; });
                    break;
                }
            }
        }
        // Also reached when stopping_ cut delays and gates short, so the consumer still sees the
        // stream end.
        queue->close();
        finish();
    });
    return queue;
}

void ScriptedHarness::openGate() {
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
    }
    changed_.notify_all();
}

std::vector<ScriptedCall> ScriptedHarness::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t ScriptedHarness::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

int ScriptedHarness::finishedRuns() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// finish notifies changed_ after each run; n of 0 or less returns at once.
void ScriptedHarness::waitForFinishedRuns(int n) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= n; });
}

}  // namespace relayden::testing
