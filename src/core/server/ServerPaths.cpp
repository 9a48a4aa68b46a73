/*
 * Helpers for the local API's paths and status answers. They rewrite short paths into their /v1
 * form, pull a model id out of a /v1/models/ path, and build the health and service JSON objects,
 * leaving out the owner-only fields for a page of another origin. They also take a session key
 * from the first non-blank header in kSessionHeaders.
 */
#include "server/ServerPaths.h"

#include "model/ComposerModels.h"
#include "support/Text.h"

namespace relayden::LocalAPI {

// Trims the path, then strips trailing slashes while keeping a lone "/". For example, "
// /responses/abc/ " becomes "/v1/responses/abc", "///" becomes "/", and a path already under /v1
// is returned as it is.
std::string normalizedAPIPath(std::string_view raw) {
    std::string path(text::trim(raw));
    while (path.size() >= 2 && path.back() == '/') path.pop_back();
    if (path == "/models" || text::startsWith(path, "/models/")) return "/v1" + path;
    if (path == "/completions") return "/v1/completions";
    if (path == "/chat/completions") return "/v1/chat/completions";
    if (path == "/responses" || text::startsWith(path, "/responses/")) return "/v1" + path;
    return path;
}

// The text after the prefix is trimmed, and an empty remainder is no match. For example,
// "/v1/models/a%2Fb" gives "a/b". When percent-decoding fails, the raw text is used as the id.
std::optional<std::string> modelID(std::string_view path) {
    constexpr std::string_view prefix = "/v1/models/";
    if (!text::startsWith(path, prefix)) return std::nullopt;
    auto rest = text::trim(path.substr(prefix.size()));
    if (rest.empty()) return std::nullopt;
    if (auto decoded = text::percentDecode(rest)) return decoded;
    return std::string(rest);
}

namespace {
// The ids follow the catalogue's order.
JSONArray modelIDs() {
    JSONArray ids;
    for (const auto& model : ComposerModels::all()) ids.emplace_back(model.id);
    return ids;
}

// The status comes from the key's state: with an inline key it is "ready" or "bridge_unavailable"
// depending on the bridge; with only a keychain key it is "needs_unlock"; with neither it is
// "needs_api_key".
const char* status(const RelaydenSettings& settings, bool agentAvailable) {
    if (settings.hasInlineRelaydenKey()) return agentAvailable ? "ready" : "bridge_unavailable";
    if (settings.keychainRelaydenKeyAvailable) return "needs_unlock";
    return "needs_api_key";
}
}  // namespace

JSONValue healthObject(const RelaydenSettings& settings, const LocalResponseSessionStore::Stats& state,
                       bool agentAvailable, Audience audience) {
    // ready needs both an unlocked key and a live bridge, and configured is true for either kind
    // of key.
    bool owner = audience == Audience::owner;
    bool unlocked = settings.hasInlineRelaydenKey();
    bool ready = unlocked && agentAvailable;
    bool configured = unlocked || settings.keychainRelaydenKeyAvailable;
    JSONObject o;
    o.append("ok", true);
    if (owner) {
        o.append("ready", ready);
        o.append("status", status(settings, agentAvailable));
    }
    o.append("service", RelaydenBrand::displayName);
    o.append("baseUrl", settings.baseURL());
    o.append("host", "127.0.0.1");
    o.append("routingConfigured", true);
    o.append("sdkConfigured", true);
    if (owner) {
        o.append("apiKeyConfigured", configured);
        o.append("apiKeyUnlocked", unlocked);
        o.append("keychainKeyAvailable", settings.keychainRelaydenKeyAvailable);
        // "missing" names the key only when neither an inline nor a keychain key is present.
        o.append("missing", configured ? JSONArray{} : JSONArray{"relaydenKey"});
    }
    o.append("models", modelIDs());
    // The store's counts go only to the owner.
    if (owner)
        o.append("responses", JSONObject{{"sessions", state.sessions},
                                         {"stored", state.stored},
                                         {"inputItems", state.inputItems},
                                         {"toolCallMemory", state.toolCallMemory},
                                         {"maxStored", state.maxStored}});
    o.append("routing", JSONObject{{"configured", true},
                                   {"sdkBridgeConfigured", true},
                                   {"clientVersion", settings.clientVersion}});
    return o;
}

JSONValue serviceObject(const RelaydenSettings& settings, const LocalResponseSessionStore::Stats& state,
                        Audience audience) {
    JSONObject o;
    o.append("object", "api.service");
    o.append("service", RelaydenBrand::displayName);
    o.append("baseUrl", settings.baseURL());
    if (audience == Audience::owner) {
        // The health object is built with its defaults: the bridge is taken as available, and the
        // audience is the owner, so "status" and "ready" are both present. The service's "ready"
        // therefore ignores the bridge's state.
        auto health = healthObject(settings, state);
        o.append("status", *health.get("status"));
        o.append("ready", *health.get("ready"));
    }
    o.append("models", modelIDs());
    o.append("endpoints", JSONObject{{"models", "/v1/models"},
                                     {"chat_completions", "/v1/chat/completions"},
                                     {"responses", "/v1/responses"},
                                     {"response_input_tokens", "POST /v1/responses/input_tokens"},
                                     {"compact_response", "POST /v1/responses/compact"},
                                     {"delete_response", "DELETE /v1/responses/{response_id}"},
                                     {"cancel_response", "POST /v1/responses/{response_id}/cancel"},
                                     {"completions", "/v1/completions"},
                                     {"health", "/health"}});
    o.append("features", JSONObject{{"chat_completions", true},
                                    {"responses", true},
                                    {"stateful_responses", true},
                                    {"response_input_tokens", true},
                                    {"response_compaction", true},
                                    {"response_deletion", true},
                                    {"response_cancellation", false},
                                    {"streaming", true},
                                    {"tool_calls", true}});
    return o;
}

std::optional<std::string> sessionAffinity(const HTTPRequest& request) {
    // Headers are looked up by the lower-case names in kSessionHeaders, in their listed order. A
    // header that is missing or blank after trimming falls through to the next one, and the first
    // non-blank value wins.
    for (const char* name : kSessionHeaders) {
        auto it = request.headers.find(name);
        if (it == request.headers.end()) continue;
        auto value = text::trim(it->second);
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace relayden::LocalAPI
