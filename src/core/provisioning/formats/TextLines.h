#pragma once
// Lines of a user's configuration text, for edits that add and remove whole lines.
// Lines are cut at LF; a CR before the LF stays on its line but takes no part in a
// comparison, and what we insert ends its lines as the file does.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace relayden {

// "\r\n" when the text's lines end so, else "\n": what an installer inserts follows the file.
std::string_view lineEnding(std::string_view text);

// Lines from 0, both ends included.
struct LineRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool contains(std::size_t line) const { return line >= first && line <= last; }
    bool operator==(const LineRange&) const = default;
};

bool anyRangeContains(const std::vector<LineRange>& ranges, std::size_t line);

// The line without its LF and the CR before it.
std::string_view lineContent(std::string_view line);
// Each line with its own line end; the last one may have none. The empty text has none.
std::vector<std::string_view> linesKeepingEnds(std::string_view text);
std::string withoutLines(std::string_view text, const std::vector<LineRange>& ranges);

// Whole-line edits of a text, addressed by the lines of the text as it was, made
// together: no edit moves the lines another one names.
class LinePlan {
public:
    // The lines of a text that outlives the plan; `values`: those that hold the text of a
    // value (a blank one too), which no blank-line trimming drops or adds to.
    explicit LinePlan(const std::vector<std::string_view>& lines, const std::vector<LineRange>& values = {});
    // Those lines dropped.
    void remove(const std::vector<LineRange>& ranges);
    // Blank lines dropped at the start and the end of what is kept.
    void trimBlankLines();
    // A kept line's content replaced; its line end stays.
    void replace(std::size_t line, std::string_view content);
    // The lines of `block` (LF between them) before line `line` of the text (its line
    // count: at the end), after what was inserted there before. Separated: one blank
    // line between them and the kept lines above, in place of the blank lines there (none
    // after a value's text, which it would lengthen).
    void insert(std::size_t line, std::string_view block, bool separated = false);
    // The kept and inserted lines; the inserted ones, and the last one, end with eol.
    std::string text(std::string_view eol) const;

private:
    struct Line {
        std::size_t original;
        std::string_view text;  // with its line end; inserted lines without
        bool inserted = false;
        bool removed = false;
        bool value = false;  // the text of a value
    };
    std::vector<Line> lines_;
    std::deque<std::string> written_;  // the text of inserted and replaced lines
};

}  // namespace relayden
