/*
 * Reads loosely typed JSON values into plain strings, integers, doubles and booleans. Each reader
 * tries the kinds it accepts in a fixed order and gives nullopt for anything else. Some readers
 * build on others: trimmedScalarText on scalarText, truncatedIntegerOrBool on truncatedInteger,
 * and the integer readers share decimalText for string input. No state is kept, and every reader
 * that takes a pointer returns nullopt for a null one.
 */
#include "support/LooseJSON.h"

#include <cmath>

#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden::LooseJSON {

std::optional<std::string> scalarText(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto s = value->stringValue()) return *s;
    if (auto b = value->boolValue()) return std::string(*b ? "1" : "0");
    if (auto d = value->doubleValue()) {
        std::string out;
        // appendNumber writes integral doubles as digits, so 3.0 gives "3" and 120000.0 gives
        // "120000".
        JSONWriter::appendNumber(out, *d);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> trimmedScalarText(const JSONValue* value) {
    auto rendered = scalarText(value);
    if (!rendered) return std::nullopt;
    auto t = text::trimmed(*rendered);
    // Text that is only white space, such as "  ", counts as absent.
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> trimmedString(const JSONValue* value) {
    if (!value || !value->isString()) return std::nullopt;
    auto t = text::trim(*value->stringValue());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> trimmedText(const JSONValue* value) {
    if (!value || !value->isString()) return std::nullopt;
    return text::trimmed(*value->stringValue());
}

std::optional<bool> boolOrZeroOne(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b;
    if (auto d = value->doubleValue()) {
        // Only exact 0 and 1 are taken: 0.5 or 2 give nullopt, and so does the string "1".
        if (*d == 0) return false;
        if (*d == 1) return true;
    }
    return std::nullopt;
}

namespace {
// Used by the integer readers for string input. Non-strings and blank text are absent; otherwise
// the trimmed text goes to text::parseInt, and its result, failure included, passes through.
std::optional<std::int64_t> decimalText(const JSONValue& value) {
    const std::string* s = value.stringValue();
    if (!s) return std::nullopt;
    auto t = text::trim(*s);
    if (t.empty()) return std::nullopt;
    return text::parseInt(t);
}
}  // namespace

std::optional<std::int64_t> clampedInteger(const JSONValue* value) {
    if (!value) return std::nullopt;
    // Booleans count as 1 and 0 here, unlike in truncatedInteger.
    if (auto b = value->boolValue()) return *b ? 1 : 0;
    if (auto d = value->doubleValue()) {
        double t = std::trunc(*d);
        // The bounds are compared as doubles, and 2^63-1 rounds to 2^63 as a double, so any t at
        // or past it clamps before the cast. For example, 1e30 gives INT64_MAX and -3.7 gives -3.
        if (t >= 9223372036854775807.0) return INT64_MAX;
        if (t <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<std::int64_t>(t);
    }
    // Strings, and also objects, arrays and null (which decimalText turns away), end up here.
    return decimalText(*value);
}

std::optional<std::int64_t> truncatedInteger(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto d = value->doubleValue()) {
        // Unlike clampedInteger, an out-of-range or non-finite number gives nullopt rather than a
        // bound. The upper test is >= 2^63 because that value does not fit, while -2^63 does.
        if (!std::isfinite(*d) || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    return decimalText(*value);
}

std::optional<std::int64_t> truncatedIntegerOrBool(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b ? 1 : 0;
    // An exact integer is taken as it is, before the double path in truncatedInteger.
    if (auto i = value->integerValue()) return *i;
    return truncatedInteger(value);
}

std::optional<double> numberOrBool(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b ? 1.0 : 0.0;
    if (auto d = value->doubleValue()) return *d;
    // Strings go to text::parseDouble without trimming.
    if (auto s = value->stringValue()) return text::parseDouble(*s);
    return std::nullopt;
}

std::optional<bool> boolOrWord(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b;
    // Exact integers compare as integers and other numbers as doubles, so 2 and 0.5 both read true
    // and only zero reads false.
    if (auto n = value->numberValue()) return n->exact ? n->integer != 0 : n->value != 0;
    auto s = value->stringValue();
    if (!s) return std::nullopt;
    // The text is trimmed and lowered first, so " YES " reads true; any other word gives nullopt.
    std::string word = text::lower(text::trim(*s));
    if (word == "true" || word == "yes" || word == "1") return true;
    if (word == "false" || word == "no" || word == "0") return false;
    return std::nullopt;
}

bool allObjects(std::span<const JSONValue> elements) {
    for (const auto& element : elements)
        if (!element.isObject()) return false;
    return true;
}

}  // namespace relayden::LooseJSON
