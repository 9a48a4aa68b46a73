/*
 * Splits text into lines that keep their own ends, strips those ends, and drops ranges of lines.
 * LinePlan stages removals, replacements and insertions against the original line numbers and
 * renders them once in text(), so no edit shifts the numbers that another edit uses. Plan lines
 * are string_views into the caller's text or into written_, a deque whose strings stay in place as
 * more are added, so each view stays valid for the plan's life.
 */
#include "provisioning/formats/TextLines.h"

#include <algorithm>

#include "support/Text.h"

namespace relayden {

std::string_view lineEnding(std::string_view text) {
    // Only the first line end decides: "a\r\nb\nc" gives "\r\n". A text without LF, or one whose
    // first line is just a LF, gives "\n".
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

bool anyRangeContains(const std::vector<LineRange>& ranges, std::size_t line) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const LineRange& r) { return r.contains(line); });
}

std::string_view lineContent(std::string_view line) {
    // At most one LF and then one CR come off, so "x\r\n" and "x\n" both give "x", and a lone CR
    // at the end is dropped too.
    if (text::endsWith(line, "\n")) line.remove_suffix(1);
    if (text::endsWith(line, "\r")) line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> linesKeepingEnds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

std::string withoutLines(std::string_view text, const std::vector<LineRange>& ranges) {
    std::string out;
    const std::vector<std::string_view> lines = linesKeepingEnds(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!anyRangeContains(ranges, i)) out += lines[i];
    return out;
}

namespace {
bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }
}  // namespace

LinePlan::LinePlan(const std::vector<std::string_view>& lines, const std::vector<LineRange>& values) {
    lines_.reserve(lines.size());
    // Each line starts kept and not inserted, and is numbered by its position; the value flag
    // shields it from trimming and separating.
    for (std::size_t i = 0; i < lines.size(); ++i) lines_.push_back({i, lines[i], false, false, anyRangeContains(values, i)});
}

void LinePlan::remove(const std::vector<LineRange>& ranges) {
    for (auto& line : lines_)
        if (!line.inserted && anyRangeContains(ranges, line.original)) line.removed = true;
}

void LinePlan::trimBlankLines() {
    for (auto& line : lines_) {
        if (line.removed) continue;
        // The pass stops at the first kept line that is a value or is not blank. The backward pass
        // below does the same from the end.
        if (line.value || !isBlank(line.text)) break;
        line.removed = true;
    }
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
        if (line->removed) continue;
        if (line->value || !isBlank(line->text)) break;
        line->removed = true;
    }
}

void LinePlan::replace(std::size_t original, std::string_view content) {
    for (auto& line : lines_)
        if (!line.inserted && line.original == original) {
            // The new content takes the old line end (LF, CR LF, or none on a last line) and is
            // stored in written_ so the view stays valid. The line stops counting as a value, so
            // trimming may drop it when the content is blank.
            line.text = written_.emplace_back(std::string(content) +
                                              std::string(line.text.substr(lineContent(line.text).size())));
            line.value = false;
        }
}

void LinePlan::insert(std::size_t original, std::string_view block, bool separated) {
    // The first original line at or after `original`. Earlier insertions at the same number sit
    // before it, so this block lands after them; an index past the end appends.
    auto at = std::find_if(lines_.begin(), lines_.end(),
                           [&](const Line& line) { return !line.inserted && line.original >= original; });
    std::vector<Line> inserted;
    if (separated) {
        bool afterValue = false;
        // Walks up over the kept lines, dropping blank original ones. It stops at a value, an
        // inserted line or a non-blank line, and notes whether that line was a value.
        for (auto above = at; above != lines_.begin();) {
            --above;
            if (above->removed) continue;
            afterValue = above->value;
            if (above->value || above->inserted || !isBlank(above->text)) break;
            above->removed = true;
        }
        // The separating blank line is added only when some kept line stands above and the nearest
        // one is not a value's text. `at` is still valid here because nothing has been inserted
        // yet.
        if (!afterValue && std::any_of(lines_.begin(), at, [](const Line& l) { return !l.removed; }))
            inserted.push_back({original, "", true});
    }
    for (std::string_view text : text::components(block, "\n"))
        inserted.push_back({original, written_.emplace_back(text), true});
    lines_.insert(at, inserted.begin(), inserted.end());
}

std::string LinePlan::text(std::string_view eol) const {
    std::string out;
    std::size_t size = 0;
    for (const auto& line : lines_) size += line.text.size() + eol.size();
    out.reserve(size);
    for (const auto& line : lines_) {
        if (line.removed) continue;
        // An original last line without a line end gets eol before whatever follows it.
        if (!out.empty() && !text::endsWith(out, "\n")) out += eol;
        out += line.text;
        if (line.inserted) out += eol;
    }
    if (!out.empty() && !text::endsWith(out, "\n")) out += eol;
    return out;
}

}  // namespace relayden
