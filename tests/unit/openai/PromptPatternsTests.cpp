/*
 * Checks the hand-written matchers in PromptPatterns against the ICU patterns they stand in for,
 * through text::Regex. Random texts are built from pieces chosen for the edge cases: case folding,
 * Unicode line ends and spaces, combining marks, joiners and word-boundary characters. Each
 * generator uses a fixed seed, so any failure repeats. A last test feeds texts on which
 * backtracking patterns take quadratic time.
 */
#include <gtest/gtest.h>

#include <random>

#include "openai/PromptPatterns.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

// Joins between 0 and maxPieces pieces picked uniformly; pieces must not be empty, since pick's
// upper bound is its size minus one.
std::string randomText(std::mt19937& rng, const std::vector<std::string>& pieces, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string out;
    for (int n = count(rng); n > 0; --n) out += pieces[pick(rng)];
    return out;
}

// What the ICU pattern gives: the matched text after its first colon.
std::optional<std::string> icuLabeledValue(std::string_view text, std::string_view label) {
    // (?im) makes the match case-insensitive and lets ^ and $ match at each line; because \s also
    // matches line ends, the value may start on a later line.
    std::string pattern = "(?im)^\\s*" + std::string(label) + ":\\s*(.+)$";
    auto re = text::Regex::get(pattern);
    auto match = re->firstMatch(text);
    if (!match) return std::nullopt;
    auto whole = match->group(0);
    // The label holds no colon, so the first colon is the label's; the text after it keeps the
    // white space that \s* took, and the matcher must return that too.
    return std::string(whole.substr(whole.find(':') + 1));
}

TEST(PromptPatterns, LabeledLineValueAgreesWithICU) {
    const std::vector<std::string> pieces = {
        "Working directory:", "working DIRECTORY:", "Wor\u212Aing directory:", "WORKING directory", "Current ",
        "current working directory:", "Workspace root:", "Work\u017Fpace root folder:", "workspace ROOT folder:",
        " ", "\t", "\n", "\r\n", "\r", "\u000B", "\u0085", "\u2028", "\u00A0", "\u3000", "x", "/p", ":", "\u00e9",
        "\u0301", "\u00DF", "\uFB06", "W", "\u200B",
    };
    // Each pair holds the lower-case label given to labeledLineValue and the spelling put into the
    // regex; the (?i) flag makes them equivalent.
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"working directory", "Working directory"},
        {"current working directory", "Current working directory"},
        {"workspace root folder", "Workspace root folder"},
        {"workspace root", "Workspace root"},
    };
    // Fixed seed: the same 6000 texts on every run.
    std::mt19937 rng(7);
    int matched = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string text = randomText(rng, pieces, 9);
        for (const auto& [label, pattern] : labels) {
            auto mine = PromptPatterns::labeledLineValue(text, label);
            auto icu = icuLabeledValue(text, pattern);
            ASSERT_EQ(mine.has_value(), icu.has_value()) << text << " / " << label;
            if (mine) {
                ++matched;
                ASSERT_EQ(std::string(*mine), *icu) << text << " / " << label;
            }
        }
    }
    EXPECT_GT(matched, 500);  // the generator reaches the interesting cases
}

TEST(PromptPatterns, ListedExtensionAgreesWithICU) {
    const std::vector<std::string> pieces = {
        "a", "b", ".", "-", "js", "json", "ts", "tsx", "x", "_", " ", "/", "\u0301", "\u200B", "\u200D",
        "\u00e9", "1", ".md", "readme", "\n", "\u65E5", "\u00AD", "swift", ".yml", "go", "-.", "\U0001F600",
    };
    // Needs a name of word characters, dots and hyphens, a dot, a listed extension and a word
    // boundary, so "a.mdx" does not match while "a.md" does.
    auto re = text::Regex::get(
        R"(\b[\w.-]+\.(html|css|js|ts|tsx|jsx|json|md|txt|py|rb|go|rs|swift|toml|yaml|yml)\b)");
    std::mt19937 rng(11);
    int found = 0;
    for (int i = 0; i < 20000; ++i) {
        // The combining mark, zero-width joiner, soft hyphen, CJK and emoji pieces move the
        // Unicode \w and \b boundaries that the matcher has to copy.
        std::string text = randomText(rng, pieces, 8);
        bool icu = re->search(text);
        ASSERT_EQ(PromptPatterns::containsFileNameWithListedExtension(text), icu) << text;
        found += icu;
    }
    EXPECT_GT(found, 1000);
}

TEST(PromptPatterns, WordListsAgreeWithICU) {
    const std::vector<std::string> pieces = {
        "run", "running", "re", "start", "look at", "look", " at", "set up", "set", "up", " ", "_", "-", ".", "a",
        "1", "\u0301", "\u200B", "\u200D", "\u00e9", "\u65E5", "\n", "x", "cli", "s", "\u00AD", "i\u0307",
    };
    // The multi-word entries must match across their space, and \b keeps "running" or "restart"
    // from counting as "run" or "start".
    auto icu = text::Regex::get(R"(\b(run|start|look at|set up|cli)\b)");
    std::mt19937 rng(13);
    int found = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(rng, pieces, 6);
        bool expected = icu->search(text);
        ASSERT_EQ(PromptPatterns::containsWord(text, {"run", "start", "look at", "set up", "cli"}), expected) << text;
        found += expected;
    }
    EXPECT_GT(found, 1000);
}

TEST(PromptPatterns, SeveralWordListsInOnePassAnswerAsEachAlone) {
    const std::vector<std::string> pieces = {"run", "running", "set up", "set", " up", " ", "_", "\u0301", "\u00e9",
                                             "cli", "start", "x", "look at", ".", "\u200D"};
    std::mt19937 rng(17);
    for (int i = 0; i < 5000; ++i) {
        std::string text = randomText(rng, pieces, 6);
        // Bit i is set when list i is found; "run" sits in the first and third lists, so one word
        // may set two bits.
        unsigned expected = (PromptPatterns::containsWord(text, {"run", "cli"}) ? 1u : 0u) |
                            (PromptPatterns::containsWord(text, {"set up", "start"}) ? 2u : 0u) |
                            (PromptPatterns::containsWord(text, {"look at", "run"}) ? 4u : 0u);
        ASSERT_EQ(PromptPatterns::wordListsFound(text, {{"run", "cli"}, {"set up", "start"}, {"look at", "run"}}),
                  expected)
            << text;
    }
}

TEST(PromptPatterns, HostileTextStaysLinear) {
    // Quadratic for the backtracking patterns; each of these takes a few milliseconds here.
    std::string blankLines(100000, '\n');
    // The label is not at a line start, so nothing matches after 100,000 empty lines.
    EXPECT_EQ(PromptPatterns::labeledLineValue(blankLines + "x Working directory:", "working directory"),
              std::nullopt);
    std::string spaces = "Working directory:" + std::string(1 << 20, '\n');
    // The label is followed only by line feeds, so no line holds the .+ value.
    EXPECT_EQ(PromptPatterns::labeledLineValue(spaces, "working directory"), std::nullopt);

    std::string dotted;
    while (dotted.size() < (1u << 20)) dotted += "a.";
    EXPECT_FALSE(PromptPatterns::containsFileNameWithListedExtension(dotted));
    EXPECT_TRUE(PromptPatterns::containsFileNameWithListedExtension(dotted + "a.md"));
    // "a.mdx" ends in md only as a prefix of the word, so no boundary follows it.
    EXPECT_FALSE(PromptPatterns::containsFileNameWithListedExtension(dotted + "a.mdx"));
    EXPECT_FALSE(PromptPatterns::containsWord(dotted, {"create", "app"}));
    EXPECT_TRUE(PromptPatterns::containsWord(dotted + " app", {"create", "app"}));
}

}  // namespace
