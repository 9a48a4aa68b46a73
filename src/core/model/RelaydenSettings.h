#pragma once
// The user's configuration, carried by value through the system. Its JSON form
// holds the inline key: only the settings store writes it.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden {

namespace RelaydenBrand {
inline constexpr const char* displayName = "Relayden";
// Reverse-DNS application id (desktop entry, Secret Service item of the API key).
inline constexpr const char* applicationID = "app.relayden.Relayden";
}

// The key every configuration we write gives its agent; the local server reads it as "use
// the stored key", so it is worth nothing to whoever reads the file.
inline constexpr const char* placeholderClientKey = "nimbus-quart";

struct RelaydenSettings {
    std::uint16_t port = 8787;
    std::string relaydenKey;
    bool keychainRelaydenKeyAvailable = false;  // never written to JSON
    std::string relaydenBaseURL;
    std::string backendBaseURL;
    std::string localAgentEndpoint;
    std::string clientVersion = "sdk-1.0.13";
    bool launchAtLogin = false;
    bool menuBarOnly = false;
    // Never written to JSON: the saved key waits for a keyring that has not answered yet.
    bool keyringNotAnswering = false;

    // What earlier versions stored as the hosted API's base URL; treated as missing.
    static constexpr const char* legacyRelaydenBaseURL = "https://api.cursor.com";

    // Blank, or the legacy hosted URL (surrounding whitespace ignored): no base URL of the user's own.
    static bool isMissingRelaydenBaseURL(std::string_view value);

    std::string baseURL() const;
    bool hasInlineRelaydenKey() const;
    bool hasRelaydenKey() const;
    bool hasRelaydenExchangeConfiguration() const;

    bool operator==(const RelaydenSettings&) const = default;

    // All eight keys, member order as declared (sort when writing if needed).
    JSONValue toJSON() const;
    // Throws RelaydenSettingsDecodeError when a present key has the wrong type or range.
    static RelaydenSettings fromJSON(const JSONValue& value);
};

struct RelaydenSettingsDecodeError : std::exception {
    std::string message;
    explicit RelaydenSettingsDecodeError(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

}  // namespace relayden
