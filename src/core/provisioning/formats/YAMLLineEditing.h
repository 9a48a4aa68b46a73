#pragma once
// Line-wise editing of YAML files that users also edit by hand: our content sits
// between two marker comment lines, and whole lines (TextLines) are found, removed
// and inserted where the loaded tree (YAMLTree) says the entries stand, so that
// every other byte of the file stays as it was.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provisioning/formats/TextLines.h"
#include "provisioning/formats/YAMLTree.h"

namespace relayden {

namespace YAMLMarkers {
inline constexpr const char* continueStart = "# relayden-start";
inline constexpr const char* continueEnd = "# relayden-end";
inline constexpr const char* aiderStart = "# relayden-aider-start";
inline constexpr const char* aiderEnd = "# relayden-aider-end";
inline constexpr const char* aiderModelSettingsStart = "# relayden-aider-model-settings-start";
inline constexpr const char* aiderModelSettingsEnd = "# relayden-aider-model-settings-end";
}  // namespace YAMLMarkers

// Our blocks: each from a line that is the start marker (trimmed, perhaps with a comment
// of the user's after it) to the next end marker line; a lone end marker is a block of its
// own. A start marker without an end marker before the next start marker or the end of
// the text belongs to no block and is reported, so that nobody removes the user's lines
// after it. Lines that hold the text of a scalar (`textLines`) are no comments and so no
// markers.
struct MarkedBlocks {
    std::vector<LineRange> blocks;
    std::optional<std::size_t> unmatchedStart;
};
MarkedBlocks findMarkedBlocks(std::string_view text, std::string_view start, std::string_view end,
                              const YAMLTextLines& textLines = {});
// "line N holds "<start>" without a "<end>" below it; ..." for the line of an unmatched start.
std::string unmatchedMarkerReason(std::size_t line, std::string_view start, std::string_view end);

// Every line of the block moved right by `indentation`.
std::string indentedBlock(std::string_view block, std::string_view indentation);

// The lines of member i of a block mapping: its key's line up to the next member's,
// or to its value's last line. Blank lines and comments at or left of the key's column
// just above the next member are that member's and stay out.
LineRange yamlMemberLines(const std::vector<std::string_view>& lines, const YAMLNode& mapping, std::size_t i);
// The lines of item i of a block sequence, from its "-" on, in the same way.
LineRange yamlItemLines(const std::vector<std::string_view>& lines, const YAMLNode& sequence, std::size_t i);

// A user's YAML file loaded for an edit by whole lines, read as the agent reads it.
struct YAMLSource {
    std::string text;
    YAMLTree tree;                     // as the text loads
    std::vector<LineRange> ourBlocks;  // the marked blocks of an earlier install
};

// The file's text with our marked blocks found; when it loads only without them (an
// earlier block of ours broke it), that text without them. Refuses (ConfigEditRefusal.h)
// a text that does not load, or a start marker without its end.
YAMLSource loadYAMLForEdit(std::string text, const std::filesystem::path& file, const YAMLRules& rules,
                           std::string_view startMarker, std::string_view endMarker);

// Where a comment starts on a line of YAML that holds no text of a scalar written over
// several lines: a "#" at its start or after a blank, outside quotes; nullopt for none.
std::optional<std::size_t> yamlCommentStart(std::string_view line);

// What the user added inside one of our entries (a mapping holding ours, `built`): the
// members `built` does not have, which go into our new entry, moved to its column.
struct UsersMembers {
    std::vector<std::pair<YAMLNodePtr, YAMLNodePtr>> members;  // as they loaded
    std::string text;                                          // their lines, LF between
    std::vector<LineRange> lines;                              // where they stood
};

// The user's members of our earlier entries, gathered entry by entry for our new ones, by
// the name our entry has in its `nameKey` member.
class CarriedMembers {
public:
    CarriedMembers(std::string nameKey, std::size_t column) : nameKey_(std::move(nameKey)), column_(column) {}
    // Takes the user's members of `entry`, which holds our `built` one. False when the entry
    // stays the user's: its members cannot be moved, or a copy before it carried members
    // (a second copy's members of the same names would be named twice).
    bool take(const std::vector<std::string_view>& lines, const YAMLNode& entry, const YAMLNode& built);
    // The lines taken, which go into our new block whole.
    const std::vector<LineRange>& lines() const { return lines_; }
    // Their text, moved to the column, by name.
    std::map<std::string, std::string> texts() const;
    // Our built entries with the members each carries after its own.
    void addTo(std::vector<YAMLNodePtr>& entries) const;

private:
    std::string name(const YAMLNode& built) const;

    std::string nameKey_;
    std::size_t column_;
    std::vector<LineRange> lines_;
    std::map<std::string, UsersMembers> byName_;
};

// What an install takes out of a file it loaded: the marker lines of our blocks, and our
// entries, which the caller finds by what they are, between our markers or not. Every
// other line between our markers is the user's and stays where it stands. The comments
// among our entries are the user's too, whole lines and those at the ends of our lines:
// they go right below our new block, each on its own line, where no text of the user's
// can take them in. `carried`: lines of our entries that go into the new block whole.
struct OurLines {
    std::vector<LineRange> entries;  // our entries whole; no node of the user's starts in them
    std::vector<LineRange> removed;  // the lines dropped
    std::string comments;            // the user's comments among our entries, one a line, LF between
};
OurLines ourLines(const YAMLSource& source, const std::vector<std::string_view>& lines, std::vector<LineRange> entries,
                  const std::vector<LineRange>& carried = {});
// A plan over the source's lines that never trims the blank lines of a value's text.
LinePlan yamlLinePlan(const YAMLSource& source, const std::vector<std::string_view>& lines);
// Our new block before line `at` of the plan's text, the comments of `ours` below it.
void insertOurBlock(LinePlan& plan, std::size_t at, std::string_view block, const OurLines& ours,
                    bool separated = false);
// Refuses an edit that takes away the anchor of an alias the file keeps (in `kept`, the
// file as it loaded without our entries): the anchor stands in one of our entries.
void refuseAliasesOfOurEntries(const YAMLNode* kept, const OurLines& ours, const std::filesystem::path& file);

// The top level as a block mapping (or sequence); nullptr when the file holds nothing.
// Refuses any other top level with the file's path.
const YAMLNode* blockMappingRoot(const YAMLTree& document, const std::filesystem::path& file);
const YAMLNode* blockSequenceRoot(const YAMLTree& document, const std::filesystem::path& file);
// Refuses our new text unless it loads as exactly `expected` (the file as it loaded,
// with our edit made to it).
void requireYAMLLoadsAs(std::string_view text, const YAMLNode* expected, const YAMLRules& rules,
                        const std::filesystem::path& file);

}  // namespace relayden
