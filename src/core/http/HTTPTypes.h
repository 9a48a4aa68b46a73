#pragma once
// The records the layers of the local HTTP server hand to one another.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace relayden {

// Kept out of this header so that the parser builds alone (the fuzzer).
class JSONValue;
class Cancellation;
class MemoryAccount;

using HTTPHeaders = std::map<std::string, std::string>;

struct HTTPRequest {
    std::string method;                // as received; the router upper-cases it
    std::string path;                  // still percent-encoded
    std::optional<std::string> query;  // without the "?"
    HTTPHeaders headers;               // lower-case names, trimmed values
    std::string body;                  // bytes, chunked coding removed
    // Cancelled by the listener when the client goes away while its answer is being
    // prepared; null where nobody watches (a request not from a connection).
    std::shared_ptr<Cancellation> clientGone;
    // What the request may hold of the server's memory budget, its body included; null where
    // nobody counts (a request not from a connection).
    std::shared_ptr<MemoryAccount> memory;

    // Case-insensitive lookup (keys are stored lower-case).
    std::optional<std::string> header(std::string_view name) const;
    bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
    std::int64_t status = 200;
    HTTPHeaders headers;  // written with this capitalisation; compared exactly
    std::string body;

    // Pretty-printed, sorted keys, bare "/"; throws std::runtime_error for a non-finite number.
    static HTTPResponse json(const JSONValue& document, std::int64_t status);
    static HTTPResponse data(std::string body, std::int64_t status, std::string contentType);
    bool operator==(const HTTPResponse&) const = default;
};

namespace HTTPStatusText {
const char* text(std::int64_t status);
}

inline constexpr const char* kJSONContentType = "application/json; charset=utf-8";

}  // namespace relayden
