/*
 * Reads TOML text one line at a time and sorts each line into a kind (blank, table or
 * array-of-tables header, key/value, continuation of a value, unreadable header, other), along
 * with its full dotted key path and the absolute offset where its comment starts. scan is the
 * core. It carries a ValueState from line to line, so a line inside an open multi-line string,
 * array or inline table is marked as a continuation and is not read as a new statement. cutTables
 * and cutKeyLines build on scan to split the text into kept bytes, copied line by line without
 * change, and removed Lines. commentsOf and tableBody read those removed lines back.
 * findTableConflict walks the same lines to find where a table name is already defined in another
 * way.
 */
#include "provisioning/formats/TOMLLineScanner.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace relayden::TOMLLineScanner {
namespace {

// Only space and tab count here; scan strips the line end before its helpers see a line's content.
bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skipSpaces(std::string_view s, std::size_t& i) {
    while (i < s.size() && isSpace(s[i])) ++i;
}

// Encodes one code point as 1 to 4 UTF-8 bytes by range; for example 0xE9 gives 0xC3 0xA9. The
// only caller has already refused values above 0x10FFFF and surrogates.
void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Each digit shifts the value left by 4 bits, so "00e9" gives 0xE9 and eight digits still fit in
// 32 bits; any non-hex character gives nullopt.
std::optional<std::uint32_t> hexValue(std::string_view digits) {
    std::uint32_t v = 0;
    for (char c : digits) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

// One part of a dotted key, at s[i]; advances i past it.
std::optional<std::string> parseSimpleKey(std::string_view s, std::size_t& i) {
    if (i >= s.size()) return std::nullopt;
    std::string out;
    // A literal key has no escapes and ends at the next single quote, so 'a.b' is one part, a.b,
    // and never two.
    if (s[i] == '\'') {
        std::size_t close = s.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        out = s.substr(i + 1, close - i - 1);
        i = close + 1;
        return out;
    }
    if (s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] != '\\') {
                out += s[i++];
                continue;
            }
            // A backslash with nothing after it cannot be read.
            if (i + 1 >= s.size()) return std::nullopt;
            char e = s[i + 1];
            i += 2;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case 'e': out += '\x1b'; break;
                case 'u':
                case 'U': {
                    std::size_t len = e == 'u' ? 4 : 8;
                    if (i + len > s.size()) return std::nullopt;
                    auto cp = hexValue(s.substr(i, len));
                    if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
                    appendUTF8(out, *cp);
                    i += len;
                    break;
                }
                default: return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        if (i >= s.size()) return std::nullopt;
        ++i;
        return out;
    }
    std::size_t start = i;
    while (i < s.size() && isBareKeyChar(s[i])) ++i;
    // No bare-key character at i (for example "=1" or a second dot) means there is no key here.
    if (i == start) return std::nullopt;
    return std::string(s.substr(start, i - start));
}

// A dotted key starting at s[i] (spaces around the dots allowed); advances i past it.
std::optional<std::vector<std::string>> parseDottedKey(std::string_view s, std::size_t& i) {
    // Spaces around the dots are skipped, so ` a . "b.c" .d` gives ["a", "b.c", "d"]; a trailing
    // dot fails on the empty part that follows it. Spaces after the last part are consumed too.
    std::vector<std::string> path;
    for (;;) {
        skipSpaces(s, i);
        auto part = parseSimpleKey(s, i);
        if (!part) return std::nullopt;
        path.push_back(std::move(*part));
        skipSpaces(s, i);
        if (i < s.size() && s[i] == '.') {
            ++i;
            continue;
        }
        return path;
    }
}

// Lets a header such as "[a]  # note" pass while "[a] x" is refused.
bool restIsComment(std::string_view s, std::size_t i) {
    skipSpaces(s, i);
    return i == s.size() || s[i] == '#';
}

// Lives across lines for the whole scan; open() tells scan that the next line continues the
// current value.
struct ValueState {
    enum class Mode { normal, multiLineBasic, multiLineLiteral };
    Mode mode = Mode::normal;
    int depth = 0;  // open arrays and inline tables
    bool open() const { return mode != Mode::normal || depth > 0; }
};

std::size_t quoteRun(std::string_view s, std::size_t i, char quote) {
    std::size_t n = 0;
    while (i + n < s.size() && s[i + n] == quote) ++n;
    return n;
}

// Follows strings, brackets and comments through one line of a value, so that
// the next line is known to be a continuation or a new statement. Returns where a
// comment starts on the line, or npos.
std::size_t scanValue(std::string_view s, std::size_t i, ValueState& state) {
    using Mode = ValueState::Mode;
    while (i < s.size()) {
        char c = s[i];
        // Inside a multi-line string, a backslash in a basic string skips the next character, so
        // \""" does not close it; literal strings have no escapes.
        if (state.mode == Mode::multiLineBasic || state.mode == Mode::multiLineLiteral) {
            char quote = state.mode == Mode::multiLineBasic ? '"' : '\'';
            if (c == '\\' && state.mode == Mode::multiLineBasic) {
                i += 2;
            } else if (c == quote && quoteRun(s, i, quote) >= 3) {
                // Up to two quotes of the run belong to the content; the last three close it.
                i += quoteRun(s, i, quote);
                state.mode = Mode::normal;
            } else {
                ++i;
            }
            continue;
        }
        // A # outside any string starts the comment; its offset is within s, and scan turns it
        // into a text offset.
        if (c == '#') return i;
        if (c == '"' || c == '\'') {
            if (quoteRun(s, i, c) >= 3) {
                state.mode = c == '"' ? Mode::multiLineBasic : Mode::multiLineLiteral;
                i += 3;
                continue;
            }
            ++i;
            while (i < s.size() && s[i] != c) i += (c == '"' && s[i] == '\\') ? 2 : 1;
            ++i;
            continue;
        }
        // Arrays and inline tables share one count, which never goes below zero, so a stray
        // closing bracket cannot hide an open value on a later line.
        if (c == '[' || c == '{') ++state.depth;
        else if ((c == ']' || c == '}') && state.depth > 0) --state.depth;
        ++i;
    }
    return std::string_view::npos;
}

// The comment on a line, from its "#", without the line end; empty when it has none.
std::string_view commentOf(std::string_view text, const Line& line) {
    // line.comment is an offset into the whole text, and the comment runs to the line end, with \n
    // and \r trimmed.
    if (line.comment == std::string_view::npos) return {};
    std::string_view rest = text.substr(line.comment, line.end - line.comment);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
    return rest;
}

// True for an equal path as well as a longer one.
bool startsWithPath(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// The whole string must be exactly one dotted key: "a.b" gives ["a", "b"], while "a.b x" or ""
// gives an empty vector, which callers take to mean no key.
std::vector<std::string> parseKey(std::string_view key) {
    std::size_t i = 0;
    auto path = parseDottedKey(key, i);
    if (!path || i != key.size()) return {};
    return *path;
}

std::vector<Line> scan(std::string_view text) {
    std::vector<Line> lines;
    ValueState state;
    std::vector<std::string> table;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        // line.end includes the \n, but content drops it and a \r before it; for "a = 1\r\n" at 0,
        // end is 7 and content is "a = 1".
        std::size_t lf = text.find('\n', pos);
        line.end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::size_t contentEnd = lf == std::string_view::npos ? text.size() : lf;
        if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
        std::string_view content = text.substr(pos, contentEnd - pos);
        pos = line.end;

        // Turns an offset within content into an offset within text.
        auto commentAt = [&](std::size_t at) {
            if (at != std::string_view::npos) line.comment = line.begin + at;
        };
        // Even a line that looks like a header or a key is only a continuation here, and its path
        // stays empty.
        if (state.open()) {
            line.kind = Line::Kind::continuation;
            commentAt(scanValue(content, 0, state));
            lines.push_back(std::move(line));
            continue;
        }
        std::size_t i = 0;
        skipSpaces(content, i);
        if (i == content.size() || content[i] == '#') {
            line.kind = Line::Kind::blank;
            if (i < content.size()) commentAt(i);
        } else if (content[i] == '[') {
            // "[[" opens an array of tables. A header must close right after its key and be
            // followed only by a comment; "[a] = 1" or "[a b]" becomes unreadableHeader.
            bool array = i + 1 < content.size() && content[i + 1] == '[';
            std::size_t k = i + (array ? 2 : 1);
            auto path = parseDottedKey(content, k);
            std::string_view close = array ? "]]" : "]";
            if (path && content.substr(k, close.size()) == close && restIsComment(content, k + close.size())) {
                line.kind = array ? Line::Kind::arrayTable : Line::Kind::table;
                line.path = *path;
                // Only a header that reads sets the current table, so keys after an unreadable
                // header still take the previous table's path.
                table = *path;
                if (std::size_t hash = content.find('#', k + close.size()); hash != std::string_view::npos)
                    commentAt(hash);
            } else {
                line.kind = Line::Kind::unreadableHeader;
            }
        } else {
            std::size_t k = i;
            auto key = parseDottedKey(content, k);
            // The key needs an "=" right after it and any spaces. Under [a.b], "c.d = 1" gets path
            // a.b.c.d and tableDepth 2.
            if (key && k < content.size() && content[k] == '=') {
                line.kind = Line::Kind::keyValue;
                line.tableDepth = table.size();
                line.path = table;
                line.path.insert(line.path.end(), key->begin(), key->end());
                // The value is followed from after the "=", so a value left open carries on into
                // the following lines.
                commentAt(scanValue(content, k + 1, state));
            } else {
                line.kind = Line::Kind::other;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Names that do not parse are dropped. Only a [table] header equal to a target is removed, not
// [[...]] and not subtables such as [a.b] for a; a removed table runs to the next header line of
// any kind.
TableCut cutTables(std::string_view text, const std::vector<std::string_view>& names) {
    std::vector<std::vector<std::string>> targets;
    for (std::string_view name : names)
        if (auto path = parseKey(name); !path.empty()) targets.push_back(std::move(path));
    TableCut cut;
    cut.kept.reserve(text.size());
    bool removing = false;
    // For "[a]\nx=1\n\n# b\n[b]\n" with a removed, "\n# b\n" stays with the kept [b].
    std::vector<Line> spacers;  // blank and comment lines of a removed table, kept if the next header stays
    auto spacersGo = [&](bool kept) {
        for (auto& spacer : spacers) {
            if (kept) cut.kept += text.substr(spacer.begin, spacer.end - spacer.begin);
            else cut.removed.push_back(std::move(spacer));
        }
        spacers.clear();
    };
    for (auto& line : scan(text)) {
        const bool header = line.kind == Line::Kind::table || line.kind == Line::Kind::arrayTable ||
                            line.kind == Line::Kind::unreadableHeader;
        if (header) {
            // A line that starts like a header but cannot be read still ends the table:
            // what we do not understand, we keep.
            const bool removed =
                line.kind == Line::Kind::table && std::find(targets.begin(), targets.end(), line.path) != targets.end();
            // Blank and comment lines before a header go with it: kept when it is kept, removed
            // when it is removed as well.
            spacersGo(!removed);
            removing = removed;
        }
        if (!removing) {
            cut.kept += text.substr(line.begin, line.end - line.begin);
        } else if (line.kind == Line::Kind::blank) {
            spacers.push_back(std::move(line));
        } else {
            // A statement after them shows they were inside the removed table, so they go with it.
            spacersGo(false);
            cut.removed.push_back(std::move(line));
        }
    }
    // Blank and comment lines at the end of the text are kept.
    spacersGo(true);
    return cut;
}

std::string removeTables(std::string_view text, const std::vector<std::string_view>& names) {
    return cutTables(text, names).kept;
}

// Continuation lines are included, so comments inside multi-line arrays are collected too.
std::vector<std::string> commentsOf(std::string_view text, const std::vector<Line>& lines) {
    std::vector<std::string> comments;
    for (const auto& line : lines)
        if (auto comment = commentOf(text, line); !comment.empty()) comments.emplace_back(comment);
    return comments;
}

// Drops the header lines, leaving the table's statements with the blank and comment lines that
// were removed with them.
std::string tableBody(std::string_view text, const std::vector<Line>& removed) {
    std::string body;
    for (const auto& line : removed)
        if (line.kind != Line::Kind::table) body += text.substr(line.begin, line.end - line.begin);
    return body;
}

TableCut cutKeyLines(std::string_view text, const std::function<bool(const Line&)>& drop) {
    TableCut cut;
    cut.kept.reserve(text.size());
    bool dropping = false;
    for (auto& line : scan(text)) {
        // Only a statement line decides; its continuation lines follow that decision, so a
        // multi-line value is dropped whole. Headers, blanks and other lines reset the decision to
        // keep.
        if (line.kind != Line::Kind::continuation) dropping = line.kind == Line::Kind::keyValue && drop(line);
        if (dropping) cut.removed.push_back(std::move(line));
        else cut.kept += text.substr(line.begin, line.end - line.begin);
    }
    return cut;
}

std::string removeKeyLines(std::string_view text, const std::function<bool(const Line&)>& drop) {
    return cutKeyLines(text, drop).kept;
}

std::optional<TableConflict> findTableConflict(std::string_view text, std::string_view name) {
    auto target = parseKey(name);
    if (target.empty()) return std::nullopt;
    auto dotted = [](const std::vector<std::string>& path) {
        std::string joined;
        for (const auto& part : path) joined += (joined.empty() ? "" : ".") + part;
        return joined;
    };
    // Counts lines from 1 and reports the first conflict found.
    std::size_t number = 0;
    for (const auto& line : scan(text)) {
        ++number;
        switch (line.kind) {
            case Line::Kind::arrayTable:
                // For target a, both [[a]] and [[a.b]] conflict.
                if (startsWithPath(line.path, target))
                    return TableConflict{TableConflict::Kind::arrayOfTables, number, dotted(line.path)};
                break;
            case Line::Kind::keyValue: {
                // A key written inside the table's own header section belongs to it; one that
                // reaches into it (or gives one of its parents a value) from outside defines
                // it a second time.
                std::size_t n = std::min(line.path.size(), target.size());
                bool onPath = std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(n),
                                         line.path.begin());
                // For target a.b, a top-level "a.b.c = 1" (depth 0) gives keyInside, a top-level
                // "a = 1" gives parentValue, and "b.c = 1" under [a] (depth 1) gives keyInside; "c
                // = 1" under [a.b] has depth 2 and passes.
                if (onPath && line.tableDepth < target.size())
                    return TableConflict{line.path.size() < target.size() ? TableConflict::Kind::parentValue
                                                                          : TableConflict::Kind::keyInside,
                                         number, dotted(line.path)};
                break;
            }
            case Line::Kind::unreadableHeader: {
                std::string_view bytes = text.substr(line.begin, line.end - line.begin);
                // An unreadable line is matched by a raw search for the name as written, and it is
                // reported with its leading spaces and line end trimmed.
                if (bytes.find(name) != std::string_view::npos) {
                    std::size_t from = bytes.find_first_not_of(" \t");
                    std::size_t to = bytes.find_last_not_of(" \t\r\n");
                    return TableConflict{TableConflict::Kind::unreadableHeader, number,
                                         std::string(bytes.substr(from, to - from + 1))};
                }
                break;
            }
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace relayden::TOMLLineScanner
