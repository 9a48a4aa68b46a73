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
    return at == std::string_view::npos || (content[at] == '#' && at <= column);
}

// The last line a node's text reaches. An empty value has no text of its own: its
// position is the next token's, so it ends on its owner's line.
std::size_t lastLineOf(const YAMLNode& node, std::size_t ownerLine) {
    if (node.kind == YAMLNode::Kind::scalar && node.plain && node.value.empty()) return ownerLine;
    if (node.end.column == 0 && node.end.line > node.start.line) return node.end.line - 1;
    return node.end.line;
}

// The line above `next`, but never above `first`.
std::size_t lineBefore(std::size_t next, std::size_t first) { return next > first ? next - 1 : first; }

LineRange extent(const std::vector<std::string>& lines, std::size_t first, std::size_t last, std::size_t column) {
    last = std::max(first, std::min(last, lines.empty() ? first : lines.size() - 1));
    while (last > first && isSpacerAtOrLeftOf(lines[last], column)) --last;
    return {first, last};
}

// The line of an item's "-": the item's own first line, or a line above it that holds
// only the dash (and perhaps an anchor or a comment).
std::size_t dashLine(const std::vector<std::string>& lines, const YAMLNode& item) {
    std::size_t line = item.start.line;
    if (line < lines.size() && lines[line].substr(0, item.start.column).find('-') != std::string::npos) return line;
    while (line > 0) {
        --line;
        if (text::startsWith(trimmedLine(lines[line]), "-")) return line;
    }
    return item.start.line;
}

}  // namespace

MarkedBlocks findMarkedBlocks(std::string_view text, std::string_view start, std::string_view end) {
    MarkedBlocks found;
    std::optional<std::size_t> open;
    const std::vector<std::string> lines = linesKeepingEnds(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view content = trimmedLine(lines[i]);
        if (content == start) {
            if (open) {
                found.unmatchedStart = open;
                return found;
            }
            open = i;
        } else if (content == end) {
            found.blocks.push_back({open.value_or(i), i});
            open.reset();
        }
    }
    found.unmatchedStart = open;
    return found;
}

std::string unmatchedMarkerReason(std::size_t line, std::string_view start, std::string_view end) {
    return "line " + std::to_string(line + 1) + " holds \"" + std::string(start) + "\" without a \"" +
           std::string(end) + "\" after it, so where Relayden's lines end is unknown. Put \"" + std::string(end) +
           "\" on the line after the last of them (or remove them with the start line) and install again.";
}

std::string withoutSurroundingBlankLines(std::string_view text) {
    std::vector<std::string> lines = linesKeepingEnds(text);
    auto firstContent = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find_first_not_of(" \t\r\n") != std::string::npos;
    });
    lines.erase(lines.begin(), firstContent);
    std::string out = joinedLines(lines);
    while (!out.empty() && std::string_view(" \t\r\n").find(out.back()) != std::string_view::npos) out.pop_back();
    return out;
}

std::string indentedBlock(std::string_view block, std::string_view indentation) {
    if (indentation.empty()) return std::string(block);
    std::vector<std::string> lines;
    for (std::string_view line : text::components(block, "\n"))
        lines.push_back(std::string(indentation) + std::string(line));
    return text::join(lines, "\n");
}

std::string withYAMLBlockAppended(std::string_view text, std::optional<std::size_t> endMarkerLine,
                                  std::string_view block, std::string_view eol) {
    std::vector<std::string> lines = linesKeepingEnds(text);
    if (lines.empty()) {
        insertLines(lines, 0, block, eol);
        return joinedLines(lines);
    }
    std::size_t at = endMarkerLine.value_or(lines.size());
    insertLines(lines, at, "\n" + std::string(block), eol);
    if (!text::endsWith(lines.back(), "\n")) lines.back() += eol;
    return joinedLines(lines);
}

LineRange yamlMemberLines(std::string_view text, const YAMLNode& mapping, std::size_t i) {
    const std::vector<std::string> lines = linesKeepingEnds(text);
    const YAMLNode& key = *mapping.members[i].first;
    const std::size_t first = key.start.line;
    const std::size_t last = i + 1 < mapping.members.size()
                                 ? lineBefore(mapping.members[i + 1].first->start.line, first)
                                 : lastLineOf(*mapping.members[i].second, first);
    return extent(lines, first, last, key.start.column);
}

LineRange yamlItemLines(std::string_view text, const YAMLNode& sequence, std::size_t i) {
    const std::vector<std::string> lines = linesKeepingEnds(text);
    const std::size_t first = dashLine(lines, *sequence.items[i]);
    const std::size_t last = i + 1 < sequence.items.size() ? lineBefore(dashLine(lines, *sequence.items[i + 1]), first)
                                                           : lastLineOf(*sequence.items[i], first);
    return extent(lines, first, last, sequence.start.column);
}

YAMLTree loadYAMLForEdit(std::string_view text, const std::filesystem::path& file) {
    try {
        return loadYAMLDocument(text);
    } catch (const YAMLLoadError& e) {
        refuseEdit(file, std::string("the file does not load as YAML (") + e.what() +
                             "), and neither can the agent read it. Mend it and install again.");
    }
}

YAMLTree loadEditedYAML(std::string_view text, const std::filesystem::path& file) {
    try {
        return loadYAMLDocument(text);
    } catch (const YAMLLoadError& e) {
        refuseUnverifiedEdit(file, std::string("would not load as YAML (") + e.what() + ")");
    }
}

const YAMLNode* blockMappingRoot(const YAMLTree& document, const std::filesystem::path& file) {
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

}  // namespace relayden
