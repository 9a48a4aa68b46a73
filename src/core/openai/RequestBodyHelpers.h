#pragma once
// Small readers of OpenAI request bodies, shared by every translator and by
// the tool-call mapping.

#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// A value as the platform renders it in text: booleans as "1"/"0" (the reader
// delivers them as numbers), numbers in plain decimal, strings unchanged;
// nullopt for objects, arrays, null and no value.
std::optional<std::string> scalarText(const JSONValue* value);

// Trimmed non-empty text of a string or number (booleans "1"/"0"), else nullopt.
std::optional<std::string> stringValue(const JSONValue* value);

// Trims white space and both quote characters; nullopt for "", ".", "undefined", "null".
std::optional<std::string> sanitizeContextPath(const std::optional<std::string_view>& path);

// Foundation's `as? Bool` on untyped JSON: a bool, or a number equal to 0 or 1.
std::optional<bool> looseBool(const JSONValue* value);

}  // namespace relayden::OpenAICompatibility
