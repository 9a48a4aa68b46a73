/*
 * Checks the line-based YAML helpers for marker blocks, top-level keys, top-level list items,
 * top-level values and scalar unquoting, each a free function fed a table of named inputs and
 * compared byte for byte with the expected text or value. The cases fix the rules these helpers
 * keep: which lines count as a match, what happens to final line feeds and CR LF endings, and what
 * they do on empty text, unclosed blocks or lines that only resemble a match. The tests share no
 * state; each builds its inputs inline and prints the case's name on failure.
 */
#include <gtest/gtest.h>

#include "provisioning/YAMLMarkerEditing.h"

namespace relayden {
namespace {

using Names = std::set<std::string, std::less<>>;

// One table row: the name printed on failure, the text handed to the helper, and the exact text it
// must return.
struct EditCase {
    const char* name;
    std::string input;
    std::string expected;
};

// A block runs from start marker through end marker and both markers go with it, while blank lines
// around it stay. A start with no end drops everything after it, so "a\n\n#
// relayden-start\nx\ny\n" comes back as "a\n". A lone end marker goes on its own.
TEST(YAMLMarkerEditing, RemoveMarkedBlock) {
    const std::string s = "# relayden-start", e = "# relayden-end";
    // Trailing spaces and tabs after a marker are tolerated but a second CR is not, so "#
    // relayden-start\r\r\n" stays as text; other CR LF lines keep their endings on output.
    const EditCase cases[] = {
        {"empty text", "", ""},
        {"no markers, final LF kept", "a: 1\nb: 2\n", "a: 1\nb: 2\n"},
        {"block between lines", "models:\n  # relayden-start\n  - name: x\n  # relayden-end\n  - name: y\n",
         "models:\n  - name: y\n"},
        {"markers with trailing spaces and tabs", "a\n# relayden-start \t\nx\n\t# relayden-end  \nb", "a\nb"},
        {"marker with more text is no marker", "a\n# relayden-start # mine\nb", "a\n# relayden-start # mine\nb"},
        {"two blocks, text between stays", "# relayden-start\nx\n# relayden-end\nmid\n# relayden-start\ny\n# relayden-end",
         "mid"},
        {"start without end drops the rest", "a\n\n# relayden-start\nx\ny\n", "a\n"},
        {"lone end marker goes by itself", "a\n# relayden-end\nb", "a\nb"},
        {"blank lines around the block stay", "a\n\n# relayden-start\nx\n# relayden-end\n\nb", "a\n\n\nb"},
        {"CR LF markers found, other lines copied", "a: 1\r\n  # relayden-start\r\n  x\r\n  # relayden-end\r\nb: 2\r\n",
         "a: 1\r\nb: 2\r\n"},
        {"only one CR is stripped", "# relayden-start\r\r\nx\n", "# relayden-start\r\r\nx\n"},
    };
    // The case name goes to the failure message so the failing row can be told apart in the loop.
    for (const auto& c : cases) EXPECT_EQ(removeMarkedBlock(c.input, s, e), c.expected) << c.name;
}

// A line matches when it starts in column zero with a listed key, optional spaces, then a colon.
// Only that line goes: lines indented beneath it stay, so "openai-api-key:\n  nested: 1\ny: 2"
// becomes "  nested: 1\ny: 2".
TEST(YAMLMarkerEditing, RemoveTopLevelKeys) {
    // Keys match whole, so weak-model and models are not taken for model.
    const Names keys = {"model", "openai-api-key"};
    const EditCase cases[] = {
        {"key with space", "model: gpt-4\nx: 1", "x: 1"},
        {"key without space", "model:gpt-4\nx: 1", "x: 1"},
        {"space before colon", "model : x\nx: 1", "x: 1"},
        {"indented line stays", "  model: x\n", "  model: x\n"},
        {"tab-indented line stays", "\tmodel: x", "\tmodel: x"},
        {"comment stays", "# model: x", "# model: x"},
        {"other keys stay", "weak-model: x\nmodels: x", "weak-model: x\nmodels: x"},
        {"nested value lines stay", "openai-api-key:\n  nested: 1\ny: 2", "  nested: 1\ny: 2"},
        {"every occurrence goes", "model: a\nb: 1\nmodel: c\n", "b: 1\n"},
        {"line without colon stays", "model\n", "model\n"},
        {"CR LF line goes, CR LF neighbours stay", "a: 1\r\nmodel: x\r\nb: 2\r\n", "a: 1\r\nb: 2\r\n"},
        {"CR LF comment stays", "# model: x\r\n", "# model: x\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(removeTopLevelYAMLKeys(keys, c.input), c.expected) << c.name;
}

// An item matches when its dash is in column zero and its first line is "name:" with a listed
// name, quoted or plain, with any trailing comment ignored. Everything up to the next column-zero
// dash goes with it, blank lines, comments and even an unindented key included. Matching is whole
// and case-sensitive, so "xy" and "X" stay.
TEST(YAMLMarkerEditing, RemoveTopLevelListItems) {
    const Names names = {"openai/composer-2.5", "x"};
    const EditCase cases[] = {
        {"middle item with its blank and comment lines",
         "- name: a\n  k: 1\n- name: openai/composer-2.5\n  k: 2\n\n# note\n- name: c\n  k: 3\n",
         "- name: a\n  k: 1\n- name: c\n  k: 3\n"},
        {"quoted name", "- name: \"x\"\n  k: 1\n- name: y", "- name: y"},
        {"apostrophes and a trailing comment", "- name: 'x' # mine\n  k: 1\n- name: y", "- name: y"},
        {"item not starting with a name line is kept", "- model: x\n  k: 1\n", "- model: x\n  k: 1\n"},
        {"top-level key after a removed item goes too", "- name: x\nafter: 1\n- name: y\n", "- name: y\n"},
        {"indented item is no top-level item", "list:\n  - name: x\n", "list:\n  - name: x\n"},
        {"other names stay", "- name: xy\n- name: X\n", "- name: xy\n- name: X\n"},
        {"last item removed to the end", "- name: y\n- name: x\n  k: 1\n", "- name: y"},
        {"CR LF", "- name: a\r\n- name: x\r\n  k: 1\r\n- name: c\r\n", "- name: a\r\n- name: c\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(removeTopLevelYAMLListItems(names, c.input), c.expected) << c.name;
}

// Returns the value on the first column-zero line holding the key, with quotes and a trailing
// comment stripped, or nullopt when no such line exists. A key whose value sits on the lines below
// yields an empty string rather than nullopt. Only the first colon splits, so a URL keeps its
// port.
TEST(YAMLMarkerEditing, TopLevelValue) {
    struct Case {
        const char* name;
        std::string key, input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"first top-level line wins", "model", "# model: a\n  model: b\nmodel: \"c\" # note\nmodel: d\n", "c"},
        {"missing key", "model", "weak-model: x\n", std::nullopt},
        {"nested value is empty", "model", "model:\n  a: 1\n", ""},
        {"space before colon", "model", "model : x", "x"},
        {"value keeps later colons", "openai-api-base", "openai-api-base: http://127.0.0.1:8787/v1", "http://127.0.0.1:8787/v1"},
        {"CR LF", "model", "model: x\r\nb: 1\r\n", "x"},
        {"CR LF quoted", "model", "model: 'x'\r\n", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(topLevelYAMLValue(c.key, c.input), c.expected) << c.name;
}

// Quotes come off only when the first and last characters are the same quote mark, and "\"" alone
// stays. A comment is cut at the first space and number sign even inside quotes, so "\"a #b\""
// leaves "\"a", whose quotes no longer match. Escapes are not read, and the text is trimmed only
// when a comment was cut.
TEST(YAMLMarkerEditing, UnquotedScalar) {
    const EditCase cases[] = {
        {"apostrophes", "'x'", "x"},
        {"double quotes", "\"x\"", "x"},
        {"mismatched quotes", "\"x'", "\"x'"},
        {"a lone quote", "\"", "\""},
        {"empty quotes", "\"\"", ""},
        {"no space before the number sign", "a#b", "a#b"},
        {"comment cut inside quotes", "\"a #b\"", "\"a"},
        {"comment cut and trimmed", "x  # note", "x"},
        {"not trimmed without a comment", " x ", " x "},
        {"escapes stay", "\"a\\\\b\"", "a\\\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(unquotedYAMLScalar(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace relayden
