#pragma once
// Table-level editing of TOML text: a line scanner that knows enough of the syntax
// (strings, multi-line strings and arrays, comments, quoted and dotted keys) to tell
// a table header from a line of a value, so that whole tables can be cut out and
// everything else stays byte for byte. The installer reads every result back with a
// real TOML parser before writing it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relayden::TOMLLineScanner {

struct Line {
    // other: a statement we cannot read; unreadableHeader: one of those that starts with "[".
    enum class Kind { blank, table, arrayTable, keyValue, continuation, other, unreadableHeader };
    std::size_t begin = 0;
    std::size_t end = 0;  // after the line end (LF or CR LF), or the end of the text
    Kind kind = Kind::blank;
    // Table and array headers: the header's key path; key/value lines: the absolute path
    // of the key (the current table's path followed by the dotted key).
    std::vector<std::string> path;
    std::size_t tableDepth = 0;  // key/value lines: how much of path the enclosing header gave
    std::size_t comment = std::string_view::npos;  // where a "#" comment on the line starts
};

// One entry per line. Headers are recognised with indentation, spaces inside the
// brackets, a comment or trailing white space after them, and CR LF line ends;
// lines inside multi-line strings and arrays are continuations, never headers.
std::vector<Line> scan(std::string_view text);

// A dotted key as written in a header ("a.\"b c\".d"); empty when it is not a valid key.
std::vector<std::string> parseKey(std::string_view key);

// The text without every table whose header names one of `names` (dotted keys). A
// table runs from its header to the next table or array header; blank and comment
// lines just above a header that stays belong to that header and stay with it.
std::string removeTables(std::string_view text, const std::vector<std::string_view>& names);
// removeTables, with the lines it took out (headers included), in their order.
struct TableCut {
    std::string kept;
    std::vector<Line> removed;  // positions in the text that was cut
};
TableCut cutTables(std::string_view text, const std::vector<std::string_view>& names);
// The comments on those lines ("# ..."), whole-line ones and those after a header or value.
std::vector<std::string> commentsOf(std::string_view text, const std::vector<Line>& lines);
// The lines that were cut, without the table headers: the tables' keys as they were written.
std::string tableBody(std::string_view text, const std::vector<Line>& removed);
// The text without the key/value lines that `drop` picks, with the lines their values
// continue on.
std::string removeKeyLines(std::string_view text, const std::function<bool(const Line&)>& drop);
// removeKeyLines, with the lines it took out.
TableCut cutKeyLines(std::string_view text, const std::function<bool(const Line&)>& drop);

// Where the text still defines the table `name` in a form removeTables leaves:
// an array of tables of that name or below it, a key that reaches into it from
// outside its header (a dotted key, an inline table), a value given to one of its
// parents, or a line that starts like its header but is not one we could read.
struct TableConflict {
    enum class Kind { arrayOfTables, keyInside, parentValue, unreadableHeader };
    Kind kind;
    std::size_t line;  // from 1
    std::string key;   // the dotted key the line defines; an unreadable line's own text
};
std::optional<TableConflict> findTableConflict(std::string_view text, std::string_view name);

}  // namespace relayden::TOMLLineScanner
