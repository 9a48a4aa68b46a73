/*
 * Derives answers from the user's settings and converts them to and from JSON. fromJSON starts
 * from the defaults and overwrites only keys that are present and non-null, so a partial or empty
 * object keeps the defaults for the rest. The two runtime flags, keychainRelaydenKeyAvailable and
 * keyringNotAnswering, are neither written nor read.
 */
#include "model/RelaydenSettings.h"

#include <cmath>

#include "support/Text.h"

namespace relayden {

std::string RelaydenSettings::baseURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

bool RelaydenSettings::hasInlineRelaydenKey() const { return !text::isBlank(relaydenKey); }

// A key counts as present when the inline text is non-blank or the keychain flag is set.
bool RelaydenSettings::hasRelaydenKey() const { return hasInlineRelaydenKey() || keychainRelaydenKeyAvailable; }

bool RelaydenSettings::isMissingRelaydenBaseURL(std::string_view value) {
    auto trimmed = text::trim(value);
    return trimmed.empty() || trimmed == legacyRelaydenBaseURL;
}

bool RelaydenSettings::hasRelaydenExchangeConfiguration() const { return !isMissingRelaydenBaseURL(relaydenBaseURL); }

JSONValue RelaydenSettings::toJSON() const {
    JSONObject o;
    // The port goes out as a JSON number, so fromJSON has to read it back as a double and check
    // that it is whole.
    o.append("port", JSONValue(static_cast<double>(port)));
    o.append("relaydenKey", relaydenKey);
    o.append("relaydenBaseURL", relaydenBaseURL);
    o.append("backendBaseURL", backendBaseURL);
    o.append("localAgentEndpoint", localAgentEndpoint);
    o.append("clientVersion", clientVersion);
    o.append("launchAtLogin", launchAtLogin);
    o.append("menuBarOnly", menuBarOnly);
    return o;
}

RelaydenSettings RelaydenSettings::fromJSON(const JSONValue& value) {
    const JSONObject* o = value.objectValue();
    if (!o) throw RelaydenSettingsDecodeError("Settings must be a JSON object.");
    RelaydenSettings s;
    auto present = [&](const char* key) -> const JSONValue* {
        const JSONValue* v = o->find(key);
        return (v && !v->isNull()) ? v : nullptr;
    };
    auto readText = [&](const char* key, std::string& field) {
        if (auto v = present(key)) {
            if (!v->isString()) throw RelaydenSettingsDecodeError(std::string("Settings key ") + key + " must be text.");
            field = *v->stringValue();
        }
    };
    auto readFlag = [&](const char* key, bool& field) {
        if (auto v = present(key)) {
            if (!v->isBool()) throw RelaydenSettingsDecodeError(std::string("Settings key ") + key + " must be a flag.");
            field = *v->boolValue();
        }
    };
    if (auto v = present("port")) {
        auto d = v->doubleValue();
        // Rejects fractions, negatives and values above 65535 before the narrowing cast. For
        // example, 8787.0 passes, while 8787.5, -1 and 70000 throw.
        if (!d || *d != std::trunc(*d) || *d < 0 || *d > 65535)
            throw RelaydenSettingsDecodeError("Settings key port must be an integer from 0 to 65535.");
        s.port = static_cast<std::uint16_t>(*d);
    }
    readText("relaydenKey", s.relaydenKey);
    readText("relaydenBaseURL", s.relaydenBaseURL);
    readText("backendBaseURL", s.backendBaseURL);
    readText("localAgentEndpoint", s.localAgentEndpoint);
    readText("clientVersion", s.clientVersion);
    readFlag("launchAtLogin", s.launchAtLogin);
    readFlag("menuBarOnly", s.menuBarOnly);
    return s;
}

}  // namespace relayden
