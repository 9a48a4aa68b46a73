#pragma once
// One agent run against the bridge: the run request body, the newline-
// delimited events of its answer, and the run itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "model/AgentRecords.h"
#include "model/RelaydenError.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONValue.h"

namespace relayden {

class CursorSDKBridgeServer;

struct BridgeRunResult {
    CursorSDKOutput output;
    std::string emittedText;
    std::vector<CursorToolCall> emittedToolCalls;

    bool operator==(const BridgeRunResult&) const = default;
};

// The answer's body broke off after the response had begun (the loader's own
// error, or the bridge ending mid-answer; never a RelaydenError, so never retried).
class BridgeTransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The failure of a run the bridge took: it answered, or lives on holding the run. Its status
// and code are the error's own; the transport retry never sends such a run again.
class BridgeRunTakenError : public RelaydenError {
public:
    explicit BridgeRunTakenError(const RelaydenError& error) : RelaydenError(error) {}
};

using CursorSDKEventCallback = std::function<void(const CursorSDKStreamEvent&)>;

namespace BridgeRun {

// Whether the agent has a tool of this kind built in (sent by name only).
bool bridgeUsesSDKBuiltin(std::string_view clientToolName);
// The "tools" member: the client tools the bridge tool selection picks for the run.
JSONArray bridgeToolObjects(const PreparedChatRequest& prepared);
// The tool objects of the given tools, in their order.
JSONArray bridgeToolObjects(const std::vector<OpenAIToolSpec>& tools);
// The members of a run request; "incrementalPrompt" only when it differs from "prompt".
JSONValue bridgeRequestBody(const std::string& apiKey, const std::string& agentID, const std::string& runID,
                            const PreparedChatRequest& prepared);
// The same body as compact JSON text, written without copying the prompts into a tree first.
// nullopt when a value cannot be written (a non-finite number).
std::optional<std::string> bridgeRequestText(const std::string& apiKey, const std::string& agentID,
                                             const std::string& runID, const PreparedChatRequest& prepared);

// The same text in pieces, as it is sent: the prompts are escaped a slice at a time, so that
// they are never held a second time. The request must outlive it.
class BridgeRequestPieces {
public:
    // nullopt when a value cannot be written (a non-finite number).
    static std::optional<BridgeRequestPieces> make(const std::string& apiKey, const std::string& agentID,
                                                   const std::string& runID, const PreparedChatRequest& prepared);
    // The next bytes, valid until the following call; empty once done.
    std::string_view next();
    void rewind();

private:
    struct Part {
        std::string fixed;        // written as it is
        std::string_view quoted;  // or escaped, without its quotes
    };
    std::vector<Part> parts_;
    std::size_t part_ = 0;
    std::size_t offset_ = 0;
    std::string scratch_;
};

std::optional<CursorToolCall> bridgeToolCall(const JSONValue* value);
std::optional<CursorSDKOutput> bridgeOutput(const JSONValue* value, const std::string& agentID,
                                            const std::string& runID);
RelaydenError bridgeStreamError(const JSONObject* error);

// Reads the event stream of one run: bytes in, events out through the callback.
class BridgeEventStream {
public:
    // Longer than any answer a client may send us; a line that grows past it is refused.
    static constexpr std::size_t kMaxEventLine = std::size_t{64} << 20;

    BridgeEventStream(std::string agentID, std::string runID, CursorSDKEventCallback onEvent,
                      std::size_t maxLine = kMaxEventLine)
        : agentID_(std::move(agentID)), runID_(std::move(runID)), onEvent_(std::move(onEvent)), maxLine_(maxLine) {}

    // Splits at line feeds, drops carriage returns; throws what a line's handling throws, and
    // RelaydenError::transport for a line longer than maxLine.
    void feed(std::string_view bytes);
    // Handles a last line without a line feed and gives the run's result. A last line that is
    // not JSON was cut short: BridgeTransferError.
    BridgeRunResult finish();
    // One event line; an empty line does nothing.
    void handleBridgeEventLine(std::string_view line);

private:
    std::string agentID_;
    std::string runID_;
    CursorSDKEventCallback onEvent_;
    std::size_t maxLine_;
    std::string buffer_;
    std::string emittedText_;
    std::vector<CursorToolCall> emittedToolCalls_;
    std::optional<CursorSDKOutput> finalOutput_;
};

// Posts one run to the bridge and reads its events; text and tool-call events
// reach onEvent as they arrive. Throws RelaydenError (BridgeRunTakenError once the
// bridge took the run; the bridge's texts are passed on with the key replaced),
// BridgeTransferError, or the JSON reader's error for an event line that is not
// JSON. A run of a bridge generation that shutdown() has left behind fails with
// runStopped().
BridgeRunResult runActualSDKBridgeRequest(CursorSDKBridgeServer& bridge, const std::string& apiKey,
                                          const std::string& agentID, const std::string& runID,
                                          const PreparedChatRequest& prepared, const CursorSDKEventCallback& onEvent,
                                          std::uint64_t generation);
// The error of a run cut short by a shutdown; not worth repeating.
RelaydenError runStopped();

}  // namespace BridgeRun
}  // namespace relayden
