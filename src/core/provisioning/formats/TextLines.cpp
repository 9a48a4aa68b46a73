#include "provisioning/formats/TextLines.h"

#include <algorithm>

#include "support/Text.h"

namespace relayden {

std::string_view lineEnding(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

bool anyRangeContains(const std::vector<LineRange>& ranges, std::size_t line) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const LineRange& r) { return r.contains(line); });
}

std::string_view lineContent(std::string_view line) {
    if (text::endsWith(line, "\n")) line.remove_suffix(1);
    if (text::endsWith(line, "\r")) line.remove_suffix(1);
    return line;
}

std::vector<std::string> linesKeepingEnds(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.emplace_back(text.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
}

std::string withoutLines(std::string_view text, const std::vector<LineRange>& ranges) {
    std::string out;
    const std::vector<std::string> lines = linesKeepingEnds(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!anyRangeContains(ranges, i)) out += lines[i];
    return out;
}

void insertLines(std::vector<std::string>& lines, std::size_t at, std::string_view block, std::string_view eol) {
    at = std::min(at, lines.size());
    if (at > 0 && !text::endsWith(lines[at - 1], "\n")) lines[at - 1] += eol;
    std::vector<std::string> inserted;
    for (std::string_view line : text::components(block, "\n"))
        inserted.push_back(std::string(line) + std::string(eol));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
}

}  // namespace relayden
