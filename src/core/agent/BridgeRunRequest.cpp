#include "agent/BridgeRunRequest.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "agent/BridgeHTTP.h"
#include "agent/CursorSDKBridgeServer.h"
#include "agent/CursorSDKSessionStore.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "tools/BridgeToolSelection.h"
#include "tools/ToolCallEmission.h"

namespace relayden::BridgeRun {

bool bridgeUsesSDKBuiltin(std::string_view clientToolName) {
    static constexpr std::array<std::string_view, 38> builtins = {
        "shell",     "bash",           "run",         "runcommand", "write",       "writefile",     "read",
        "readfile",  "edit",           "editfile",    "delete",     "deletefile",  "remove",        "removefile",
        "glob",      "fileglob",       "grep",        "search",     "ls",          "list",          "listfiles",
        "readlints", "diagnostics",    "semsearch",   "semanticsearch", "todowrite", "todos",       "updatetodos",
        "task",      "subagent",       "subagenttask", "createplan", "generateimage", "imagegeneration", "imagegen",
        "recordscreen", "screenrecord", "screenrecording"};
    std::string lowered = text::lower(clientToolName);
    std::string kept;
    std::int32_t i = 0;
    auto length = static_cast<std::int32_t>(lowered.size());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(lowered.data(), i, length, c);
        if (c < 0) continue;
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) kept.append(lowered, start, i - start);
    }
    for (auto name : builtins) {
        if (kept == name) return true;
    }
    return false;
}

JSONArray bridgeToolObjects(const PreparedChatRequest& prepared) {
    return bridgeToolObjects(OpenAICompatibility::bridgeToolSpecs(prepared));
}

JSONArray bridgeToolObjects(const std::vector<OpenAIToolSpec>& tools) {
    JSONArray out;
    out.reserve(tools.size());
    for (const auto& tool : tools) {
        JSONObject object;
        object.append("name", tool.name);
        if (!bridgeUsesSDKBuiltin(tool.name)) {
            if (tool.description && !tool.description->empty()) object.append("description", *tool.description);
            if (tool.parameters) object.append("parameters", *tool.parameters);
        }
        out.push_back(std::move(object));
    }
    return out;
}

namespace {

// The incremental prompt when it differs from the prompt: the bridge reads one left out as the
// prompt, so a prompt of tens of MB is sent, and parsed on the bridge's event loop, once.
const std::string* distinctIncrementalPrompt(const PreparedChatRequest& prepared) {
    if (!prepared.incrementalPrompt || *prepared.incrementalPrompt == prepared.prompt) return nullptr;
    return &*prepared.incrementalPrompt;
}

}  // namespace

JSONValue bridgeRequestBody(const std::string& apiKey, const std::string& agentID, const std::string& runID,
                            const PreparedChatRequest& prepared) {
    std::string workingDirectory;
    if (prepared.toolContext && prepared.toolContext->workingDirectory) {
        workingDirectory = *prepared.toolContext->workingDirectory;
    }
    // Appended, not listed: an initializer list would copy the prompt and every tool's schema once more.
    JSONObject body;
    body.append("apiKey", apiKey);
    body.append("requestId", runID);
    body.append("model", prepared.cursorModelID);
    body.append("prompt", prepared.prompt);
    if (const std::string* incremental = distinctIncrementalPrompt(prepared))
        body.append("incrementalPrompt", *incremental);
    body.append("promptAlreadyPrepared", true);
    body.append("sessionKey", prepared.sessionKey ? CursorSDKSessionStore::boundedKey(*prepared.sessionKey) : agentID);
    body.append("workingDirectory", std::move(workingDirectory));
    body.append("streamEvents", true);
    body.append("tools", bridgeToolObjects(prepared));
    return body;
}

std::optional<BridgeRequestPieces> BridgeRequestPieces::make(const std::string& apiKey, const std::string& agentID,
                                                             const std::string& runID,
                                                             const PreparedChatRequest& prepared) {
    BridgeRequestPieces pieces;
    std::string fixed;
    auto member = [&](std::string_view key, std::string_view value) {
        fixed.push_back(fixed.empty() && pieces.parts_.empty() ? '{' : ',');
        JSONWriter::appendQuoted(fixed, key);
        fixed.push_back(':');
        JSONWriter::appendQuoted(fixed, value);
    };
    // A prompt: the text so far, then the prompt escaped between its quotes.
    auto prompt = [&](std::string_view key, std::string_view value) {
        fixed.push_back(',');
        JSONWriter::appendQuoted(fixed, key);
        fixed += ":\"";
        pieces.parts_.push_back({std::move(fixed), {}});
        pieces.parts_.push_back({{}, value});
        fixed = "\"";
    };
    member("apiKey", apiKey);
    member("requestId", runID);
    member("model", prepared.cursorModelID);
    prompt("prompt", prepared.prompt);
    if (const std::string* incremental = distinctIncrementalPrompt(prepared))
        prompt("incrementalPrompt", *incremental);
    fixed += ",\"promptAlreadyPrepared\":true";
    member("sessionKey", prepared.sessionKey ? CursorSDKSessionStore::boundedKey(*prepared.sessionKey) : agentID);
    std::string_view workingDirectory;
    if (prepared.toolContext && prepared.toolContext->workingDirectory)
        workingDirectory = *prepared.toolContext->workingDirectory;
    member("workingDirectory", workingDirectory);
    fixed += ",\"streamEvents\":true,\"tools\":";
    if (!JSONWriter::writeTo(fixed, JSONValue(bridgeToolObjects(prepared)), JSONStyle::compact())) return std::nullopt;
    fixed.push_back('}');
    pieces.parts_.push_back({std::move(fixed), {}});
    return pieces;
}

std::string_view BridgeRequestPieces::next() {
    // A quarter of a MiB at a time: escaping costs no more, and the slice's copy stays small.
    constexpr std::size_t kSlice = std::size_t{1} << 18;
    while (part_ < parts_.size()) {
        const Part& part = parts_[part_];
        std::string_view text = part.fixed.empty() ? part.quoted : std::string_view(part.fixed);
        if (offset_ >= text.size()) {
            ++part_;
            offset_ = 0;
            continue;
        }
        if (!part.fixed.empty()) {
            offset_ = text.size();
            return text;
        }
        auto slice = text.substr(offset_, kSlice);
        offset_ += slice.size();
        scratch_.clear();
        JSONWriter::appendQuoted(scratch_, slice);
        return std::string_view(scratch_).substr(1, scratch_.size() - 2);
    }
    return {};
}

void BridgeRequestPieces::rewind() {
    part_ = 0;
    offset_ = 0;
}

std::optional<std::string> bridgeRequestText(const std::string& apiKey, const std::string& agentID,
                                             const std::string& runID, const PreparedChatRequest& prepared) {
    auto pieces = BridgeRequestPieces::make(apiKey, agentID, runID, prepared);
    if (!pieces) return std::nullopt;
    std::string out;
    for (auto piece = pieces->next(); !piece.empty(); piece = pieces->next()) out.append(piece);
    return out;
}

std::optional<CursorToolCall> bridgeToolCall(const JSONValue* value) {
    if (!value) return std::nullopt;
    const std::string* name = value->getString("name");
    if (!name) return std::nullopt;
    const JSONObject* arguments = value->getObject("arguments");
    return CursorToolCall{*name, arguments ? *arguments : JSONObject{}};
}

std::optional<CursorSDKOutput> bridgeOutput(const JSONValue* value, const std::string& agentID,
                                            const std::string& runID) {
    if (!value || !value->isObject()) return std::nullopt;
    CursorSDKOutput output;
    const std::string* textValue = value->getString("text");
    output.text = textValue ? *textValue : "";
    const std::string* agent = value->getString("agentID");
    output.agentID = agent ? *agent : agentID;
    const std::string* run = value->getString("runID");
    output.runID = run ? *run : runID;
    if (const JSONArray* calls = value->getArray("toolCalls")) {
        // Calls past an answer's bound are never emitted: the elements past it are not read at all.
        auto read = std::span(*calls).first(std::min(calls->size(), OpenAICompatibility::toolCallsPerAnswerLimit));
        if (LooseJSON::allObjects(read)) {
            for (const auto& c : read)
                if (auto call = bridgeToolCall(&c)) output.toolCalls.push_back(std::move(*call));
        }
    }
    return output;
}

RelaydenError bridgeStreamError(const JSONObject* error) {
    if (error) {
        auto status = LooseJSON::truncatedInteger(error->find("status"));
        const JSONValue* code = error->find("code");
        if (status == 401 || (code && code->isString() && text::lower(text::trim(*code->stringValue())) == "unauthorized")) {
            return RelaydenError::unauthorized();
        }
        const JSONValue* message = error->find("message");
        if (message && message->isString() && !text::isBlank(*message->stringValue())) {
            return RelaydenError::upstream(text::trimmed(*message->stringValue()));
        }
    }
    return RelaydenError::upstream("Cursor SDK bridge stream failed.");
}

void BridgeEventStream::feed(std::string_view bytes) {
    for (;;) {
        std::size_t newline = bytes.find('\n');
        for (std::string_view rest = bytes.substr(0, newline); !rest.empty();) {
            std::size_t cr = rest.find('\r');
            std::string_view kept = rest.substr(0, cr);
            if (kept.size() > maxLine_ - buffer_.size()) {
                throw RelaydenError::transport("Cursor SDK bridge sent an event line longer than " +
                                               std::to_string(maxLine_) + " bytes.");
            }
            buffer_.append(kept);
            rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
        }
        if (newline == std::string_view::npos) return;
        bytes.remove_prefix(newline + 1);
        if (!buffer_.empty()) {
            std::string line = std::move(buffer_);
            buffer_.clear();
            handleBridgeEventLine(line);
        }
    }
}

BridgeRunResult BridgeEventStream::finish() {
    if (!buffer_.empty()) {
        std::string line = std::move(buffer_);
        buffer_.clear();
        try {
            handleBridgeEventLine(line);
        } catch (const JSONReadError&) {
            // Our bridge ends every event with a line feed: a broken last line is one it did not finish.
            throw BridgeTransferError("Cursor SDK bridge ended before its answer was complete.");
        }
    }
    CursorSDKOutput output;
    if (finalOutput_) {
        output = *finalOutput_;
    } else if (!emittedToolCalls_.empty()) {
        output = CursorSDKOutput{"", emittedToolCalls_, agentID_, runID_};
    } else {
        throw RelaydenError::transport("Cursor SDK bridge stream ended without a final output.");
    }
    return BridgeRunResult{std::move(output), emittedText_, emittedToolCalls_};
}

namespace {

// A "done" line may hold any number of calls; those bridgeOutput never reads are checked as
// JSON but not built, so a flood of them costs a scan, not a tree.
constexpr std::array<std::string_view, 2> kToolCallsPath = {"output", "toolCalls"};
constexpr JSONReadOptions kEventLineOptions{
    .arrayBound = {.path = kToolCallsPath, .maxElements = OpenAICompatibility::toolCallsPerAnswerLimit}};

}  // namespace

void BridgeEventStream::handleBridgeEventLine(std::string_view line) {
    if (line.empty()) return;
    JSONValue event = JSONReader::parse(line, kEventLineOptions);
    const std::string* type = event.getString("type");
    if (!type) throw RelaydenError::transport("Cursor SDK bridge returned an invalid stream event.");
    if (*type == "text") {
        if (const std::string* piece = event.getString("text")) {
            emittedText_ += *piece;
            onEvent_(CursorSDKStreamEvent::text(*piece));
        }
    } else if (*type == "tool_call") {
        if (emittedToolCalls_.size() >= OpenAICompatibility::toolCallsPerAnswerLimit) return;
        if (auto call = bridgeToolCall(event.get("toolCall"))) {
            emittedToolCalls_.push_back(*call);
            onEvent_(CursorSDKStreamEvent::toolCall(std::move(*call)));
        }
    } else if (*type == "done") {
        auto output = bridgeOutput(event.get("output"), agentID_, runID_);
        if (!output) throw RelaydenError::transport("Cursor SDK bridge returned an invalid final output.");
        finalOutput_ = std::move(*output);
    } else if (*type == "error") {
        throw bridgeStreamError(event.getObject("error"));
    }
}

namespace {

constexpr std::string_view keyMark = "[Cursor API key]";

// The kept start of a longer answer, without a character its cut left incomplete.
std::string_view withoutCutCharacter(std::string_view kept) {
    std::size_t start = kept.size();
    while (start > 0 && kept.size() - start < 3 && (static_cast<unsigned char>(kept[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return kept;
    auto lead = static_cast<unsigned char>(kept[start - 1]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return start - 1 + length > kept.size() ? kept.substr(0, start - 1) : kept;
}

// A service may echo the key it was given: its texts reach the client with the key replaced.
std::string withoutKey(std::string_view upstreamText, std::string_view apiKey) {
    if (apiKey.empty()) return std::string(upstreamText);
    return text::replaceAll(upstreamText, apiKey, keyMark);
}

// An error answer's text as the client sees it: the body, "status N" when it is not UTF-8,
// and a note when only its start was kept.
std::string errorAnswerText(const BridgeHTTP::StreamedPostResult& result, std::size_t kept, std::string_view apiKey) {
    std::string_view body = result.errorBodyCut ? withoutCutCharacter(result.errorBody) : result.errorBody;
    if (!text::isValidUTF8(body)) return "status " + std::to_string(result.status);
    if (!result.errorBodyCut) return withoutKey(body, apiKey);
    // The cut may have left the key's start at the end.
    for (std::size_t n = std::min(apiKey.size(), body.size()); n > 0; --n) {
        if (text::endsWith(body, apiKey.substr(0, n))) {
            body.remove_suffix(n);
            break;
        }
    }
    return withoutKey(body, apiKey) + " [the rest of the Cursor SDK bridge's answer, beyond its first " +
           std::to_string(kept) + " bytes, was left out]";
}

RelaydenError withoutKey(const RelaydenError& error, std::string_view apiKey) {
    if (apiKey.empty() || !text::contains(error.errorDescription(), apiKey)) return error;
    std::string masked = withoutKey(error.errorDescription(), apiKey);
    switch (error.errorCase()) {
        case RelaydenError::Case::upstream: return RelaydenError::upstream(std::move(masked));
        case RelaydenError::Case::transport: return RelaydenError::transport(std::move(masked));
        default: return error;
    }
}

}  // namespace

RelaydenError runStopped() {
    return RelaydenError::upstream("The agent run was stopped because Relayden is shutting down.");
}

BridgeRunResult runActualSDKBridgeRequest(CursorSDKBridgeServer& bridge, const std::string& apiKey,
                                          const std::string& agentID, const std::string& runID,
                                          const PreparedChatRequest& prepared, const CursorSDKEventCallback& onEvent,
                                          std::uint64_t generation) {
    auto leftBehind = [&] { return bridge.generation() != generation; };
    if (leftBehind()) throw runStopped();
    CursorSDKBridgeEndpoint endpoint;
    try {
        endpoint = bridge.endpoint();
    } catch (const RelaydenError&) {
        if (leftBehind()) throw runStopped();
        throw;
    }
    // Written as it is sent: the prompts are not held a second time.
    auto body = BridgeRequestPieces::make(apiKey, agentID, runID, prepared);
    // Parsed JSON never holds a non-finite number; a request that does is not ours to send.
    if (!body) throw RelaydenError::badRequest("The request cannot be encoded for the Cursor SDK bridge.");

    BridgeEventStream stream(agentID, runID, onEvent);
    BridgeHTTP::StreamedPost post;
    post.url = endpoint.url;
    post.bearerToken = endpoint.token;
    post.pieces = BridgeHTTP::StreamedBody{[&] { return body->next(); }, [&] { body->rewind(); }};
    post.idleTimeout = bridge.config().runIdleTimeout;
    // The bridge ends a run at its budget: one it took and says nothing of is not waited for much longer.
    post.firstDataTimeout = bridge.config().bridgeRunTimeout + bridge.config().firstEventGrace;
    post.stillAnswers = [&bridge, &endpoint] { return bridge.stillAnswers(endpoint); };
    post.probeInterval = bridge.config().runHealthProbeInterval;
    post.onBody = [&](std::string_view bytes) { stream.feed(bytes); };
    post.transfers = &bridge.transfers();
    post.generation = generation;
    // Whatever the bridge says of the run it took ends the run: it is never sent again.
    auto taken = [&](const RelaydenError& error) { return BridgeRunTakenError(withoutKey(error, apiKey)); };
    BridgeHTTP::StreamedPostResult result;
    try {
        result = BridgeHTTP::post(post);
    } catch (const RelaydenError& error) {
        bridge.noteRun(endpoint, true);
        throw taken(error);  // from the event stream: the bridge had answered
    } catch (...) {
        bridge.noteRun(endpoint, true);
        throw;
    }
    if ((!result.responded || result.failed) && leftBehind()) throw runStopped();
    // A bridge replaced as hung (stopped, say) is ended: what its runs met is a bridge that stopped
    // answering, whether they noticed that or its end first.
    if (result.endedEarly && bridge.wasReplacedAsHung(endpoint)) result.markUnanswered();
    bridge.noteRun(endpoint, result.responded && !result.failed);
    // The repeat of this run must not go back to a port where nothing listens.
    if (result.notConnected) bridge.noteNotListening(endpoint);
    // A bridge that went silent (a whole idle limit, or a failed health check) may be hung: the next run
    // needs a working one.
    if (result.timedOut) bridge.replaceIfUnresponsive(endpoint);

    if (result.notHTTP) throw taken(RelaydenError::transport("Cursor SDK bridge did not return an HTTP response."));
    if (!result.responded) {
        // A run the bridge took ("102 Processing") may be under way at the service: sending it again
        // could run it twice. Nor is a run sent again to a bridge that kept silent and lives on: it would
        // only wait twice. A run is repeated only when its bridge never had it, or is gone.
        if (result.accepted || (result.timedOut && bridge.isCurrent(endpoint))) {
            std::string what = "Cursor SDK bridge request failed: " + result.failure;
            if (result.unanswered) {
                what = "Cursor SDK bridge stopped answering during the run.";
            } else if (result.timedOut) {
                auto seconds = std::chrono::ceil<std::chrono::seconds>(result.silence).count();
                what = "Cursor SDK bridge took the run but sent nothing for " + std::to_string(seconds) + " s.";
            } else if (result.endedEarly) {
                what = "Cursor SDK bridge ended before it answered.";
            }
            throw taken(RelaydenError::transport(std::move(what)));
        }
        throw RelaydenError::transport("Cursor SDK bridge request failed: " + result.failure);
    }
    if (result.failed) {
        throw BridgeTransferError(result.endedEarly ? "Cursor SDK bridge ended before its answer was complete."
                                                    : result.failure);
    }
    if (result.status < 200 || result.status > 299) {
        if (result.status == 401) throw RelaydenError::unauthorized();
        throw taken(RelaydenError::upstream(errorAnswerText(result, post.maxErrorBody, apiKey)));
    }
    try {
        return stream.finish();
    } catch (const RelaydenError& error) {
        throw taken(error);
    }
}

}  // namespace relayden::BridgeRun
