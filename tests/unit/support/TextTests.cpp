/*
 * Checks the text helpers against references computed a different way. Grapheme counts, prefixes
 * and boundaries are compared with `graphemeCountWholeText` on pseudo-random mixes of pieces.
 * Multi-needle lower-case search is compared with lower-casing the whole text. The other tests are
 * fixed tables for trimming, case mapping and name keys, canonical equality, splitting, integer
 * and percent parsing, the regex wrapper with its time limit, `BlockingQueue` and id forms. Most
 * tests sit in an anonymous namespace, which gtest registration does not mind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "support/BlockingQueue.h"
#include "support/Ids.h"
#include "support/Regex.h"
#include "support/Text.h"

using namespace relayden;

namespace {

TEST(Text, GraphemeCounts) {
    struct Case {
        std::string s;
        std::size_t count;
    };
    // Some cases join several code points into one cluster: "e" with U+0301 is one, and CR LF is
    // one. "\r\r\n" is two clusters because only the last CR pairs with the LF. Regional
    // indicators pair up, so three of them make two clusters.
    std::vector<Case> cases = {
        {"", 0}, {"abc", 3}, {"e\u0301", 1}, {"\r\n", 1}, {"a\r\nb", 3}, {"\r\r\n", 2},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},  // family
        {"\U0001F1E9\U0001F1EA", 1},                                        // flag pair
        {"\U0001F1E9\U0001F1EA\U0001F1EB", 2},
        {"ü😀x", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(text::graphemeCount(c.s), c.count) << c.s;
    // `graphemePrefix` counts whole clusters, so the combining mark stays with its "e". A count
    // larger than the text gives the whole text back, and the same holds for `graphemeSuffix`.
    EXPECT_EQ(text::graphemePrefix("e\u0301xyz", 2), "e\u0301x");
    EXPECT_EQ(text::graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(text::graphemeSuffix("abe\u0301", 1), "e\u0301");
    EXPECT_EQ(text::graphemeSuffix("ab", 5), "ab");
}

// Texts made of pieces that meet cluster rules at ASCII boundaries: combining marks after letters
// and line breaks, a prepended character before a digit, CR LF, joiners, flags, Hangul, a conjunct.
std::string mixedText(std::uint64_t& state, std::size_t pieces) {
    // Every piece is one complete UTF-8 character, so any mix of them is valid UTF-8. Only the
    // joins between pieces test the cluster rules.
    static const char* const alphabet[] = {
        "a",       "Z",      " ",      "\r",          "\n",           "\t", "\u0301", "\u0600",
        "\u200D", "\u00e9", "\u1100", "\u1161",      "\u11A8",       "\u0915", "\u094D", "\U0001F1E6",
        "\U0001F468", "\uFE0F", "1",    "\u0308",      "\U0001F3FB",   "\u0E33", "\u212A", "\u0130"};
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) {
        // Each call makes one 64-bit linear congruential step per piece, and the high bits (`>>
        // 33`) pick the piece. `state` is passed by reference, so each call carries on from the
        // last, and a fixed seed repeats the same texts on every run.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out += alphabet[(state >> 33) % (sizeof alphabet / sizeof *alphabet)];
    }
    return out;
}

TEST(Text, GraphemeCountOfPiecesEqualsICUOverTheWholeText) {
    std::uint64_t state = 42;
    for (int round = 0; round < 5000; ++round) {
        // The texts run from 1 to 23 pieces, cycling with the round.
        std::string s = mixedText(state, 1 + static_cast<std::size_t>(round % 23));
        ASSERT_EQ(text::graphemeCount(s), text::graphemeCountWholeText(s)) << s;
    }
    // There are 100000 "x", one cluster for "e" plus U+0301, 100000 "y", and one for CR LF, which
    // makes 200002.
    std::string long_ = std::string(100000, 'x') + "e\u0301" + std::string(100000, 'y') + "\r\n";
    EXPECT_EQ(text::graphemeCount(long_), 200002u);
}

// At every character start, a boundary exactly where the clusters of the whole text end.
TEST(Text, GraphemeBoundariesAreWhereTheClustersOfTheWholeTextEnd) {
    std::uint64_t state = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string s = mixedText(state, 1 + static_cast<std::size_t>(round % 17));
        // `ends` gets 0 and the byte length of the prefix of 1, 2, … clusters. The loop stops when
        // a length repeats, which happens once `n` passes the cluster count and the prefix is the
        // whole text.
        std::set<std::size_t> ends = {0};
        for (std::size_t n = 1; ends.insert(text::graphemePrefix(s, n).size()).second; ++n) {}
        for (std::size_t at = 0; at <= s.size(); ++at) {
            // Continuation bytes (10xxxxxx) are skipped, because boundaries are compared only at
            // character starts and at the end of the text.
            if (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
            ASSERT_EQ(text::isGraphemeBoundary(s, at), ends.count(at) == 1) << s << " at " << at;
        }
    }
    // An offset past the end, 3 in a 2-byte text, is not a boundary.
    EXPECT_FALSE(text::isGraphemeBoundary("ab", 3));
}

TEST(Text, LowerContainsAnyAgreesWithLowerCasingTheText) {
    // One-byte needles are looked for byte by byte; longer ones skip ahead by pairs of bytes.
    const std::vector<std::vector<std::string_view>> needleSets = {{"k", "zak", "ia", "a\r", "\n\n"},
                                                                   {"zak", "ia\r", "kk", "\n\na"},
                                                                   {"ai", "ka"},
                                                                   {"xkz", "1ki"},
                                                                   {"", "zz"},
                                                                   {""}};
    for (const auto& needles : needleSets) {
        std::uint64_t state = 7;
        // The needles are prepared once per set and reused for every text, so `LowerNeedles` keeps
        // no state between calls to `foundIn`.
        const text::LowerNeedles prepared(needles);
        for (int round = 0; round < 5000; ++round) {
            // Each text is checked twice: as it is, and with every byte that has its high bit set
            // removed. The second form is pure ASCII and takes the byte-level path.
            std::string mixed = mixedText(state, 1 + static_cast<std::size_t>(round % 11)), ascii;
            for (char c : mixed)
                if (!(c & 0x80)) ascii += c;
            for (const std::string& s : {mixed, ascii}) {
                bool expected = false;
                for (auto needle : needles)
                    expected =
                        expected || (needle.empty() ? needles.size() == 1 : text::contains(text::lower(s), needle));
                ASSERT_EQ(prepared.foundIn(s), expected) << s;
            }
        }
    }
    // Pairs are looked at every few bytes: a match is found wherever it starts, and only a whole one.
    const text::LowerNeedles phrases = {"missing key", "tool_use_error", "invalid tool"};
    // The offsets 0 to 39 move each phrase across every alignment of the pair steps. The broken
    // copy replaces byte `offset % size` with '#', so over all offsets every position gets broken
    // at least once.
    for (std::size_t offset = 0; offset < 40; ++offset)
        for (std::string_view phrase : {"Missing Key", "TOOL_USE_ERROR", "invalid tool"}) {
            std::string around(offset, 'i');
            EXPECT_TRUE(phrases.foundIn(around + std::string(phrase) + around)) << offset << phrase;
            std::string broken(phrase);
            broken[offset % broken.size()] = '#';
            EXPECT_FALSE(phrases.foundIn(around + broken + around)) << offset << broken;
        }
    // Kelvin sign and dotted capital I lower-case to ASCII letters.
    EXPECT_TRUE(text::lowerContainsAny("missing \u212Aey", {"missing key"}));
    EXPECT_TRUE(text::lowerContainsAny("x\u0130", {"xi"}));
    EXPECT_FALSE(text::lowerContainsAny("\u0130s", {"is"}));
    EXPECT_TRUE(text::lowerContainsAny("Tool_Use_Error", {"nope", "tool_use_error"}));
    // A match across the windows the text is folded in.
    std::string wide = std::string(65530, '.') + "Missing Key" + std::string(200000, '.');
    EXPECT_TRUE(text::lowerContainsAny(wide, {"missing key"}));
    EXPECT_FALSE(text::lowerContainsAny(wide, {"missing keys"}));
}

TEST(Text, TrimDropsWhiteSpaceAndLineBreaks) {
    // `trim` strips Unicode white space and line breaks at both ends: NBSP, tab, LF, U+2028, NEL,
    // ideographic space and CR. Zero-width space and BOM are not white space, so they stay.
    EXPECT_EQ(text::trim("\u00a0 \t\n x y \u2028\u0085\u3000\r"), "x y");
    EXPECT_EQ(text::trim("\u200bx\ufeff"), "\u200bx\ufeff");  // not white space there
    EXPECT_TRUE(text::isBlank(" \u2029\u00a0"));
    EXPECT_FALSE(text::isBlank("\u200b"));
    // White space alone keeps line breaks: a CR at a line's end stays.
    EXPECT_EQ(text::trimWhitespace("\u00a0 \t x y \u3000\t"), "x y");
    EXPECT_EQ(text::trimWhitespace(" x\r"), "x\r");
    EXPECT_EQ(text::trimWhitespace("\n\u2028x\u0085"), "\n\u2028x\u0085");
}

TEST(Text, CaseAndNormalisedNames) {
    // Upper-casing may make the text longer: "ß" becomes "SS".
    EXPECT_EQ(text::upper("straße"), "STRASSE");
    EXPECT_EQ(text::normalizedName("Read_File-2"), "readfile2");
    EXPECT_EQ(text::normalizedName("\u0130D"), "id");       // İ lower-cases to i + combining dot
    EXPECT_EQ(text::normalizedName("\u212Aey"), "key");    // Kelvin sign lower-cases to k
    EXPECT_EQ(text::normalizedName("日本語"), "");
    EXPECT_EQ(text::nameKey("Read_File-2"), "readfile2");
    // When `normalizedName` leaves nothing, the key is the trimmed text in NFC form: U+304B plus
    // U+3099 becomes U+304C. Blank text gives "".
    EXPECT_EQ(text::nameKey(" \u304b\u3099 "), "\u304c");  // nothing left: the name trimmed, in NFC form
    EXPECT_EQ(text::nameKey(" \t"), "");

    // Names with nothing left once normalised match only canonically equal names.
    struct Case {
        // Each pair is checked in both orders, so `sameNormalizedName` has to be symmetric. An
        // empty key never counts as a match, which is why "" against "" is false.
        const char *a, *b;
        bool same;
    };
    for (const auto& c : std::vector<Case>{{"Read_File", "readfile", true},
                                           {"名前", "電話", false},
                                           {"名前", " 名前\n", true},
                                           {"\u304c", "\u304b\u3099", true},
                                           {"--", "...", false},
                                           {"--", " -- ", true},
                                           {"", "", false},
                                           {" ", "", false},
                                           {"名前2", "電話2", true}}) {
        EXPECT_EQ(text::sameNormalizedName(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(text::sameNormalizedName(c.b, c.a), c.same) << c.b << " " << c.a;
        const std::string key = text::nameKey(c.a);
        // This also checks that `nameKey` agrees with `sameNormalizedName`. "名前2" and "電話2" both
        // reduce to "2" and so match, while "--" and " -- " match only through their trimmed NFC
        // keys.
        EXPECT_EQ(!key.empty() && key == text::nameKey(c.b), c.same) << c.a << " " << c.b;
    }
}

TEST(Text, CanonicalEquality) {
    // A precomposed "é" equals "e" with U+0301, and the Angstrom sign equals "Å", but case is not
    // folded: "a" is not "A".
    EXPECT_TRUE(text::canonicalEquals("caf\u00e9", "cafe\u0301"));
    EXPECT_TRUE(text::canonicalEquals("\u212B", "\u00C5"));  // Angstrom sign
    EXPECT_FALSE(text::canonicalEquals("cafe", "caf\u00e9"));
    EXPECT_FALSE(text::canonicalEquals("a", "A"));
}

TEST(Text, SplitAndIntegerParsing) {
    auto split = [](std::string_view s, char sep, std::size_t max, bool omit) {
        std::vector<std::string> out;
        for (auto p : text::split(s, sep, max, omit)) out.emplace_back(p);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(split("/a??b", '?', 1, true), (V{"/a", "?b"}));
    EXPECT_EQ(split("/a??b", '?', 1, false), (V{"/a", "?b"}));
    EXPECT_EQ(split("//a//b//", '/', SIZE_MAX, true), (V{"a", "b"}));
    EXPECT_EQ(split("a//b", '/', SIZE_MAX, false), (V{"a", "", "b"}));
    // Only the first separator is consumed, so the rest keeps the second space: " tok en ".
    EXPECT_EQ(split("Bearer  tok en ", ' ', 1, true), (V{"Bearer", " tok en "}));
    EXPECT_EQ(split("", '/', SIZE_MAX, true), V{});
    EXPECT_EQ(split("", '/', SIZE_MAX, false), V{""});

    // Parsing needs the whole string to be an optional sign followed by ASCII digits. Spaces,
    // fractions, "0x", fullwidth digits and trailing letters are all refused. The full int64 range
    // is accepted, down to INT64_MIN, and one past INT64_MAX is refused.
    EXPECT_EQ(text::parseInt("42"), 42);
    EXPECT_EQ(text::parseInt("+7"), 7);
    EXPECT_EQ(text::parseInt("-9223372036854775808"), INT64_MIN);
    for (auto bad : {"", "-", " 1", "1 ", "1.0", "9223372036854775808", "0x10", "１", "1a"})
        EXPECT_FALSE(text::parseInt(bad)) << bad;
    // Base-16 digits may be in either case. "8000000000000000" is 2^63, one past INT64_MAX, so it
    // is refused.
    EXPECT_EQ(text::parseInt("fF", 16), 255);
    EXPECT_EQ(text::parseInt("-7fffffffffffffff", 16), -INT64_MAX);
    EXPECT_FALSE(text::parseInt("8000000000000000", 16));
    EXPECT_FALSE(text::parseInt("g", 16));
}

TEST(Text, PercentDecoding) {
    EXPECT_EQ(text::percentDecode("a%2Fb%20c"), "a/b c");
    EXPECT_EQ(text::percentDecode("%C3%A9"), "é");
    // Malformed escapes fail: "%zz" has no hex digits and "%4" is cut short. "%ff" decodes to a
    // lone 0xFF byte, which is not UTF-8, and the whole decode gives nullopt.
    EXPECT_FALSE(text::percentDecode("%zz"));
    EXPECT_FALSE(text::percentDecode("%4"));
    EXPECT_FALSE(text::percentDecode("%ff"));
}

TEST(Text, RegexCapturesAndTimeLimit) {
    auto re = text::Regex::get("(\\w+)@(\\w+)?", text::Regex::CaseInsensitive);
    ASSERT_TRUE(re);
    // The match is "bob@". Group 2 is optional and the space after "@" is not `\w`, so
    // `matched(2)` is false, which is different from an empty match.
    auto m = re->firstMatch("é mail: bob@ and x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "bob");
    EXPECT_FALSE(m->matched(2));
    // `$2` and `$1` refer to the groups, so each match is written back with its parts swapped.
    EXPECT_EQ(re->replaceAll("a@b c@d", "<$2:$1>"), "<b:a> <d:c>");
    EXPECT_FALSE(text::Regex::get("(unclosed"));

    // With 40 "a" and then "!", `(a+)+$` backtracks through an exponential number of splits.
    // `search` gives false within 20 seconds, so hitting the time limit is reported as no match
    // rather than as an error.
    std::string evil(40, 'a');
    evil += "!";
    auto runaway = text::Regex::get("(a+)+$");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runaway->search(evil));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(BlockingQueue, DrainsThenEndsOrFails) {
    BlockingQueue<int> q;
    // The producer pushes 1000 items and then fails the queue. The consumer has to get all of them
    // in order before `pop` rethrows the stored exception.
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) q.push(i);
        q.fail(std::make_exception_ptr(std::runtime_error("boom")));
    });
    int expected = 0;
    try {
        while (auto v = q.pop()) EXPECT_EQ(*v, expected++);
        FAIL() << "expected the error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    producer.join();
    EXPECT_EQ(expected, 1000);
    // Once the queue has failed, `push` returns false.
    EXPECT_FALSE(q.push(1));

    BlockingQueue<int> closed;
    closed.push(1);
    // After `close`, the items already queued are still handed out, and only then does `pop` give
    // nullopt.
    closed.close();
    EXPECT_EQ(closed.pop(), 1);
    EXPECT_EQ(closed.pop(), std::nullopt);
    bool timedOut = false;
    BlockingQueue<int> empty;
    // `popFor` on an empty queue waits out the 5 ms, returns nullopt and sets `timedOut`.
    EXPECT_EQ(empty.popFor(std::chrono::milliseconds(5), &timedOut), std::nullopt);
    EXPECT_TRUE(timedOut);
}

TEST(Ids, Forms) {
    auto hex = ids::uuidHex32();
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    auto lower = ids::uuidLower();
    EXPECT_EQ(lower.size(), 36u);
    EXPECT_EQ(lower[8], '-');
    // Position 14 is the UUID version digit, and '4' marks a random UUID. Dashes sit at 8, 13, 18
    // and 23, but only the one at 8 is checked.
    EXPECT_EQ(lower[14], '4');
    EXPECT_EQ(lower.find_first_not_of("0123456789abcdef-"), std::string::npos);
    // A second call gives a different value, so ids are fresh on each call.
    EXPECT_NE(ids::uuidHex32(), hex);
}

}  // namespace

TEST(Text, ContainsEachAnswersAsContainsDoes) {
    // A small alphabet, so needles share prefixes and suffixes and the fallbacks are exercised.
    std::mt19937 rng(11);
    // Words come from "a", "b", "c" and 0xC3, a lone UTF-8 lead byte, so haystacks and needles may
    // hold invalid UTF-8. A length of 0 gives empty needles.
    auto word = [&](int longest) {
        std::string w;
        for (int k = std::uniform_int_distribution<int>(0, longest)(rng); k > 0; --k)
            w.push_back("abc\xC3"[std::uniform_int_distribution<int>(0, 3)(rng)]);
        return w;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string haystack = word(40);
        std::vector<std::string> needles;
        for (int k = std::uniform_int_distribution<int>(0, 12)(rng); k > 0; --k) needles.push_back(word(6));
        // `containsEach` returns one flag per needle, in order, and each flag has to equal
        // `contains` for that needle, duplicates included.
        const auto found = relayden::text::containsEach(haystack, {needles.begin(), needles.end()});
        ASSERT_EQ(found.size(), needles.size());
        for (std::size_t i = 0; i < needles.size(); ++i)
            ASSERT_EQ(found[i], relayden::text::contains(haystack, needles[i])) << haystack << " / " << needles[i];
    }
}
