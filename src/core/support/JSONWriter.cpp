/*
 * Turns a JSONValue tree into text. writeValue recurses by kind and appends to one output string,
 * with two-space indentation per depth and optional key sorting taken from JSONStyle. Strings go
 * through appendQuoted, which copies runs of plain bytes in bulk and escapes only the bytes that
 * nextEscape stops at. Exact integers are printed from their 64-bit value so every digit survives,
 * and other numbers go through appendNumber. A non-finite double aborts the write: write returns
 * nullopt and writeTo returns false.
 */
#include "support/JSONWriter.h"

#include <algorithm>
#include <bit>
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

// A newline, then two spaces per level. For example, depth 2 gives "\n" followed by four spaces.
void indent(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Returns false as soon as any nested number is non-finite. Text appended before that point stays
// in out.
bool writeValue(std::string& out, const JSONValue& v, const JSONStyle& style, int depth) {
    switch (v.kind()) {
        case JSONValue::Kind::String:
            appendQuoted(out, *v.stringValue(), style.escapeSlash);
            return true;
        case JSONValue::Kind::Number: {
            const JSONNumber& n = *v.numberValue();
            if (n.exact) {
                // An int64 needs at most 20 characters ("-9223372036854775808"), so to_chars
                // cannot run out of room.
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, n.integer);
                out.append(buf, r.ptr);
                return true;
            }
            // NaN and infinities have no JSON spelling.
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
            // Empty containers stay on one line even in pretty style.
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
            // Sorting pointers leaves the object's own order untouched. Keys compare bytewise.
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
                // Pretty style puts a space on both sides of the colon.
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

// The first byte at or after from that needs an escape; text.size() when there is none. Long texts
// (tool results, prompts) are mostly plain: they are looked through eight bytes at a time.
template <bool escapeSlash>
std::size_t nextEscape(std::string_view text, std::size_t from) {
    // Big-endian targets skip the word loop and scan byte by byte.
    std::size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        // XORing with a repeated character zeroes the matching bytes; has() sets the high bit of
        // each zero byte. The first term flags bytes below 0x20, and ~word drops bytes whose own
        // high bit is set (non-ASCII). For example, in "ab\"c…" the quote is byte 2, the lowest
        // flag is bit 23, and 23/8 gives 2.
        auto has = [](std::uint64_t v) { return (v - ones) & ~v; };
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // A flag can be false only above a true one (a borrow carries upwards): the lowest is true.
            std::uint64_t flags = ((word - ones * 0x20) & ~word) | has(word ^ (ones * '"')) | has(word ^ (ones * '\\'));
            if constexpr (escapeSlash) flags |= has(word ^ (ones * '/'));
            flags &= highs;
            if (flags) return i + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        }
    }
    while (i < text.size() && !needsEscape(static_cast<unsigned char>(text[i]), escapeSlash)) ++i;
    // The final 0 to 7 bytes, or the whole text on big-endian, are checked one at a time.
    return i;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text, bool escapeSlash) {
    // Reserves for the no-escape case; each escape grows the string further.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Each pass copies the plain run [start, i) and then escapes text[i]. For example, "a\"b":
    // i=1, so "a" is copied, \" is appended and start=2; next i=3 equals the size, so "b" is
    // copied and the loop ends.
    for (std::size_t start = 0;;) {
        std::size_t i = escapeSlash ? nextEscape<true>(text, start) : nextEscape<false>(text, start);
        out.append(text.data() + start, i - start);
        if (i == text.size()) break;
        start = i + 1;
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            // Reached only with escapeSlash, because nextEscape<false> does not stop at '/'.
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
    // Integral doubles print as plain digits. For example, 1e15 becomes "1000000000000000" rather
    // than the shortest form "1e+15". The 9.2e18 cap keeps the cast below 2^63.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
        out.append(buf, r.ptr);
        return;
    }
    // The shortest text that reads back to the same double, for example "0.1".
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

// Appends to the caller's string; on false, the partial text is left there.
bool writeTo(std::string& out, const JSONValue& value, JSONStyle style) { return writeValue(out, value, style, 0); }

std::optional<std::string> write(const JSONValue& value, JSONStyle style) {
    std::string out;
    if (!writeValue(out, value, style, 0)) return std::nullopt;
    return out;
}

}  // namespace relayden::JSONWriter
