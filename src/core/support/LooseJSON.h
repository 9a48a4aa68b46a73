#pragma once
// Readers of untyped JSON values that accept more than one kind: a client may send a flag as
// 1, a count as "3" or a name as a number, and the prompts show the value as read here. Each
// name says its rule; a nullptr reads as absent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/JSONValue.h"

namespace relayden::LooseJSON {

// A scalar as text: strings unchanged, booleans "1"/"0" (a boolean reads as
// a number), numbers in plain decimal; nullopt for objects, arrays and null.
std::optional<std::string> scalarText(const JSONValue* value);

// scalarText trimmed of white space and newlines; nullopt when that leaves "".
std::optional<std::string> trimmedScalarText(const JSONValue* value);

// A string only, trimmed; nullopt for other kinds and for blank text.
std::optional<std::string> trimmedString(const JSONValue* value);

// A string only, trimmed; blank text stays as "".
std::optional<std::string> trimmedText(const JSONValue* value);

// A bool, or a number equal to 0 or 1.
std::optional<bool> boolOrZeroOne(const JSONValue* value);

// Numbers cut toward zero and clamped to the 64-bit range, booleans 1/0,
// trimmed decimal text with an optional sign.
std::optional<std::int64_t> clampedInteger(const JSONValue* value);

// Numbers cut toward zero when they fit in 64 bits (else nullopt), trimmed
// decimal text with an optional sign; booleans are not integers here.
std::optional<std::int64_t> truncatedInteger(const JSONValue* value);

// The exact integer of a number, else a number cut toward zero when it fits in
// 64 bits, booleans 1/0, trimmed decimal text with an optional sign.
std::optional<std::int64_t> truncatedIntegerOrBool(const JSONValue* value);

// A number, a boolean as 1 or 0, or text read wholly as a C-locale number
// (text::parseDouble).
std::optional<double> numberOrBool(const JSONValue* value);

// A bool, a number (non-zero is true), or the words "true"/"yes"/"1" and
// "false"/"no"/"0" in any case, trimmed.
std::optional<bool> boolOrWord(const JSONValue* value);

// Every element is an object; an empty array passes. A span: a reader that looks
// only at an array's start checks that start alone.
bool allObjects(std::span<const JSONValue> elements);

}  // namespace relayden::LooseJSON
