/*
 * Cleans a working-directory path taken from a request and discards empty and placeholder values.
 */
#include "model/ToolCallContext.h"

#include "support/Text.h"

namespace relayden {

std::optional<std::string> sanitizeContextPath(const std::optional<std::string_view>& path) {
    if (!path) return std::nullopt;
    std::string_view s = *path;
    // Trim white space and quotes together, as one character set.
    for (;;) {
        // Loops until a pass removes nothing. For example, `" /tmp "` loses its quotes on the
        // first pass and its inner spaces on the second, which leaves /tmp.
        auto t = text::trim(s);
        while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
        if (t.size() == s.size()) break;
        s = t;
    }
    if (s.empty() || s == ".") return std::nullopt;
    auto l = text::lower(s);
    // The comparison is case-insensitive, so "NULL" and "Undefined" are dropped as well.
    if (l == "undefined" || l == "null") return std::nullopt;
    return std::string(s);
}

}  // namespace relayden
