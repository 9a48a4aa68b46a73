#include "support/JSONWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace relayden::JSONWriter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need an escape; everything else (DEL and all non-ASCII) is copied raw.
inline bool needsEscape(unsigned char c, bool escapeSlash) {
    return c < 0x20 || c == '"' || c == '\\' || (escapeSlash && c == '/');
}

void indent(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

bool writeValue(std::string& out, const JSONValue& v, const JSONStyle& style, int depth) {
    switch (v.kind()) {
        case JSONValue::Kind::String:
            appendQuoted(out, *v.stringValue(), style.escapeSlash);
            return true;
        case JSONValue::Kind::Number: {
            const JSONNumber& n = *v.numberValue();
            if (n.exact) {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, n.integer);
                out.append(buf, r.ptr);
                return true;
            }
            if (!std::isfinite(n.value)) return false;
            appendNumber(out, n.value);
            return true;
        }
        case JSONValue::Kind::Bool:
            out.append(*v.boolValue() ? "true" : "false");
            return true;
        case JSONValue::Kind::Null:
            out.append("null");
            return true;
        case JSONValue::Kind::Array: {
            const auto& a = *v.arrayValue();
            if (a.empty()) {
                out.append("[]");
                return true;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& e : a) {
                if (!first) out.push_back(',');
                first = false;
                if (style.pretty) indent(out, depth + 1);
                if (!writeValue(out, e, style, depth + 1)) return false;
            }
            if (style.pretty) indent(out, depth);
            out.push_back(']');
            return true;
        }
        case JSONValue::Kind::Object: {
            const auto& o = *v.objectValue();
            if (o.empty()) {
                out.append("{}");
                return true;
            }
            std::vector<const JSONMember*> members;
            members.reserve(o.size());
            for (const auto& m : o) members.push_back(&m);
            if (style.sortKeys)
                std::sort(members.begin(), members.end(),
                          [](const JSONMember* a, const JSONMember* b) { return a->key < b->key; });
            out.push_back('{');
            bool first = true;
            for (const JSONMember* m : members) {
                if (!first) out.push_back(',');
                first = false;
                if (style.pretty) indent(out, depth + 1);
                appendQuoted(out, m->key, style.escapeSlash);
                out.append(style.pretty ? " : " : ":");
                if (!writeValue(out, m->value, style, depth + 1)) return false;
            }
            if (style.pretty) indent(out, depth);
            out.push_back('}');
            return true;
        }
    }
    return false;
}

}  // namespace

// Whether some byte of the eight is below 0x20, or is one of the two (or three) that need an escape.
inline bool wordNeedsEscape(std::uint64_t word, bool escapeSlash) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto hasZero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    auto hasBelow = [&](std::uint64_t v, std::uint64_t n) { return ((v - ones * n) & ~v & highs) != 0; };
    return hasBelow(word, 0x20) || hasZero(word ^ (ones * '"')) || hasZero(word ^ (ones * '\\')) ||
           (escapeSlash && hasZero(word ^ (ones * '/')));
}

void appendQuoted(std::string& out, std::string_view text, bool escapeSlash) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Long texts (tool results, prompts) are mostly plain: skip them eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (wordNeedsEscape(word, escapeSlash)) break;
            i += 8;
        }
        if (i >= text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c, escapeSlash)) continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '/': out.append("\\/"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(buf, 6);
            }
        }
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

void appendNumber(std::string& out, double d) {
    char buf[64];
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
        out.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

bool writeTo(std::string& out, const JSONValue& value, JSONStyle style) { return writeValue(out, value, style, 0); }

std::optional<std::string> write(const JSONValue& value, JSONStyle style) {
    std::string out;
    if (!writeValue(out, value, style, 0)) return std::nullopt;
    return out;
}

}  // namespace relayden::JSONWriter
