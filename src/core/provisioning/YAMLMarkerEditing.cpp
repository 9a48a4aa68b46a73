/*
 * Edits YAML by lines instead of by a parsed tree. Each operation splits the text at LF, keeps or
 * reads lines one by one, and joins the kept lines with LF. Comparisons use yamlLineContent and
 * whitespace trimming, so a CR before the LF and surrounding blanks never change a result. A line
 * is top-level when it starts with neither a space nor a tab. Marker lines, keys and "- name:"
 * items are recognised from the trimmed content only.
 */
#include "provisioning/YAMLMarkerEditing.h"

#include <vector>

#include "support/Text.h"

namespace relayden {

namespace {

std::vector<std::string_view> lines(std::string_view text) { return text::components(text, "\n"); }

// Puts an LF only between kept lines, never after the last one.
std::string joined(const std::vector<std::string_view>& kept) {
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    return out;
}

std::string_view trimmedLine(std::string_view line) { return text::trimWhitespace(yamlLineContent(line)); }

// Judged on the trimmed content, so an indented "#" line counts as a comment too.
bool isCommentLine(std::string_view line) { return text::startsWith(trimmedLine(line), "#"); }

// Only a "- " at column 0 starts an item. An indented "  - x" belongs to the item above it.
bool startsTopLevelListItem(std::string_view line) {
    return !isIndentedYAMLLine(line) && text::startsWith(trimmedLine(line), "- ");
}

}  // namespace

// Only one trailing CR is removed.
std::string_view yamlLineContent(std::string_view line) {
    if (text::endsWith(line, "\r")) line.remove_suffix(1);
    return line;
}

// An empty line is not indented.
bool isIndentedYAMLLine(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

std::optional<std::string_view> yamlLineKey(std::string_view line) {
    std::string_view content = trimmedLine(line);
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return text::trimWhitespace(content.substr(0, colon));
}

// The marker lines are dropped along with the lines between them. Example: a, start, b, end, c
// keeps a and c.
std::string removeMarkedBlock(std::string_view text, std::string_view start, std::string_view end) {
    std::vector<std::string_view> kept;
    bool inside = false;
    for (std::string_view line : lines(text)) {
        std::string_view content = trimmedLine(line);
        if (content == start) {
            inside = true;
        } else if (content == end) {
            inside = false;
        } else if (!inside) {
            kept.push_back(line);
        }
    }
    return joined(kept);
}

// Only the key's own line goes. Example: with keys {model}, "model: x" is dropped, while "  model:
// y" and the indented lines under a dropped "model:" stay.
std::string removeTopLevelYAMLKeys(const std::set<std::string, std::less<>>& keys, std::string_view text) {
    std::vector<std::string_view> kept;
    for (std::string_view line : lines(text)) {
        std::string_view content = trimmedLine(line);
        if (!content.empty() && !isCommentLine(line) && !isIndentedYAMLLine(line)) {
            auto key = yamlLineKey(line);
            if (key && keys.count(*key)) continue;
        }
        kept.push_back(line);
    }
    return joined(kept);
}

// Once a named item is found, every following line is dropped until the next top-level "- " line.
// This includes top-level lines that are not items. Example: with names {a}, the lines "- name:
// a", "  x: 1", "- name: b" keep only "- name: b".
std::string removeTopLevelYAMLListItems(const std::set<std::string, std::less<>>& names, std::string_view text) {
    std::vector<std::string_view> kept;
    bool dropping = false;
    for (std::string_view line : lines(text)) {
        if (!startsTopLevelListItem(line)) {
            if (!dropping) kept.push_back(line);
            continue;
        }
        dropping = false;
        std::string_view content = trimmedLine(line);
        if (text::startsWith(content, "- name:")) {
            // The name is taken after the 7 characters of "- name:", then trimmed and unquoted
            // before lookup.
            std::string name = unquotedYAMLScalar(text::trim(content.substr(7)));
            if (names.count(name)) {
                dropping = true;
                continue;
            }
        }
        kept.push_back(line);
    }
    return joined(kept);
}

// Only the first top-level line with that key counts. Example: "model: 'x' # note" gives x, and
// "model:" gives an empty string.
std::optional<std::string> topLevelYAMLValue(std::string_view key, std::string_view text) {
    for (std::string_view line : lines(text)) {
        if (isCommentLine(line) || isIndentedYAMLLine(line)) continue;
        auto lineKey = yamlLineKey(line);
        if (!lineKey) continue;
        if (*lineKey != key) continue;
        std::string_view content = trimmedLine(line);
        return unquotedYAMLScalar(text::trim(content.substr(content.find(':') + 1)));
    }
    return std::nullopt;
}

// A value shorter than 2 characters is returned after the comment cut only. A lone quote is never
// stripped.
std::string unquotedYAMLScalar(std::string_view value) {
    std::size_t comment = value.find(" #");
    if (comment != std::string_view::npos) value = text::trim(value.substr(0, comment));
    if (value.size() < 2) return std::string(value);
    char first = value.front(), last = value.back();
    if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

}  // namespace relayden
