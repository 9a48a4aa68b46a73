#pragma once
// Reads JSON text into a JSONValue with the rules of the platform reader the
// system was built against: the top level must be an object or an array,
// nesting is capped, invalid UTF-8 and non-finite numbers are errors, the last
// of duplicate keys wins. Comments only where the caller allows them.

#include <stdexcept>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden {

class JSONReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JSONReadOptions {
    bool allowComments = false;
    bool allowScalarTopLevel = false;
    int maxDepth = 512;
};

namespace JSONReader {
// Throws JSONReadError.
JSONValue parse(std::string_view text, JSONReadOptions options = {});
}  // namespace JSONReader

}  // namespace relayden
