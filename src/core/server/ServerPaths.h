#pragma once
// Path normalisation, the model id in a path, the service and health objects,
// and the client's session headers.

#include <optional>
#include <string>
#include <string_view>

#include "http/HTTPTypes.h"
#include "model/RelaydenSettings.h"
#include "server/LocalResponseSessionStore.h"
#include "support/JSONValue.h"

namespace relayden::LocalAPI {

// The session headers, in the order they are consulted.
inline constexpr const char* kSessionHeaders[] = {
    "x-session-affinity", "x-opencode-session-id", "x-opencode-session", "x-relayden-session",
    "x-relayden-project", "x-project-path",        "x-workspace-path",   "x-working-directory",
};

std::string normalizedAPIPath(std::string_view path);
std::optional<std::string> modelID(std::string_view path);

// Who asks for the health or the service object. A page of another origin is told what
// any page could find out, not whether a key is saved or unlocked nor the store's counts,
// which would tell it that Relayden is set up and when its user works.
enum class Audience { owner, foreignPage };

// agentAvailable false (the bridge is known to be dead) makes an otherwise ready server not ready.
JSONValue healthObject(const RelaydenSettings& settings, const LocalResponseSessionStore::Stats& responseState,
                       bool agentAvailable = true, Audience audience = Audience::owner);
JSONValue serviceObject(const RelaydenSettings& settings, const LocalResponseSessionStore::Stats& responseState,
                        Audience audience = Audience::owner);
std::optional<std::string> sessionAffinity(const HTTPRequest& request);

}  // namespace relayden::LocalAPI
