#include <gtest/gtest.h>

#include "support/ClientPattern.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;

namespace {

// Texts that tell ICU's meaning from RE2's own: Unicode digits, letters, marks and spaces,
// every line terminator at the end, and plain ASCII.
const std::vector<std::string> kSubjects = {
    "", "abc", "ABC", "a1_", "2024-01-31", "x@example.com", "https://a.b/c", "a b", "a\tb",
    "abc\n", "abc\r\n", "abc\r", "abc\u2028", "abc\u0085", "abc\n\n", "a\nb", "a\rb", "a\u2029b",
    "\u0663\u0664", "\u00e9t\u00e9", "e\u0301", "\u00a0", "\u3000x", "\u2003", "snake_case", "\u2167",
    "\u24b6", "x\u200dy", "\u00df", "K", "\u212a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", "caf\u00e9 bar",
};

TEST(ClientPattern, OrdinaryPatternsAnswerAsICUDoes) {
    const std::vector<std::string> patterns = {
        "^[a-z]+$", "^[A-Za-z0-9_-]+$", "^\\d{4}-\\d{2}-\\d{2}$", "^https?://", "\\w+@\\w+\\.\\w+", "^\\S+$",
        "\\s", "^\\w+$", "^\\W", "\\D", ".", "^.$", "^.+$", "a.b", "b$", "c$", "^abc$", "^(abc|x)$", "^a$|^abc$",
        "\\bbar\\b", "\\Bb", "(?i)^abc$", "(?i)k", "^[^\\s]+$", "[\\d\\s]", "[\\w.]+", "\\x{e9}", "\\u00e9",
        "\\p{L}+", "\\p{Nd}", "\\P{L}", "^\\Qa.b\\E", "(?:ab)+", "(?<year>\\d{4})-", "a{2,}", "a+?b", "a\\.b",
        "^(a+)+$", "^(.*)*x$", "[-a]", "[a-]", "\\$", "^\\s*$", "\\A\\w", "\\w\\z", "\\e", "#", "a b",
    };
    for (const auto& pattern : patterns) {
        auto client = text::ClientPattern::get(pattern);
        auto icu = text::Regex::get(pattern);
        ASSERT_TRUE(client && icu) << pattern;
        EXPECT_TRUE(text::ClientPattern::linearForm(pattern)) << pattern;
        for (const auto& subject : kSubjects) {
            auto expected = icu->searchWithinTimeLimit(subject);
            if (!expected) continue;  // ICU gave up; RE2 answers
            EXPECT_EQ(client->search(subject, 1000), expected) << pattern << " on \"" << subject << "\"";
        }
    }
}

TEST(ClientPattern, WhatRE2CannotExpressStaysWithICU) {
    const std::vector<std::string> patterns = {
        "^(?!\\.)[a-z.]+$", "(?<=a)b", "(a)\\1", "a*+", "a{2}+", "(?>a+)b", "[[:alpha:]]+", "[a-z&&[^aeiou]]",
        "[[a-c][x-z]]", "(?m)^b$", "(?s)a.b", "\\Gx", "abc\\Z", "a$\\n", "(a$|b)\\n", "\\h", "\\R", "[\\W]",
    };
    for (const auto& pattern : patterns) {
        auto client = text::ClientPattern::get(pattern);
        auto icu = text::Regex::get(pattern);
        ASSERT_TRUE(client && icu) << pattern;
        EXPECT_FALSE(text::ClientPattern::linearForm(pattern)) << pattern;
        for (const auto& subject : kSubjects)
            EXPECT_EQ(client->search(subject, 1000), icu->searchWithinTimeLimit(subject)) << pattern << " on \"" << subject << "\"";
    }
    // A word boundary or case folding over a text beyond ASCII is ICU's to judge.
    auto boundary = text::ClientPattern::get("\\bbar\\b");
    EXPECT_TRUE(boundary->linearFor("a bar"));
    EXPECT_FALSE(boundary->linearFor("caf\u00e9 bar"));
}

// Where RE2's reading of a pattern differs from ICU's, the answer is ICU's.
TEST(ClientPattern, AnswersWhereRE2ReadsOtherwiseAreICUs) {
    struct Case {
        std::string pattern;
        std::string subject;
        bool expected;  // ICU's own answer, checked below as well
    };
    const std::vector<Case> cases = {
        // "$" never stands between the two characters of a final "\r\n".
        {R"(^[^\n]+$)", "\r\n", false},
        {R"(^[^\n]+$)", "a\r\n", true},
        {R"(a$)", "a\r\n", true},
        {R"(\r$)", "a\r\n", false},
        // "[:name:]" opening a class is a property.
        {R"(^[:alnum:]+$)", "abc1", true},
        {R"(^[:alnum:]+$)", ":al", false},
        {R"(^[^:digit:]$)", "5", true},
        // Escaped surrogate pairs are one character.
        {R"(\uD83D\uDE00)", "\U0001F600", true},
        {R"(^[\uD83D\uDE00]$)", "\U0001F600", true},
        {R"(\uD83D)", "\U0001F600", false},
        // Properties as ICU defines them: unassigned and private-use code points are "C".
        {R"(^\p{C}$)", "\u0378", true},
        {R"(^\p{C}$)", "\uE000", true},
        {R"(^\P{C}+$)", "ab\u0378", false},
        {R"(^\p{Cn}$)", "\u0378", true},
        {R"(^\p{L}$)", "\U0001E030", true},
        {R"([\p{Lu}\d])", "a\u00c9", true},
        // Full case folding.
        {R"((?i)^\u00df$)", "ss", true},
        {R"((?i)^\u00df$)", "SS", true},
        {R"((?i)\u00df)", "\u1e9e", true},
        {R"((?i)^\ufb01$)", "fi", true},
        {R"((?i)^\x{e9}$)", "\u00c9", true},
        {"(?i)^ss$", "\u00df", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.subject);
        auto client = text::ClientPattern::get(c.pattern);
        auto icu = text::Regex::get(c.pattern);
        ASSERT_TRUE(client && icu);
        EXPECT_EQ(icu->searchWithinTimeLimit(c.subject), std::optional<bool>(c.expected));
        EXPECT_EQ(client->search(c.subject, 1000), std::optional<bool>(c.expected));
    }
    // Properties still go to RE2, with ICU's members.
    EXPECT_TRUE(text::ClientPattern::linearForm("^\\p{C}+$"));
    EXPECT_TRUE(text::ClientPattern::linearForm("\\uD83D\\uDE00"));
}

// What a search may cost is bounded before it starts: long patterns and texts cannot be
// searched, large programs and long texts go to ICU under its step limit, and the cache holds
// no more than its bytes.
TEST(ClientPattern, WorkAndMemoryAreBounded) {
    std::string longPattern(text::ClientPattern::maxPatternBytes + 1, 'a');
    EXPECT_EQ(text::ClientPattern::get(longPattern)->search("a", 1000), std::nullopt);
    auto plain = text::ClientPattern::get("^a");
    EXPECT_EQ(plain->search(std::string(text::ClientPattern::maxTextBytes, 'a'), 1000), std::optional<bool>(true));
    EXPECT_EQ(plain->search(std::string(text::ClientPattern::maxTextBytes + 1, 'a'), 1000), std::nullopt);

    // RE2's program for this would be hundreds of thousands of instructions.
    EXPECT_FALSE(text::ClientPattern::linearForm("x\\p{L}{300}|c"));
    auto large = text::ClientPattern::get("x\\p{L}{300}|c");
    EXPECT_EQ(large->search("abc", 1000), std::optional<bool>(true));
    EXPECT_LT(large->bytes(), 1u << 20);

    // RE2's automaton over a long text can cost seconds: ICU takes it, and gives up.
    auto wide = text::ClientPattern::get("a[ab]{1000}x");
    const std::string as(60'000, 'a');
    EXPECT_TRUE(wide->linearFor("aab"));
    EXPECT_FALSE(wide->linearFor(as));
    EXPECT_EQ(wide->search(as, 1), std::nullopt);

    for (int i = 0; i < 300; ++i) {
        auto pattern = text::ClientPattern::get("x\\p{L}{300}|c" + std::to_string(i));
        ASSERT_TRUE(pattern);
        EXPECT_LE(text::ClientPattern::cachedBytes(), text::ClientPattern::cacheBytes);
    }
    for (int i = 0; i < 100; ++i) text::ClientPattern::get("^[a-z]+" + std::to_string(i) + "\\w{1,20}$");
    EXPECT_LE(text::ClientPattern::cachedBytes(), text::ClientPattern::cacheBytes);
}

TEST(ClientPattern, WhatICUDoesNotCompileIsNoPattern) {
    for (const char* pattern : {"(", "a{", "[a", "a{,2}", "\\", "*a"}) EXPECT_FALSE(text::ClientPattern::get(pattern)) << pattern;
}

TEST(ClientPattern, CatastrophicPatternsAnswerInLinearTime) {
    // ICU gives up on these within its step limit; RE2 answers without one.
    std::string subject(5000, 'a');
    for (const char* pattern : {"^(.*)*x$", "^(a+)+$", "^(a|aa)+$", "(x+x+)+y"}) {
        auto client = text::ClientPattern::get(pattern);
        ASSERT_TRUE(client && client->linearFor(subject)) << pattern;
        EXPECT_EQ(client->search(subject + "!", 1), std::optional<bool>(false)) << pattern;
    }
    EXPECT_EQ(text::ClientPattern::get("^(a+)+$")->search(subject, 1), std::optional<bool>(true));
}

}  // namespace
