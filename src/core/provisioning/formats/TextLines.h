#pragma once
// Lines of a user's configuration text, for edits that add and remove whole lines.
// Lines are cut at LF; a CR before the LF stays on its line but takes no part in a
// comparison, and what we insert ends its lines as the file does.

#include <cstddef>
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
std::vector<std::string> linesKeepingEnds(std::string_view text);
std::string joinedLines(const std::vector<std::string>& lines);
std::string withoutLines(std::string_view text, const std::vector<LineRange>& ranges);
// Inserts the lines of `block` (separated by LF) before line `at`, each ended by eol;
// a last line without a line end gains eol first.
void insertLines(std::vector<std::string>& lines, std::size_t at, std::string_view block, std::string_view eol);

}  // namespace relayden
