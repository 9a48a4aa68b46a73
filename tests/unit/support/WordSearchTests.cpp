// Whole words against ICU's own matcher: every scan must find what `\b(...)\b` finds in the
// lower-cased text, or with the caseless flag in the text itself, and a word followed by another
// within 120 characters what `\b(...)\b[\s\S]{0,120}\b(...)\b` finds.

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>

#include <random>

#include "support/Regex.h"
#include "support/Text.h"
#include "support/WordSearch.h"
#include "unit/support/WordPromptCorpus.h"

using namespace relayden;
using text::WholeWords;
using text::WordCase;

namespace {

// Two-word entries take no part in the pair: they come as list 4.
const std::vector<std::string> firstWords = {"run", "execute", "start", "launch", "make"};
const std::vector<std::string> firstPairs = {"set up", "look at"};
const std::vector<std::string> secondWords = {"command", "shell", "test", "build", "file"};

std::string alternation(std::vector<std::string> words, const std::vector<std::string>& more = {}) {
    words.insert(words.end(), more.begin(), more.end());
    std::string out = "\\b(";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? "|" : "") + words[i];
    return out + ")\\b";
}

struct Found {
    bool first = false, second = false, followed = false;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{first " << f.first << ", second " << f.second << ", followed " << f.followed << "}";
}

// What ICU's matcher finds.
Found byICU(const std::string& s, WordCase mode) {
    const bool lowered = mode == WordCase::lowered;
    const std::string subject = lowered ? text::lower(s) : s;
    auto search = [&](const std::string& pattern) {
        auto re = text::Regex::get(pattern, lowered ? text::Regex::None : text::Regex::CaseInsensitive);
        auto found = re->searchWithinTimeLimit(subject, 1'000'000);
        EXPECT_TRUE(found.has_value()) << "ICU ran out of time";
        return found.value_or(false);
    };
    return {search(alternation(firstWords, firstPairs)), search(alternation(secondWords)),
            search(alternation(firstWords) + "[\\s\\S]{0,120}" + alternation(secondWords))};
}

// What one scan finds.
Found byScan(const std::string& s, WordCase mode) {
    static const WholeWords words = {{"run", "execute", "start", "launch", "make"},
                                     {"command", "shell", "test", "build", "file"},
                                     {"set up", "look at"}};
    Found f;
    text::WordFollowedBy followed(1, 2, 120);
    words.scan(s, mode, [&](const text::WordHit& hit) {
        f.first = f.first || (hit.lists & 5);
        f.second = f.second || (hit.lists & 2);
        followed.see(hit);
        return true;
    });
    f.followed = followed.found();
    return f;
}

void expectAlike(const std::string& s) {
    for (WordCase mode : {WordCase::lowered, WordCase::caseless})
        EXPECT_EQ(byScan(s, mode), byICU(s, mode))
            << (mode == WordCase::lowered ? "lowered: " : "caseless: ") << s.substr(0, 200);
}

TEST(WordSearch, FindsWhatICUFindsInTheTable) {
    for (const auto& s : relayden::testing::wordBoundaryTable()) expectAlike(s);
}

TEST(WordSearch, FindsWhatICUFindsInTextsOfTrickyPieces) {
    // Pieces that meet at word boundaries: letters and words in both cases, digits, underscores,
    // combining and format characters, letters that lower-case or fold to ASCII or to longer
    // texts, letters beyond ASCII, spaces in runs that reach across the 120 characters, a bad byte.
    static const char* const pieces[] = {
        "run",  "RUN",    "Start", "\xEF\xAC\x86" "art", "make",    "MA\xE2\x84\xAA" "E", "set",     "up",
        "look", "at",     "test",  "TESTS",       "shell",   "file",           "command", "build",
        " ",    "  ",     "\n",    "-",           "_",       "7",              "\xCC\x81", "\xE2\x80\x8D",
        "\xC2\xAD", "\xC4\xB0", "\xC3\x9F", "\xC5\xBF", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x99\x82", "\xFF",
        "                                                                                        ",
        "\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0",
    };
    std::mt19937 random(51);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), count(1, 14);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        for (std::size_t k = count(random); k > 0; --k) s += pieces[piece(random)];
        expectAlike(s);
    }
}

TEST(WordSearch, FindsWhatICUFindsInCapturedPrompts) {
    for (const auto& s : relayden::testing::capturedPromptsAndPieces()) expectAlike(s);
}

TEST(WordSearch, ReportsWhereEachWordStandsInTheTextSearched) {
    const WholeWords words = {{"run"}, {"test", "set up"}};
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> hits;
    auto collect = [&](const text::WordHit& hit) {
        hits.emplace_back(hit.lists, hit.begin, hit.end);
        return true;
    };
    // U+0130 is two characters once lower-cased.
    words.scan("\xC4\xB0 run, SET UP test", WordCase::lowered, collect);
    EXPECT_EQ(hits, (decltype(hits){{1, 3, 6}, {2, 8, 14}, {2, 15, 19}}));
    hits.clear();
    words.scan("\xC4\xB0 run, SET UP test", WordCase::caseless, collect);
    EXPECT_EQ(hits, (decltype(hits){{1, 2, 5}, {2, 7, 13}, {2, 14, 18}}));
    // The scan stops when asked.
    hits.clear();
    words.scan("run run run", WordCase::lowered, [&](const text::WordHit& hit) {
        collect(hit);
        return false;
    });
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_THROW(WholeWords({{"Run"}}), std::invalid_argument);
    EXPECT_THROW(WholeWords({{"abcdefghijklm"}}), std::invalid_argument);
}

// What the scan takes for granted about ICU's case mappings, checked over every character: which
// characters lower-case or fold to ASCII, and that lower-casing any other keeps its length and
// what it is to \b.
TEST(WordSearch, CaseMappingsBeyondASCIIAreTheOnesTheScanKnows) {
    UErrorCode setStatus = U_ZERO_ERROR;
    const icu::UnicodeSet wordSet(icu::UnicodeString::fromUTF8(std::string(text::regexWordSet)), setStatus);
    ASSERT_TRUE(U_SUCCESS(setStatus));
    auto kind = [&](UChar32 c) {
        if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR) return 1;
        return wordSet.contains(c) ? 2 : 0;
    };
    std::vector<UChar32> loweredToASCII, foldedToASCIILetters, loweredOtherwise;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar in[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(in, length, c);
        UChar out[8];
        UErrorCode status = U_ZERO_ERROR;
        int32_t lowered = u_strToLower(out, 8, in, length, "", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        bool anyASCII = false;
        for (int32_t i = 0; i < lowered; ++i) anyASCII = anyASCII || out[i] < 0x80;
        if (anyASCII) loweredToASCII.push_back(c);
        UChar32 first = lowered > 0 ? out[0] : -1;
        if (lowered > 0 && U16_IS_LEAD(out[0]) && lowered > 1) first = U16_GET_SUPPLEMENTARY(out[0], out[1]);
        if (c != 0x0130 && (u_countChar32(out, lowered) != 1 || kind(first) != kind(c))) loweredOtherwise.push_back(c);
        status = U_ZERO_ERROR;
        int32_t folded = u_strFoldCase(out, 8, in, length, U_FOLD_CASE_DEFAULT, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        bool letters = folded > 0;
        for (int32_t i = 0; i < folded; ++i) letters = letters && out[i] >= 'a' && out[i] <= 'z';
        if (letters) foldedToASCIILetters.push_back(c);
    }
    EXPECT_EQ(loweredToASCII, (std::vector<UChar32>{0x0130, 0x212A}));
    EXPECT_EQ(loweredOtherwise, std::vector<UChar32>{});
    EXPECT_EQ(foldedToASCIILetters, (std::vector<UChar32>{0x00DF, 0x017F, 0x1E9E, 0x212A, 0xFB00, 0xFB01, 0xFB02,
                                                          0xFB03, 0xFB04, 0xFB05, 0xFB06}));
}

}  // namespace
