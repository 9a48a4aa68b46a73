/*
 * Checks line-level YAML editing: finding marked blocks and removing their lines, mapping a key or
 * list item of a loaded tree to the text lines that hold it, and a LinePlan that collects inserts,
 * replacements and removals against the original lines and renders them in a chosen line ending.
 * Line ranges are zero-based and include both ends, so {1, 3} covers start marker, the line
 * between and end marker. The member and item tests pass both the loaded root and linesKeepingEnds
 * of the same text, so the two must come from identical input.
 */
#include <gtest/gtest.h>

#include "provisioning/formats/YAMLLineEditing.h"

namespace relayden {
namespace {

// The marker pair all block cases are searched for.
const std::string s = "# relayden-start", e = "# relayden-end";

// When a start is left open, findMarkedBlocks returns its index and an empty block list, so
// withoutLines changes nothing and a broken pair costs the user no lines; a second start inside an
// open block reports the first start. A marker may be followed by whitespace and a comment, but "#
// relayden-start-old" or "# relayden-end mine" is no marker.
TEST(YAMLLineEditing, MarkedBlocksAndWhatRemainsWithoutThem) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<LineRange> blocks;
        std::optional<std::size_t> unmatched;
        std::string remaining;
    };
    const Case cases[] = {
        {"empty text", "", {}, {}, ""},
        {"no markers, final LF kept", "a: 1\nb: 2\n", {}, {}, "a: 1\nb: 2\n"},
        {"block between lines",
         "models:\n  # relayden-start\n  - name: x\n  # relayden-end\n  - name: y\n",
         {{1, 3}},
         {},
         "models:\n  - name: y\n"},
        {"markers with trailing spaces and tabs",
         "a\n# relayden-start \t\nx\n\t# relayden-end  \nb",
         {{1, 3}},
         {},
         "a\nb"},
        // A comment the user put after a marker is theirs (an install moves it below the block).
        {"marker with a comment after it",
         "a\n# relayden-start # mine\nx\n# relayden-end\t# done\nb",
         {{1, 3}},
         {},
         "a\nb"},
        {"marker with more text is no marker",
         "a\n# relayden-start-old\n# relayden-end mine\nb",
         {},
         {},
         "a\n# relayden-start-old\n# relayden-end mine\nb"},
        {"two blocks, text between stays",
         "# relayden-start\nx\n# relayden-end\nmid\n# relayden-start\ny\n# relayden-end",
         {{0, 2}, {4, 6}},
         {},
         "mid\n"},
        {"lone end marker goes by itself", "a\n# relayden-end\nb", {{1, 1}}, {}, "a\nb"},
        {"CR LF markers found, other lines copied",
         "a: 1\r\n  # relayden-start\r\n  x\r\n  # relayden-end\r\nb: 2\r\n",
         {{1, 3}},
         {},
         "a: 1\r\nb: 2\r\n"},
        // The user deleted our end line: what follows the start is theirs as much as ours.
        {"start without end is reported, nothing removed",
         "a\n\n# relayden-start\nx\nmine: 1\n",
         {},
         2,
         "a\n\n# relayden-start\nx\nmine: 1\n"},
        {"a start inside an open block is reported",
         "# relayden-start\nx\n# relayden-start\ny\n# relayden-end\n",
         {},
         0,
         "# relayden-start\nx\n# relayden-start\ny\n# relayden-end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedBlocks found = findMarkedBlocks(c.input, s, e);
        EXPECT_EQ(found.blocks, c.blocks);
        EXPECT_EQ(found.unmatchedStart, c.unmatched);
        // withoutLines also runs on the reported cases, where blocks is empty, to show the text
        // comes back unchanged.
        EXPECT_EQ(withoutLines(c.input, found.blocks), c.remaining);
    }
    EXPECT_EQ(unmatchedMarkerReason(2, s, e).rfind("line 3 holds \"# relayden-start\" without a \"# relayden-end\"", 0),
              0u);
}

// A key's lines as a YAML reader sees its value, for the key "k" of each text.
TEST(YAMLLineEditing, MemberLinesCoverTheWholeValue) {
    struct Case {
        const char* name;
        std::string text;
        LineRange lines;
    };
    // The range runs from the key's line through the value's last line; an indented comment after
    // the value belongs to the key, while a blank line or a column-zero comment does not. A line
    // inside a folded scalar that looks like a comment is part of the value.
    const Case cases[] = {
        {"value on the key's line", "a: 1\nk: v\nb: 2\n", {1, 1}},
        {"value on the next line", "a: 1\nk:\n  sk-user-secret\nb: 2\n", {1, 2}},
        {"folded value with a line that looks like a comment", "k: >-\n  one\n  # two\n\nb: 2\n", {0, 2}},
        {"nested mapping", "k:\n  x: 1\n  y:\n    - 2\nb: 2\n", {0, 3}},
        {"comment above the next key stays with it", "k: v\n  # about k\n\n# about b\nb: 2\n", {0, 1}},
        {"last key, nothing after", "a: 1\nk: |\n  text\n", {1, 2}},
        {"last key with an empty value and a comment after", "a: 1\nk:\n# end\n", {1, 1}},
        {"quoted value over two lines", "k: \"one\n  two\"\nb: 2\n", {0, 1}},
        {"CR LF", "k:\r\n  v\r\nb: 2\r\n", {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YAMLTree document = loadYAMLDocument(c.text);
        const YAMLNode& root = *document.root;
        // memberIndex is dereferenced unchecked, so every text must hold k at top level.
        EXPECT_EQ(yamlMemberLines(linesKeepingEnds(c.text), root, *root.memberIndex("k")), c.lines);
    }
}

// An item's range starts at its dash, also when the dash stands alone, and ends at its last
// content line; a blank line or comment before the next dash, and a closing "...", lie outside it.
TEST(YAMLLineEditing, ItemLinesFromTheDash) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t item;
        LineRange lines;
    };
    const Case cases[] = {
        {"middle item, comment above the next stays", "- name: a\n- name: b\n  k: 1\n\n# c's\n- name: c\n", 1, {1, 2}},
        {"dash alone on its line", "- name: a\n-\n  name: b\n- name: c\n", 1, {1, 2}},
        {"indented list, last item", "  - name: a\n  - name: b\n    k: 1\n...\n", 1, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YAMLTree document = loadYAMLDocument(c.text);
        EXPECT_EQ(yamlItemLines(linesKeepingEnds(c.text), *document.root, c.item), c.lines);
    }
}

// A block appended after one blank line, inside the document (before its "..."), in the
// file's line ending; edits named by the lines as they were.
TEST(YAMLLineEditing, BlockAppendedInsideTheDocumentInTheFilesLineEnding) {
    // Trailing and leading blank lines are trimmed first, then the block goes in before original
    // line at with the flag set, which the cases show puts one blank line before it unless it
    // starts the text or one already precedes.
    auto appended = [](const std::string& text, std::size_t at, const std::string& block, const char* eol) {
        LinePlan plan(linesKeepingEnds(text));
        plan.trimBlankLines();
        plan.insert(at, block, true);
        return plan.text(eol);
    };
    // Every rendered line, the last included, ends in eol.
    EXPECT_EQ(appended("", 0, "x: 1\ny: 2", "\n"), "x: 1\ny: 2\n");
    EXPECT_EQ(appended("a: 1", 1, "x: 1", "\n"), "a: 1\n\nx: 1\n");
    EXPECT_EQ(appended("a: 1\r\n", 1, "x: 1\ny: 2", "\r\n"), "a: 1\r\n\r\nx: 1\r\ny: 2\r\n");
    // Index 1 is the "..." line, so the block lands inside the document and the comment after
    // "..." stays after it.
    EXPECT_EQ(appended("a: 1\n...\n# after\n", 1, "x: 1", "\n"), "a: 1\n\nx: 1\n...\n# after\n");
    // The blank line an earlier block left above "..." is not doubled.
    EXPECT_EQ(appended("a: 1\n\n...\n", 2, "x: 1", "\n"), "a: 1\n\nx: 1\n...\n");
    // Whitespace-only lines count as blank and are trimmed from both ends; index 5 lies past the
    // original last line, so the block goes at the end.
    EXPECT_EQ(appended("\n \n  a: 1\n\n \t\n", 5, "x: 1", "\n"), "  a: 1\n\nx: 1\n");

    // The two-argument insert adds no blank line; the unterminated "b" gains eol, and the LF
    // inside the inserted block is rendered as eol too.
    LinePlan unended(linesKeepingEnds("a\r\nb"));
    unended.insert(2, "c\nd");
    EXPECT_EQ(unended.text("\r\n"), "a\r\nb\r\nc\r\nd\r\n");

    LinePlan plan(linesKeepingEnds("k: []  # none\nx: 1\ny: 2\n"));
    plan.replace(0, "k:  # none");
    plan.remove({{1, 1}});
    plan.insert(1, "  - a");
    plan.insert(1, "  - b");
    EXPECT_EQ(plan.text("\n"), "k:  # none\n  - a\n  - b\ny: 2\n");
}

}  // namespace
}  // namespace relayden
