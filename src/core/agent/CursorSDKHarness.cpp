/*
 * Turns a bridge event stream into one finished output for a chat request, and works out which
 * agent key a request uses. complete and completeShared each hand completeFrom a starter for their
 * stream. completeFrom drains the queue, joining text pieces and collecting tool calls, and
 * prefers the done event's values where it carries them. The AgentKeys functions read a bearer
 * token from the authorization header, set placeholder tokens aside, and fall back to the
 * settings' key.
 */
#include "agent/CursorSDKHarness.h"

#include <stdexcept>

#include "model/RelaydenError.h"
#include "support/Text.h"

namespace relayden {

CursorSDKOutput CursorSDKHarness::complete(const PreparedChatRequest& prepared, const RelaydenSettings& settings,
                                           const std::optional<std::string>& authorization,
                                           const std::shared_ptr<Cancellation>& clientGone) const {
    return completeFrom([&] { return stream(prepared, settings, authorization); }, clientGone);
}

CursorSDKOutput CursorSDKHarness::completeShared(std::shared_ptr<const PreparedChatRequest> prepared,
                                           const RelaydenSettings& settings,
                                           const std::optional<std::string>& authorization,
                                           const std::shared_ptr<Cancellation>& clientGone) const {
    return completeFrom([&] { return streamShared(std::move(prepared), settings, authorization); }, clientGone);
}

CursorSDKOutput CursorSDKHarness::completeFrom(const std::function<std::shared_ptr<CursorSDKEventQueue>()>& start,
                                               const std::shared_ptr<Cancellation>& clientGone) const {
    auto departed = [] { return std::runtime_error("The client closed the connection."); };
    // A client that is already gone ends the request before any stream is started.
    if (clientGone && clientGone->cancelled()) throw departed();
    auto queue = start();
    Cancellation::Registration stop;
    if (clientGone && queue)
        stop = clientGone->onCancel([queue, departed] { queue->fail(std::make_exception_ptr(departed())); });
    std::string text;
    std::vector<CursorToolCall> calls;
    std::optional<CursorSDKOutput> final;
    while (auto event = queue->pop()) {
        if (auto t = event->textValue()) text += *t;
        else if (auto c = event->toolCallValue()) calls.push_back(*c);
        else if (auto d = event->doneValue()) final = *d;
    }
    // With no done event, the output is only the gathered pieces, with empty strings for its last
    // two fields.
    if (!final) return CursorSDKOutput{std::move(text), std::move(calls), "", ""};
    CursorSDKOutput out = std::move(*final);
    // The done event's own text and calls win; the streamed pieces fill only what it left empty,
    // e.g. a done event with empty text and two calls keeps its calls and takes the joined text.
    if (out.text.empty()) out.text = std::move(text);
    if (out.toolCalls.empty() && !calls.empty()) out.toolCalls = std::move(calls);
    return out;
}

namespace AgentKeys {

std::optional<std::string> bearerToken(const std::optional<std::string>& authorization) {
    if (!authorization) return std::nullopt;
    // Splits once on the first space, so "Bearer abc def" gives "Bearer" and "abc def"; the scheme
    // is matched in any case.
    auto pieces = text::split(*authorization, ' ', 1, true);
    if (pieces.size() != 2) return std::nullopt;
    if (text::lower(pieces[0]) != "bearer") return std::nullopt;
    return std::string(pieces[1]);
}

bool isLocalPlaceholderToken(std::string_view token) {
    auto t = text::trim(token);
    return t.empty() || t == placeholderClientKey || t == "CGOWOHSJ_FWB" || t == "{duy:GDKPBCIZ_XWR}";
}

std::string resolveKey(const RelaydenSettings& settings, const std::optional<std::string>& authorization) {
    auto token = bearerToken(authorization);
    // A usable bearer token comes first, then the inline key; a keychain key that could not be
    // read throws instead of falling through to the empty string.
    if (token && !isLocalPlaceholderToken(*token)) return *token;
    if (settings.hasInlineRelaydenKey()) return settings.relaydenKey;
    if (settings.keychainRelaydenKeyAvailable) {
        throw settings.keyringNotAnswering ? RelaydenError::keyringNotAnswering() : RelaydenError::keychainLocked();
    }
    return "";
}

void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) {
    if (text::isBlank(resolveKey(settings, authorization))) throw RelaydenError::unauthorized();
}

}  // namespace AgentKeys
}  // namespace relayden
