#pragma once
// The one JSON writer. Settings used by the system:
//   JSONStyle::pretty()        whole answers, stored records, settings (sorted keys, "/" bare)
//   JSONStyle::compact()       event frames, prompt lines, rewritten bodies (member order kept)
//   JSONStyle::compactSorted() tool-call argument texts
//   JSONStyle::compactEscapedSlash() the usage byte count only
// Integral doubles are written as integers; a NaN or infinity makes the write fail.

#include <optional>
#include <string>

#include "support/JSONValue.h"

namespace relayden {

struct JSONStyle {
    bool pretty = false;
    bool sortKeys = false;
    bool escapeSlash = false;

    static JSONStyle prettySorted() { return {true, true, false}; }
    static JSONStyle compact() { return {false, false, false}; }
    static JSONStyle compactSorted() { return {false, true, false}; }
    static JSONStyle compactEscapedSlash() { return {false, false, true}; }
};

namespace JSONWriter {
// nullopt when the value holds a non-finite number.
std::optional<std::string> write(const JSONValue& value, JSONStyle style);
// Appends to out; false (out partly written) on a non-finite number.
bool writeTo(std::string& out, const JSONValue& value, JSONStyle style);
// A JSON string literal, quotes included.
void appendQuoted(std::string& out, std::string_view text, bool escapeSlash = false);
std::string quoted(std::string_view text);
// A finite double as JSON: integral values as integer digits (120000), others in shortest
// round-trip form.
void appendNumber(std::string& out, double d);
}  // namespace JSONWriter

}  // namespace relayden
