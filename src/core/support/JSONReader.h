#pragma once
// Reads JSON text into a JSONValue: the top level must be an object or an array,
// nesting is capped, invalid UTF-8 and non-finite numbers are errors, the last
// of duplicate keys wins. Comments only where the caller allows them.

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden {

// what() is the message a client is answered with (for text that is not JSON: "The data
// couldn't be read because it isn't in the correct format."); reason() and offset() say what
// went wrong and where, for messages about a user's file.
class JSONReadError : public std::runtime_error {
public:
    explicit JSONReadError(const std::string& message, std::string reason = {}, std::size_t offset = 0)
        : std::runtime_error(message), reason_(reason.empty() ? message : std::move(reason)), offset_(offset) {}
    const std::string& reason() const { return reason_; }
    // Bytes from the start of the text to where reading stopped.
    std::size_t offset() const { return offset_; }

private:
    std::string reason_;
    std::size_t offset_;
};

// Reading stopped at JSONBuildBound::maxBytes.
class JSONBuildLimitError : public JSONReadError {
public:
    using JSONReadError::JSONReadError;
};

// The one array reached from the top-level object through these member keys keeps its first
// maxElements elements; the later ones are still read as JSON, with the same errors, but not
// built. Other arrays, also those inside the kept elements, are read whole. 0: no bound.
struct JSONArrayBound {
    std::span<const std::string_view> path{};
    std::size_t maxElements = 0;
};

// What one reading may build. A dense text builds tens of times its size (a value takes 40
// bytes, "0," two), so a text's size alone does not bound it.
struct JSONBuildBound {
    // The bytes the value may take, counted as they are allocated (strings, and the slots
    // of arrays and objects as they grow); past them, JSONBuildLimitError. 0: no bound.
    std::size_t maxBytes = 0;
    // Called after about every MiB built with the bytes built so far; throws to stop the reading
    // (a client gone, a memory budget that cannot hold more). Not owned: it must outlive the reading.
    const std::function<void(std::size_t built)>* checkpoint = nullptr;
};

struct JSONReadOptions {
    bool allowComments = false;
    // With allowComments: "/* */" comments as well as "//" ones.
    bool allowBlockComments = true;
    // A comma before a closing bracket, as JSON with comments allows.
    bool allowTrailingCommas = false;
    bool allowScalarTopLevel = false;
    int maxDepth = 512;
    JSONArrayBound arrayBound{};
    JSONBuildBound build{};
};

namespace JSONReader {
// Throws JSONReadError.
JSONValue parse(std::string_view text, JSONReadOptions options = {});
}  // namespace JSONReader

}  // namespace relayden
