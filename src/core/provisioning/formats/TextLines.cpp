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

namespace {
bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }
}  // namespace

LinePlan::LinePlan(const std::vector<std::string>& lines) {
    lines_.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) lines_.push_back({i, lines[i]});
}

void LinePlan::remove(const std::vector<LineRange>& ranges) {
    for (auto& line : lines_)
        if (!line.inserted && anyRangeContains(ranges, line.original)) line.removed = true;
}

void LinePlan::trimBlankLines() {
    for (auto& line : lines_) {
        if (line.removed) continue;
        if (!isBlank(line.text)) break;
        line.removed = true;
    }
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->removed) continue;
        if (!isBlank(line->text)) break;
        line->removed = true;
    }
}

void LinePlan::replace(std::size_t original, std::string_view content) {
    for (auto& line : lines_)
        if (!line.inserted && line.original == original)
            line.text = std::string(content) + line.text.substr(lineContent(line.text).size());
}

void LinePlan::insert(std::size_t original, std::string_view block, bool separated) {
    auto at = std::find_if(lines_.begin(), lines_.end(),
                           [&](const Line& line) { return !line.inserted && line.original >= original; });
    if (separated) {
        for (auto above = at; above != lines_.begin();) {
            --above;
            if (above->removed) continue;
            if (above->inserted || !isBlank(above->text)) break;
            above->removed = true;
        }
        const bool anythingAbove = std::any_of(lines_.begin(), at, [](const Line& l) { return !l.removed; });
        if (anythingAbove) at = lines_.insert(at, Line{original, "", true}) + 1;
    }
    for (std::string_view text : text::components(block, "\n"))
        at = lines_.insert(at, Line{original, std::string(text), true}) + 1;
}

std::string LinePlan::text(std::string_view eol) const {
    std::string out;
    for (const auto& line : lines_) {
        if (line.removed) continue;
        if (!out.empty() && !text::endsWith(out, "\n")) out += eol;
        out += line.text;
        if (line.inserted) out += eol;
    }
    if (!out.empty() && !text::endsWith(out, "\n")) out += eol;
    return out;
}

}  // namespace relayden
