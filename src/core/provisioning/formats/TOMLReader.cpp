/*
 * Loads TOML text into a toml++ table and holds it to TOML 1.1 in three steps. First a scan
 * refuses bytes above ASCII outside strings and comments. Then toml::parse reads the text. Last, a
 * walk of the tree refuses bare keys with characters outside A-Z, a-z, 0-9, "-" and "_", and
 * hexadecimal floats. SourceText converts both ways between byte offsets and toml++'s positions
 * (lines from 1, counted at each LF; columns in UTF-8 characters), so the scan's offset becomes a
 * position and a node's position leads back to the text written there. Every failure leaves as a
 * TOMLLoadError with a line and a column.
 */
#include "provisioning/formats/TOMLReader.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace relayden {

namespace {

// Where toml++ says a key or value begins (lines counted at LF, columns in characters).
class SourceText {
public:
    // Records the offset after every LF; with the 0 already in lineStarts_, entry k is where line
    // k+1 starts, and a text ending in LF gets a last, empty line.
    explicit SourceText(std::string_view text) : text_(text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') lineStarts_.push_back(i + 1);
    }

    toml::source_position position(std::size_t offset) const {
        const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
        std::size_t column = 1;
        // Counts the bytes between the line start and offset that are not UTF-8 continuation bytes
        // (10xxxxxx), so in the example "b" and "é" make the "=" column 3.
        for (std::size_t i = *std::prev(after); i < offset; ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
        return {static_cast<toml::source_index>(after - lineStarts_.begin()), static_cast<toml::source_index>(column)};
    }

    std::string_view at(const toml::source_position& position) const {
        // A position outside the recorded lines gives an empty view, which requireTOML11 leaves
        // unchecked.
        if (position.line == 0 || position.line > lineStarts_.size()) return {};
        std::size_t offset = lineStarts_[position.line - 1];
        // Steps column - 1 characters forward, each a lead byte with its continuation bytes,
        // stopping at the text's end; the view returned runs on to the end of the text, not just
        // to the end of the token.
        for (std::size_t column = 1; column < position.column && offset < text_.size(); ++column)
            do ++offset;
            while (offset < text_.size() && (static_cast<unsigned char>(text_[offset]) & 0xC0) == 0x80);
        return text_.substr(offset);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> lineStarts_{0};
};

// Where the text holds a character other than ASCII outside its strings and comments.
// TOML allows none there, and toml++ 3.3 reads one into undefined behaviour (an
// unreachable branch of its white-space test), so such a text never reaches it.
std::optional<std::size_t> nonASCIIOutsideStrings(std::string_view text) {
    enum class Mode { normal, comment, basic, literal, multiLineBasic, multiLineLiteral } mode = Mode::normal;
    auto quotes = [&](std::size_t i, char quote) {
        std::size_t n = 0;
        while (i + n < text.size() && text[i + n] == quote) ++n;
        return n;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (mode) {
            case Mode::normal:
                if (c == '#') mode = Mode::comment;
                else if (c == '"' || c == '\'') {
                    // A run of three or more quotes opens a multi-line string: i moves to the
                    // third quote and the loop's ++i steps past it. A run of two is an empty
                    // string, whose second quote closes it at once.
                    const bool multiLine = quotes(i, c) >= 3;
                    mode = c == '"' ? (multiLine ? Mode::multiLineBasic : Mode::basic)
                                    : (multiLine ? Mode::multiLineLiteral : Mode::literal);
                    if (multiLine) i += 2;
                } else if (static_cast<unsigned char>(c) >= 0x80) {
                    return i;
                }
                break;
            case Mode::comment:
                if (c == '\n') mode = Mode::normal;
                break;
            case Mode::basic:
            case Mode::literal:
                // A backslash in a basic string skips the escaped character, so an escaped quote
                // does not close it; a literal string has no escapes. A LF also ends a single-line
                // string, so an unclosed one does not hide the rest of the text.
                if (c == '\\' && mode == Mode::basic) ++i;
                else if (c == (mode == Mode::basic ? '"' : '\'') || c == '\n') mode = Mode::normal;
                break;
            case Mode::multiLineBasic:
            case Mode::multiLineLiteral: {
                const char quote = mode == Mode::multiLineBasic ? '"' : '\'';
                // In a multi-line basic string a backslash also skips the next character, so an
                // escaped quote never counts toward a closing run.
                if (c == '\\' && mode == Mode::multiLineBasic) {
                    ++i;
                } else if (c == quote && quotes(i, quote) >= 3) {
                    // Up to two quotes of the run belong to the text; the last three close it.
                    i += quotes(i, quote) - 1;
                    mode = Mode::normal;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

bool isBareKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

[[noreturn]] void refuse(const toml::source_region& where, const std::string& reason) {
    throw TOMLLoadError(where.begin.line, where.begin.column, reason);
}

// What TOML 1.1 does not have of toml++'s unreleased features.
void requireTOML11(const toml::node& node, const SourceText& source) {
    if (const toml::table* table = node.as_table()) {
        for (const auto& [key, value] : *table) {
            // The key is read as written, so a quoted key, whose characters are free, is told from
            // a bare one.
            const std::string_view written = source.at(key.source().begin);
            if (!written.empty() && written.front() != '"' && written.front() != '\'') {
                for (char c : key.str())
                    if (!isBareKeyCharacter(c))
                        refuse(key.source(), "the bare key \"" + std::string(key.str()) +
                                                 "\" holds a character other than A-Z, a-z, 0-9, \"-\" and \"_\"; "
                                                 "write it in quotes");
            }
            // Recurses into every value, so keys of nested and inline tables and the elements of
            // arrays are checked too.
            requireTOML11(value, source);
        }
    } else if (const toml::array* array = node.as_array()) {
        for (const auto& element : *array) requireTOML11(element, source);
    } else if (node.is_floating_point()) {
        // The text at the value's own position is read. After an optional sign, "0x" or "0X" marks
        // a hexadecimal float.
        std::string_view written = source.at(node.source().begin);
        if (!written.empty() && (written.front() == '+' || written.front() == '-')) written.remove_prefix(1);
        if (written.substr(0, 2) == "0x" || written.substr(0, 2) == "0X")
            refuse(node.source(), "hexadecimal floating-point numbers are not TOML");
    }
}

}  // namespace

toml::table loadTOML(std::string_view text) {
    const SourceText source(text);
    // The scan runs before toml::parse, so a text holding such a byte never reaches toml++. Its
    // byte offset is turned into a line and column like toml++'s own.
    if (auto at = nonASCIIOutsideStrings(text)) {
        const toml::source_position where = source.position(*at);
        throw TOMLLoadError(where.line, where.column,
                            "only a string or a comment may hold a character other than ASCII; put the key or value "
                            "in quotes");
    }
    toml::table table;
    try {
        // The position and description of toml++'s parse_error are passed on unchanged as a
        // TOMLLoadError.
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw TOMLLoadError(e.source().begin.line, e.source().begin.column, std::string(e.description()));
    }
    // The tree is checked only after a successful parse; the first offending key or float ends the
    // load.
    requireTOML11(table, source);
    return table;
}

}  // namespace relayden
