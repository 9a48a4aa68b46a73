#include "openai/RequestBodyHelpers.h"

#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

std::optional<std::string> scalarText(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto s = value->stringValue()) return *s;
    if (auto b = value->boolValue()) return std::string(*b ? "1" : "0");
    if (auto d = value->doubleValue()) {
        std::string out;
        JSONWriter::appendNumber(out, *d);
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> stringValue(const JSONValue* value) {
    if (!value || !(value->isString() || value->isNumber() || value->isBool())) return std::nullopt;
    auto t = text::trimmed(*scalarText(value));
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> sanitizeContextPath(const std::optional<std::string_view>& path) {
    if (!path) return std::nullopt;
    std::string_view s = *path;
    // Trim white space and quotes together, as one character set.
    for (;;) {
        auto t = text::trim(s);
        while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
        if (t.size() == s.size()) break;
        s = t;
    }
    if (s.empty() || s == ".") return std::nullopt;
    auto l = text::lower(s);
    if (l == "undefined" || l == "null") return std::nullopt;
    return std::string(s);
}

std::optional<bool> looseBool(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b;
    if (auto d = value->doubleValue()) {
        if (*d == 0) return false;
        if (*d == 1) return true;
    }
    return std::nullopt;
}

}  // namespace relayden::OpenAICompatibility
