#include <gtest/gtest.h>

#include "support/ClientPattern.h"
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
