/*
 * Tests the local answer to title-generation requests, which needs no model call. A chat body or a
 * parsed message list is recognised as a title request from its system and user messages. A seed
 * text is then picked from the last user message that has one, cleaned by cleanTitleSeed and
 * shortened by conciseTitle, with "New Conversation" when nothing is left. The cleaner is also
 * checked against a regex-based version and on a 16 MB text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/TitleGeneration.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

// Parses the text and hands the array's elements to localTitleGenerationOutput; the dereference
// assumes the text is a JSON array.
std::optional<std::string> title(std::string_view messagesJSON) {
    JSONValue list = JSONReader::parse(messagesJSON);
    return localTitleGenerationOutput(*list.arrayValue());
}

// The system text is matched without regard to case. The quoted seed loses the leading phrase and
// its quotes, and the answer carries fixed local agent and run ids and no tool calls.
TEST(LocalTitle, AnswersATitleRequestLocally) {
    auto output = localChatShortcutOutput(R"({"model":"m","messages":[
        {"role":"system","content":"You are a TITLE GENERATOR. Output a Thread Title only."},
        {"role":"user","content":"Generate a title for this conversation:\n\"Rename the settings page\""}]})");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "Rename the settings page");
    EXPECT_TRUE(output->toolCalls.empty());
    EXPECT_EQ(output->agentID, "local-title");
    EXPECT_EQ(output->runID, "run-local-title");
}

TEST(LocalTitle, RecognisesOnlyTitleRequests) {
    const char* asked = R"({"role":"user","content":"generate a title for this conversation: x"})";
    // Builds a two-message list from the given system message and the fixed user message that asks
    // for a title of "x".
    auto with = [&](const std::string& system) { return title("[" + system + "," + asked + "]"); };
    // "title generator" together with "brief title" is enough to recognise the request.
    EXPECT_EQ(with(R"({"role":"system","content":"You are a title generator. Generate a brief title."})"), "x");
    // "title generator" alone does not mark a title request.
    EXPECT_EQ(with(R"({"role":"system","content":"You are a title generator."})"), std::nullopt);
    // The cue must sit in a system-role message; the same words in a developer message do not
    // count.
    EXPECT_EQ(with(R"({"role":"developer","content":"You are a title generator. thread title"})"), std::nullopt);
    // Without the asking phrase in a user message there is no title, even when the system cue is
    // present.
    EXPECT_EQ(title(R"([{"role":"system","content":"title generator, thread title"},
                         {"role":"user","content":"name this chat"}])"),
              std::nullopt);
    // A body whose messages is not an array gives no shortcut rather than an error.
    EXPECT_EQ(localChatShortcutOutput(R"({"messages":"nope"})"), std::nullopt);
    EXPECT_EQ(localChatShortcutOutput(R"({"messages":[{"role":"user","content":"hello"}]})"), std::nullopt);
}

TEST(LocalTitle, TitleComesFromTheLastSeed) {
    // Both cues appear in lower case with other text between them.
    const char* system = R"({"role":"system","content":"title generator / thread title"})";
    // The bare phrase leaves no seed of its own: OpenCode sends the text in a later message.
    EXPECT_EQ(title(std::string("[") + system + R"(,
        {"role":"user","content":"Generate a title for this conversation:\n"},
        {"role":"user","content":"\"list the files in the current folder\""}])"),
              "list the files in the current folder");
    // The only user message is the bare phrase, so the seed is empty and the fallback title is
    // given.
    EXPECT_EQ(title(std::string("[") + system + R"(,
        {"role":"user","content":"Generate a title for this conversation:"}])"),
              "New Conversation");
    // The phrase counts anywhere in the text, but is only removed where it opens it.
    EXPECT_EQ(title(std::string("[") + system + R"(,
        {"role":"user","content":"Please GENERATE A TITLE FOR THIS CONVERSATION: now"}])"),
              "Please GENERATE A TITLE FOR THIS CONVERSATION: now");
}

TEST(LocalTitle, CleanTitleSeed) {
    // White space runs collapse to one space and the ends are trimmed: "  a \n\t b  " gives "a b".
    EXPECT_EQ(cleanTitleSeed("  a \n\t b  "), "a b");
    // Phrase removed, then the quote pairs peeled one layer at a time with trimming in between:
    // "\"'Two layers'\"" becomes "'Two layers'", then "Two layers".
    EXPECT_EQ(cleanTitleSeed("Generate a title for this conversation:\n\n  \"'Two layers'\" "), "Two layers");
    // Only a matching pair is peeled; an empty pair leaves "", and a lone quote is kept because a
    // pair needs two characters.
    EXPECT_EQ(cleanTitleSeed("\"mixed'"), "\"mixed'");
    EXPECT_EQ(cleanTitleSeed("\"\""), "");
    EXPECT_EQ(cleanTitleSeed("'"), "'");
}

// The seed cleaning as three pattern replacements, kept to show the one-pass cleaning answers the same.
std::string patternCleanedSeed(std::string_view seed) {
    // The regex library's \s decides which code points count as white space, so the seed list
    // below checks that the one-pass cleaner collapses the same ones.
    std::string s = text::trimmed(text::Regex::get(R"(\s+)")->replaceAll(seed, " "));
    // Matched case-insensitively and only at the start of the already trimmed text, so "Please
    // generate a title..." keeps the phrase.
    s = text::Regex::get(R"((?i)^generate a title for this conversation:\s*)")->replaceAll(s, "");
    auto wrapped = [](std::string_view v) {
        if (text::graphemeCount(v) < 2) return false;
        auto first = text::graphemePrefix(v, 1), last = text::graphemeSuffix(v, 1);
        return (first == "\"" && last == "\"") || (first == "'" && last == "'");
    };
    while (wrapped(s)) s = text::trimmed(std::string_view(s).substr(1, s.size() - 2));
    return s;
}

TEST(LocalTitle, CleanTitleSeedAnswersAsThePatterns) {
    // The RELAYDEN_GCC12_STRING_INSERT pair from CompilerWarnings.h brackets the initialiser of
    // string literals and concatenations.
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    const std::vector<std::string> seeds = {
        "",
        "   ",
        "plain",
        "  a \n\t b  ",
        "tabs\t\t\tand\r\nlines\u000b\u000c end",
        "no\u00a0break\u2003em\u2028line\u2029para\u0085next\u3000wide",
        "zero\u200bwidth stays",
        "Generate a title for this conversation:\n\n  \"'Two layers'\" ",
        "GENERATE A TITLE FOR THIS CONVERSATION:x",
        "generate a title for thi\u017f conversation: long s",
        "Generate a title for this conversation",
        "Please generate a title for this conversation: now",
        "\"mixed'",
        "\"\"",
        "'",
        "\" ' \" inner ' \"  '",
        "\"e\u0301\"",
        "\"\u00e9t\u00e9\"",
        "caf\u00e9 \U0001F600 \U0001F469\u200d\U0001F4BB   done ",
        std::string(600, ' ') + "Generate a title for this conversation: far",
        "Generate a title for this conversation:" + std::string(700, '\t') + "tail",
    };
    RELAYDEN_GCC12_STRING_INSERT_END
    for (const auto& seed : seeds) EXPECT_EQ(cleanTitleSeed(seed), patternCleanedSeed(seed)) << seed;
}

TEST(LocalTitle, HugeSeedIsCleanedWhole) {
    // 16 MB with a million runs of white space; the pattern replacement gave up on such a text.
    std::string seed;
    // Reserving the final size up front keeps the loop of appends from reallocating.
    seed.reserve(16u << 20);
    while (seed.size() < (16u << 20)) seed += "word\t \n" + std::string(10, 'x') + " ";
    std::size_t runs = 0;
    // A run is counted at each white space byte that starts the text or follows a non-white-space
    // byte.
    for (std::size_t i = 0; i < seed.size(); ++i) runs += (seed[i] == ' ' || seed[i] == '\t' || seed[i] == '\n') &&
                                                         (i == 0 || !(seed[i - 1] == ' ' || seed[i - 1] == '\t' ||
                                                                      seed[i - 1] == '\n'));
    ASSERT_GT(runs, 1'000'000u);
    // Wrapping the text in quotes also makes the quote peeling run on the whole 16 MB.
    std::string cleaned = cleanTitleSeed("\"" + seed + "\"");
    EXPECT_EQ(cleaned.find_first_of("\t\n"), std::string::npos);
    EXPECT_EQ(cleaned.find("  "), std::string::npos);
    // The first unit becomes "word xxxxxxxxxx " (16 characters) and the next starts "word ", 21 in
    // all.
    EXPECT_EQ(cleaned.substr(0, 21), "word xxxxxxxxxx word ");
    // Applied to the raw seed, conciseTitle collapses the tabs and line feeds too: three
    // 16-character units end at 47 characters, the last space before the 50-character limit.
    EXPECT_EQ(conciseTitle(seed), "word xxxxxxxxxx word xxxxxxxxxx word xxxxxxxxxx");
}

TEST(LocalTitle, ConciseTitle) {
    // 120 characters of words: cut at the last space among the first 50, no trailing space.
    std::string words;
    while (words.size() < 120) words += "word ";
    // Twenty-four copies of "word " fill exactly 120 characters.
    words.resize(120);
    std::string t = conciseTitle(words);
    EXPECT_LE(text::graphemeCount(t), 50u);
    // The first 50 characters are ten "word " units ending in a space, so the cut leaves 49
    // characters.
    EXPECT_EQ(t, "word word word word word word word word word word");

    std::string solid(60, 'x');
    // With no space the text is cut hard at 50.
    EXPECT_EQ(conciseTitle(solid), std::string(50, 'x'));
    // The only space has just 10 characters before it: keep all 50.
    std::string early = std::string(10, 'a') + " " + std::string(60, 'b');
    EXPECT_EQ(conciseTitle(early), early.substr(0, 50));
    // 16 characters before the space is enough.
    std::string enough = std::string(16, 'a') + " " + std::string(60, 'b');
    // Cutting at a space 10 characters in is refused and 16 is accepted, so the least prefix kept
    // lies between 11 and 16.
    EXPECT_EQ(conciseTitle(enough), std::string(16, 'a'));
    EXPECT_EQ(conciseTitle("  "), "New Conversation");
    // Characters are user-perceived characters.
    std::string accents;
    // Sixty graphemes of two code points each; the cut counts graphemes, not code points or bytes.
    for (int i = 0; i < 60; ++i) accents += "e\u0301";
    EXPECT_EQ(text::graphemeCount(conciseTitle(accents)), 50u);
}

}  // namespace
