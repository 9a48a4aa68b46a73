#pragma once
// Line-wise editing of YAML files that users also edit by hand: our content sits
// between two marker comment lines, and whole lines (TextLines) are found, removed
// and inserted where the loaded tree (YAMLTree) says the entries stand, so that
// every other byte of the file stays as it was.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Our blocks: each from a line that is the start marker (trimmed) to the next end
// marker line; a lone end marker is a block of its own. A start marker without an end
// marker before the next start marker or the end of the text belongs to no block and
// is reported, so that nobody removes the user's lines after it.
struct MarkedBlocks {
    std::vector<LineRange> blocks;
    std::optional<std::size_t> unmatchedStart;
};
MarkedBlocks findMarkedBlocks(std::string_view text, std::string_view start, std::string_view end);
// "line N holds "<start>" without a "<end>" below it; ..." for the line of an unmatched start.
std::string unmatchedMarkerReason(std::size_t line, std::string_view start, std::string_view end);

// Blank lines at the start and white space at the end dropped; the first line's
// indentation stays, since YAML reads it.
std::string withoutSurroundingBlankLines(std::string_view text);
// Every line of the block moved right by `indentation`.
std::string indentedBlock(std::string_view block, std::string_view indentation);
// The text (ending with eol when not empty), one blank line, then the block, ended by
// eol; inside the document, before its "..." line, when it has one.
std::string withYAMLBlockAppended(std::string_view text, std::optional<std::size_t> endMarkerLine,
                                  std::string_view block, std::string_view eol);

// The lines of member i of a block mapping: its key's line up to the next member's,
// or to its value's last line. Blank lines and comments at or left of the key's column
// just above the next member are that member's and stay out.
LineRange yamlMemberLines(std::string_view text, const YAMLNode& mapping, std::size_t i);
// The lines of item i of a block sequence, from its "-" on, in the same way.
LineRange yamlItemLines(std::string_view text, const YAMLNode& sequence, std::size_t i);

// Reading a configuration around an edit. Each refuses (ConfigEditRefusal.h) with the
// file's path: the user's text that does not load, or is not the kind of collection
// our lines can join; our own text that does not read back.
YAMLTree loadYAMLForEdit(std::string_view text, const std::filesystem::path& file);
YAMLTree loadEditedYAML(std::string_view text, const std::filesystem::path& file);
// The top level as a block mapping (or sequence); nullptr when the file holds nothing.
const YAMLNode* blockMappingRoot(const YAMLTree& document, const std::filesystem::path& file);
const YAMLNode* blockSequenceRoot(const YAMLTree& document, const std::filesystem::path& file);

}  // namespace relayden
