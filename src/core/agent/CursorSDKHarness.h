#pragma once
// The interface through which the server runs the agent.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "model/RelaydenSettings.h"
#include "support/BlockingQueue.h"
#include "support/Cancellation.h"

namespace relayden {

struct CursorSDKStreamEvent {
    enum class Kind { text, toolCall, done };
    std::variant<std::string, CursorToolCall, CursorSDKOutput> payload;

    static CursorSDKStreamEvent text(std::string s) { return {std::move(s)}; }
    static CursorSDKStreamEvent toolCall(CursorToolCall c) { return {std::move(c)}; }
    static CursorSDKStreamEvent done(CursorSDKOutput o) { return {std::move(o)}; }

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    const std::string* textValue() const { return std::get_if<std::string>(&payload); }
    const CursorToolCall* toolCallValue() const { return std::get_if<CursorToolCall>(&payload); }
    const CursorSDKOutput* doneValue() const { return std::get_if<CursorSDKOutput>(&payload); }

    bool operator==(const CursorSDKStreamEvent&) const = default;
};

using CursorSDKEventQueue = BlockingQueue<CursorSDKStreamEvent>;

class CursorSDKHarness {
public:
    virtual ~CursorSDKHarness() = default;

    // Checks the key a run would use; throws RelaydenError. The default accepts everything.
    virtual void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) const {}

    // Returns at once; the run goes on in a producer of its own even when the
    // reader stops reading. Every failure arrives as the queue's error.
    virtual std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest& prepared,
                                                        const RelaydenSettings& settings,
                                                        const std::optional<std::string>& authorization) const = 0;
    // The same for a request the run may share instead of copying (its prompts may be tens of MB).
    // The default copies it.
    virtual std::shared_ptr<CursorSDKEventQueue> streamShared(std::shared_ptr<const PreparedChatRequest> prepared,
                                                        const RelaydenSettings& settings,
                                                        const std::optional<std::string>& authorization) const {
        return stream(*prepared, settings, authorization);
    }

    // False while the agent's backend is known to be down (for the health answer).
    virtual bool isAvailable() const { return true; }

    // Reads the stream to its end; throws the stream's error. Once `clientGone` is
    // cancelled it starts no run and stops reading (std::runtime_error); a run
    // already started goes on by itself.
    CursorSDKOutput complete(const PreparedChatRequest& prepared, const RelaydenSettings& settings,
                             const std::optional<std::string>& authorization,
                             const std::shared_ptr<Cancellation>& clientGone = nullptr) const;
    // The same, sharing the request with the run.
    CursorSDKOutput completeShared(std::shared_ptr<const PreparedChatRequest> prepared, const RelaydenSettings& settings,
                             const std::optional<std::string>& authorization,
                             const std::shared_ptr<Cancellation>& clientGone = nullptr) const;

private:
    CursorSDKOutput completeFrom(const std::function<std::shared_ptr<CursorSDKEventQueue>()>& start,
                                 const std::shared_ptr<Cancellation>& clientGone) const;
};

// The key rule shared by validation and the agent run.
namespace AgentKeys {
// The token of a bearer authorization value (split once at the first space, untrimmed).
std::optional<std::string> bearerToken(const std::optional<std::string>& authorization);
bool isLocalPlaceholderToken(std::string_view token);
// The key a run would use; throws RelaydenError::keychainLocked when only the Keychain holds one
// (keyringNotAnswering while the keyring has not answered yet).
std::string resolveKey(const RelaydenSettings& settings, const std::optional<std::string>& authorization);
// resolveKey, then RelaydenError::unauthorized when the key is blank.
void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization);
}  // namespace AgentKeys

}  // namespace relayden
