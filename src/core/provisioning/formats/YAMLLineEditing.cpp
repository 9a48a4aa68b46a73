/*
 * Edits YAML configuration line by line around blocks bracketed by a start marker line and an end
 * marker line. loadYAMLForEdit parses the text and finds the marked blocks outside value text;
 * when the file loads only without them, it drops them first. Line ranges of mapping members and
 * sequence items are worked out from node positions and trimmed of trailing blank and comment
 * lines. ourLines turns the blocks and entries into lines to remove and comments to keep, and
 * CarriedMembers moves the members that a built entry lacks into it from the entry it replaces.
 * yamlLinePlan and insertOurBlock carry out the edit through a LinePlan, and the root checks and
 * requireYAMLLoadsAs refuse files and results of the wrong shape.
 */
#include "provisioning/formats/YAMLLineEditing.h"

#include <algorithm>

#include "provisioning/formats/ConfigEditRefusal.h"
#include "support/Text.h"

namespace relayden {

namespace {

std::string_view trimmedLine(std::string_view line) { return text::trimWhitespace(lineContent(line)); }

// Blank, or a comment that starts at or left of `column`.
bool isSpacerAtOrLeftOf(std::string_view line, std::size_t column) {
    std::string_view content = lineContent(line);
    std::size_t at = content.find_first_not_of(" \t");
    // A comment counts only when its "#" is at or left of the column; a comment indented deeper
    // stays within the node above.
    return at == std::string_view::npos || (content[at] == '#' && at <= column);
}

// The last line a node's text reaches. An empty value has no text of its own: its
// position is the next token's, so it ends on its owner's line.
std::size_t lastLineOf(const YAMLNode& node, std::size_t ownerLine) {
    if (node.kind == YAMLNode::Kind::scalar && node.plain && node.value.empty()) return ownerLine;
    return node.lastLine();
}

// The line above `next`, but never above `first`.
std::size_t lineBefore(std::size_t next, std::size_t first) { return next > first ? next - 1 : first; }

LineRange extent(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last, std::size_t column) {
    last = std::max(first, std::min(last, lines.empty() ? first : lines.size() - 1));
    while (last > first && isSpacerAtOrLeftOf(lines[last], column)) --last;
    return {first, last};
}

// The line of an item's "-": the item's own first line, or a line above it that holds
// only the dash (and perhaps an anchor or a comment).
std::size_t dashLine(const std::vector<std::string_view>& lines, const YAMLNode& item) {
    std::size_t line = item.start.line;
    // A "-" left of the item's column on its first line is its dash. Otherwise the nearest line
    // above whose trimmed text starts with "-" holds it, as when "-" stands alone with the item
    // below.
    if (line < lines.size() && lines[line].substr(0, item.start.column).find('-') != std::string::npos) return line;
    while (line > 0) {
        --line;
        if (text::startsWith(trimmedLine(lines[line]), "-")) return line;
    }
    return item.start.line;
}

// The first alias within `node` whose anchor stands in `ranges`.
const YAMLNode* aliasInto(const YAMLNode& node, const std::vector<LineRange>& ranges) {
    // An alias counts when its target's first line lies in one of the ranges. The search goes
    // through sequence items and through both keys and values of members.
    if (node.kind == YAMLNode::Kind::alias) return anyRangeContains(ranges, node.target->start.line) ? &node : nullptr;
    for (const auto& item : node.items)
        if (const YAMLNode* alias = aliasInto(*item, ranges)) return alias;
    for (const auto& [key, value] : node.members)
        for (const YAMLNode* part : {key.get(), value.get()})
            if (const YAMLNode* alias = aliasInto(*part, ranges)) return alias;
    return nullptr;
}

// The marker's line: the trimmed line is the marker, perhaps with a comment of the user's
// after it (which goes below our new block).
bool isMarkerLine(std::string_view content, std::string_view marker) {
    if (!text::startsWith(content, marker)) return false;
    const std::string_view rest = content.substr(marker.size());
    // Only white space and then a "#" comment may follow the marker: "marker # mine" matches,
    // while "marker x" and "marker-x" do not.
    return rest.empty() || ((rest.front() == ' ' || rest.front() == '\t') && text::startsWith(text::trimWhitespace(rest), "#"));
}

// The comment after a marker on its line; empty when there is none.
std::string_view markerComment(std::string_view line) {
    const std::string_view content = trimmedLine(line);
    // The search starts at the second character, so a "#" that opens the trimmed line is not taken
    // as the comment.
    const std::size_t after = content.find('#', 1);
    return after == std::string_view::npos ? std::string_view() : content.substr(after);
}

// nullopt when the entry has members of the user's but is written where its lines cannot
// be moved (a flow mapping, or one an alias names).
std::optional<UsersMembers> usersMembers(const std::vector<std::string_view>& lines, const YAMLNode& entry,
                                         const YAMLNode& built, std::size_t column) {
    UsersMembers users;
    std::vector<std::size_t> theirs;
    // The user's members are those of the resolved entry whose key is not a scalar, or whose key
    // the built entry does not have.
    for (std::size_t i = 0; i < entry.resolved().members.size(); ++i) {
        auto key = entry.resolved().members[i].first->scalar();
        if (!key || !built.memberIndex(*key)) theirs.push_back(i);
    }
    // With no such members the result is empty rather than nullopt, so the entry can be replaced
    // as built.
    if (theirs.empty()) return users;
    if (entry.kind != YAMLNode::Kind::mapping || entry.flow) return std::nullopt;
    std::vector<std::string> moved;
    for (std::size_t i : theirs) {
        const auto& member = entry.members[i];
        const LineRange range = yamlMemberLines(lines, entry, i);
        const std::size_t from = member.first->start.column;
        for (std::size_t line = range.first; line <= range.last; ++line) {
            const std::string_view content = lineContent(lines[line]);
            // The key's line from the key on (past the "- " an entry may start with); the
            // lines below it as far right of the new column as they stood right of the key.
            const std::size_t indentation = line == range.first ? from : content.find_first_not_of(' ');
            // Blank lines and lines of spaces only are kept as empty lines, so the carried text
            // keeps its line count.
            if (indentation == std::string_view::npos || indentation >= content.size()) {
                moved.emplace_back();
                continue;
            }
            // Lines keep their depth relative to the key, and lines less indented than the key go
            // to the new column. With the key at column 4 and a new column of 2, a line indented 6
            // gets 4 spaces.
            const std::size_t to = indentation >= from ? indentation - from + column : column;
            moved.push_back(std::string(to, ' ') + std::string(content.substr(indentation)));
        }
        users.lines.push_back(range);
        users.members.push_back(member);
    }
    // The lines of all carried members are joined with LF, with no line end after the last.
    users.text = text::join(moved, "\n");
    return users;
}

// `built` (a mapping) with those members after its own.
YAMLNodePtr withUsersMembers(const YAMLNode& built, const UsersMembers& users) {
    // Members are added to a copy of the resolved node; built itself is left as it is.
    auto copy = std::make_shared<YAMLNode>(built.resolved());
    copy->members.insert(copy->members.end(), users.members.begin(), users.members.end());
    return copy;
}

}  // namespace

MarkedBlocks findMarkedBlocks(std::string_view text, std::string_view start, std::string_view end,
                              const YAMLTextLines& textLines) {
    MarkedBlocks found;
    std::optional<std::size_t> open;
    const std::vector<std::string_view> lines = linesKeepingEnds(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view content = trimmedLine(lines[i]);
        const bool isStart = isMarkerLine(content, start);
        // A line inside a value's text is never a marker, even when it reads like one.
        if ((!isStart && !isMarkerLine(content, end)) || textLines.contains(i)) continue;
        if (isStart) {
            // A second start before an end is reported at the first start, and the scan stops
            // there.
            if (open) {
                found.unmatchedStart = open;
                return found;
            }
            open = i;
        } else {
            // An end without a start becomes a block of that one line, so the line is still
            // removed as a marker.
            found.blocks.push_back({open.value_or(i), i});
            open.reset();
        }
    }
    found.unmatchedStart = open;
    return found;
}

std::string unmatchedMarkerReason(std::size_t line, std::string_view start, std::string_view end) {
    // line counts from 0; the message counts from 1.
    return "line " + std::to_string(line + 1) + " holds \"" + std::string(start) + "\" without a \"" +
           std::string(end) + "\" after it, so where Relayden's lines end is unknown. Put \"" + std::string(end) +
           "\" on the line after the last of them (or remove them with the start line) and install again.";
}

std::string indentedBlock(std::string_view block, std::string_view indentation) {
    // With an indentation, every LF-separated line gets it, blank lines included; without one the
    // block is returned as it is.
    if (indentation.empty()) return std::string(block);
    std::vector<std::string> lines;
    for (std::string_view line : text::components(block, "\n"))
        lines.push_back(std::string(indentation) + std::string(line));
    return text::join(lines, "\n");
}

LineRange yamlMemberLines(const std::vector<std::string_view>& lines, const YAMLNode& mapping, std::size_t i) {
    const YAMLNode& key = *mapping.members[i].first;
    const std::size_t first = key.start.line;
    // A member runs to the line above the next key, never above its own key line; the last member
    // runs to the last line of its value.
    const std::size_t last = i + 1 < mapping.members.size()
                                 ? lineBefore(mapping.members[i + 1].first->start.line, first)
                                 : lastLineOf(*mapping.members[i].second, first);
    return extent(lines, first, last, key.start.column);
}

LineRange yamlItemLines(const std::vector<std::string_view>& lines, const YAMLNode& sequence, std::size_t i) {
    // Item ranges start at the dash line and are trimmed against the sequence's column, so a
    // comment at the dash's depth just above the next item goes with that item.
    const std::size_t first = dashLine(lines, *sequence.items[i]);
    const std::size_t last = i + 1 < sequence.items.size() ? lineBefore(dashLine(lines, *sequence.items[i + 1]), first)
                                                           : lastLineOf(*sequence.items[i], first);
    return extent(lines, first, last, sequence.start.column);
}

YAMLSource loadYAMLForEdit(std::string text, const std::filesystem::path& file, const YAMLRules& rules,
                           std::string_view startMarker, std::string_view endMarker) {
    YAMLSource source;
    std::optional<YAMLLoadError> unloadable;
    try {
        source.tree = loadYAMLDocument(text, rules);
    } catch (const YAMLLoadError& e) {
        unloadable = e;
    }
    MarkedBlocks marked = findMarkedBlocks(text, startMarker, endMarker,
                                           unloadable ? YAMLTextLines{} : yamlTextLines(source.tree.root.get()));
    // In a file that loads, a start without an end is refused, because the extent of our lines is
    // unknown.
    if (marked.unmatchedStart && !unloadable)
        refuseEdit(file, unmatchedMarkerReason(*marked.unmatchedStart, startMarker, endMarker));
    if (unloadable) {
        // An earlier block of ours may have broken it: what remains without our blocks
        // is the user's file as it was meant.
        if (marked.unmatchedStart) refuseUnloadable(file, "YAML", *unloadable, text);
        // Drops every line of the complete blocks, markers included. If the rest loads, it becomes
        // the text, and no blocks remain to remove.
        std::string withoutOurs = withoutLines(text, marked.blocks);
        try {
            source.tree = loadYAMLDocument(withoutOurs, rules);
        } catch (const YAMLLoadError&) {
            // The error reported is that of the whole text, not that of the text without our
            // blocks.
            refuseUnloadable(file, "YAML", *unloadable, text);
        }
        text = std::move(withoutOurs);
        marked.blocks.clear();
    }
    source.text = std::move(text);
    source.ourBlocks = std::move(marked.blocks);
    return source;
}

std::optional<std::size_t> yamlCommentStart(std::string_view line) {
    char quote = 0;
    // A "#" counts only outside quotes, at the line's start or after a space or tab: for `url: "a
    // #b" # c` the result is the second "#", and for `a#b` there is none.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            // Inside double quotes a backslash skips the escaped character, so an escaped quote
            // does not end the string.
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return i;
        } else if ((c == '"' || c == '\'') && (i == 0 || std::string_view(" \t-:[{,").find(line[i - 1]) != std::string_view::npos)) {
            quote = c;
        }
    }
    return std::nullopt;
}

bool CarriedMembers::take(const std::vector<std::string_view>& lines, const YAMLNode& entry, const YAMLNode& built) {
    // false when the entry has user members that cannot be moved; true when it has none or they
    // were taken.
    auto theirs = usersMembers(lines, entry, built, column_);
    if (!theirs) return false;
    if (theirs->members.empty()) return true;
    const std::string named = name(built);
    // A second entry with the same name is refused (false), not merged.
    if (byName_.count(named)) return false;
    // lines_ gathers the line ranges of the carried members of every entry taken.
    lines_.insert(lines_.end(), theirs->lines.begin(), theirs->lines.end());
    byName_.emplace(named, std::move(*theirs));
    return true;
}

std::map<std::string, std::string> CarriedMembers::texts() const {
    std::map<std::string, std::string> texts;
    for (const auto& [named, theirs] : byName_) texts.emplace(named, theirs.text);
    return texts;
}

void CarriedMembers::addTo(std::vector<YAMLNodePtr>& entries) const {
    // Entries are matched by their name. Each one with carried members is replaced by a copy that
    // has them after its built members.
    for (auto& entry : entries)
        if (auto theirs = byName_.find(name(*entry)); theirs != byName_.end()) entry = withUsersMembers(*entry, theirs->second);
}

std::string CarriedMembers::name(const YAMLNode& built) const {
    // The name member's scalar value, or an empty name when it has none.
    return std::string(built.member(nameKey_)->scalar().value_or(""));
}

OurLines ourLines(const YAMLSource& source, const std::vector<std::string_view>& lines, std::vector<LineRange> entries,
                  const std::vector<LineRange>& carried) {
    OurLines ours;
    std::vector<LineRange>& markers = ours.removed;
    // A block's first and last lines are its markers; a one-line block gives a single range.
    for (const LineRange& block : source.ourBlocks) {
        markers.push_back({block.first, block.first});
        if (block.last != block.first) markers.push_back({block.last, block.last});
    }
    const YAMLTextLines textLines = yamlTextLines(source.tree.root.get());
    auto add = [&](std::string_view comment) { ours.comments.append(ours.comments.empty() ? "" : "\n").append(comment); };
    for (const LineRange& marker : markers)
        if (auto comment = markerComment(lines[marker.first]); !comment.empty()) add(comment);
    for (const LineRange& entry : entries)
        for (std::size_t i = entry.first; i <= entry.last && i < lines.size(); ++i) {
            // Lines of value text are skipped because their "#" is data; marker lines were read
            // above, and carried members' lines move with those members.
            if (textLines.contains(i) || anyRangeContains(markers, i) || anyRangeContains(carried, i)) continue;
            const std::string_view content = lineContent(lines[i]);
            // A whole-line comment keeps its indentation; a trailing comment is kept from its "#"
            // on.
            if (text::startsWith(trimmedLine(lines[i]), "#")) add(content);
            else if (auto at = yamlCommentStart(content)) add(content.substr(*at));
        }
    // removed holds the markers and then every entry range. They may overlap, which
    // LinePlan::remove allows, since it only marks lines.
    ours.removed.insert(ours.removed.end(), entries.begin(), entries.end());
    ours.entries = std::move(entries);
    return ours;
}

LinePlan yamlLinePlan(const YAMLSource& source, const std::vector<std::string_view>& lines) {
    std::vector<LineRange> values;
    // Value-text ranges become the plan's values, so trimming and separated inserts leave blank
    // lines inside multi-line values alone.
    for (const auto& [first, last] : yamlTextLines(source.tree.root.get()).ranges) values.push_back({first, last});
    return LinePlan(lines, values);
}

void insertOurBlock(LinePlan& plan, std::size_t at, std::string_view block, const OurLines& ours, bool separated) {
    plan.insert(at, block, separated);
    // Inserted at the same line after the block, the kept comments land just below it, with no
    // separating blank line.
    if (!ours.comments.empty()) plan.insert(at, ours.comments);
}

void refuseAliasesOfOurEntries(const YAMLNode* kept, const OurLines& ours, const std::filesystem::path& file) {
    // Without a kept tree nothing can refer to our entries.
    const YAMLNode* alias = kept ? aliasInto(*kept, ours.entries) : nullptr;
    if (!alias) return;
    refuseEdit(file, "line " + std::to_string(alias->start.line + 1) + " holds the alias *" + alias->value +
                         ", which refers to Relayden's own entry (its anchor &" + alias->value + " stands on line " +
                         std::to_string(alias->target->start.line + 1) +
                         "); the install replaces that entry, so the file was left as it was. Copy the values in "
                         "place of the alias and install again.");
}

const YAMLNode* blockMappingRoot(const YAMLTree& document, const std::filesystem::path& file) {
    // An empty or null document gives nullptr, since there is no root to check.
    if (!document.root || document.root->isNull()) return nullptr;
    const YAMLNode& root = document.root->resolved();
    if (root.kind != YAMLNode::Kind::mapping)
        refuseEdit(file,
                   "the file does not hold \"key: value\" settings at its top level, so Relayden has nowhere to add "
                   "its own.");
    if (root.flow)
        refuseEdit(file,
                   "the file is written as one flow mapping ({ ... }, as JSON is). Relayden adds its settings as lines "
                   "of a block mapping, one \"key: value\" per line: rewrite the file so and install again.");
    return &root;
}

const YAMLNode* blockSequenceRoot(const YAMLTree& document, const std::filesystem::path& file) {
    if (!document.root || document.root->isNull()) return nullptr;
    const YAMLNode& root = document.root->resolved();
    if (root.kind != YAMLNode::Kind::sequence)
        refuseEdit(file, "the file does not hold a list at its top level, so Relayden has nowhere to add its entries.");
    if (root.flow)
        refuseEdit(file,
                   "the file holds its list in flow style ([ ... ]). Relayden adds its entries as \"- \" items of a "
                   "block list: rewrite the list so and install again.");
    return &root;
}

void requireYAMLLoadsAs(std::string_view text, const YAMLNode* expected, const YAMLRules& rules,
                        const std::filesystem::path& file) {
    bool equal = false;
    try {
        // The text is loaded again and compared with the expected tree; a load failure and a
        // difference are refused separately.
        equal = yamlDocumentEquals(text, expected, rules);
    } catch (const YAMLLoadError& e) {
        refuseChangeThatDoesNotLoad(file, "YAML", e.what());
    }
    if (!equal) refuseChangeNotAsIntended(file);
}

}  // namespace relayden
