#pragma once
// Text helpers that reproduce the string behaviour the prompts and wire
// formats depend on (trimming set, case mapping, character counts, split).
// All texts are UTF-8; offsets are byte offsets.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relayden::text {

// White space and line breaks, as trimming counts them: Zs, U+0009..U+000D, U+0085, U+2028, U+2029
// (not U+200B, not U+FEFF).
bool isWhitespaceOrNewline(char32_t c);
std::string_view trim(std::string_view s);
std::string trimmed(std::string_view s);
// White space within a line: tab and Zs, no line breaks.
bool isWhitespace(char32_t c);
std::string_view trimWhitespace(std::string_view s);
bool isBlank(std::string_view s);

// Root-locale full case mapping ("ß" -> "SS"; U+0130 -> "i̇").
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Lower-cased, then every character outside a-z and 0-9 removed.
std::string normalizedName(std::string_view s);
// What names are compared by when they are compared normalised: the normalised name, or, for a
// name with nothing left of it ("名前", "--"), the name itself, trimmed, in NFC form, which
// keeps a character outside a-z0-9 and so never equals a normalised name. Such names match
// only canonically equal ones, never each other. A blank name has the empty key: it matches nothing.
std::string nameKey(std::string_view s);
// nameKey(a) == nameKey(b), and not empty; ASCII names are compared without building either key.
bool sameNormalizedName(std::string_view a, std::string_view b);
// Lower-case ASCII needles prepared once for many searches: a text is searched for all of them in
// one pass that looks at a pair of bytes every few bytes.
class LowerNeedles {
public:
    explicit LowerNeedles(const std::vector<std::string_view>& needles);
    LowerNeedles(std::initializer_list<std::string_view> needles)
        : LowerNeedles(std::vector<std::string_view>(needles)) {}
    // contains(lower(s), needle) for some needle; without lower-casing the whole text through ICU.
    bool foundIn(std::string_view s) const;

private:
    bool foundInFolded(const char* s, std::size_t n) const;
    std::vector<std::string> needles_;
    std::size_t window_ = 0;  // the shortest needle's length, at most 255
    std::size_t longest_ = 0;
    bool everyText_ = false;
    // Where each pair of bytes stands in the needles' first window_ bytes, by the pair; empty below two.
    struct Pair {
        std::uint16_t bytes, needle;
        std::uint8_t offset;
    };
    std::vector<Pair> pairs_;
    std::vector<std::uint64_t> pairBits_;  // the pairs in either case, one bit each
};
// needles.foundIn(s); a list in braces is prepared for this one search.
bool lowerContainsAny(std::string_view s, const LowerNeedles& needles);

// Unicode canonical equivalence (compares NFC forms).
bool canonicalEquals(std::string_view a, std::string_view b);
// The NFC form: canonicalEquals(a, b) exactly when the forms are equal.
std::string canonicalForm(std::string_view s);

// Extended grapheme clusters ("e" + U+0301 is one, "\r\n" is one). ICU sees only the stretches
// around non-ASCII characters.
std::size_t graphemeCount(std::string_view s);
// The same count with ICU over the whole of any text that is not all ASCII (for tests).
std::size_t graphemeCountWholeText(std::string_view s);
// Whether a cluster boundary falls at byte offset `at` (the start of a character, or the end);
// ICU looks only when a non-ASCII character stands on either side.
bool isGraphemeBoundary(std::string_view s, std::size_t at);
// The first / last n grapheme clusters.
std::string_view graphemePrefix(std::string_view s, std::size_t n);
std::string_view graphemeSuffix(std::string_view s, std::size_t n);

// The pieces between separators, split at most maxSplits times; with omitEmpty, empty pieces
// are dropped and do not count toward maxSplits ("/a??b" on '?' once: "/a", "?b").
std::vector<std::string_view> split(std::string_view s, char separator, std::size_t maxSplits = SIZE_MAX,
                                    bool omitEmpty = true);
// The pieces between every occurrence of a text separator, empty ones kept.
std::vector<std::string_view> components(std::string_view s, std::string_view separator);

// A whole number: optional sign, ASCII digits of the radix (letters in either case above 10),
// no spaces; overflow fails.
std::optional<std::int64_t> parseInt(std::string_view s, int radix = 10);
// The text trimmed of whitespace and newlines, read wholly as strtod reads it in
// the C locale (sign, decimal or hexadecimal, exponent, "inf", "nan"), whatever
// the process's locale; nullopt when blank or not wholly read.
std::optional<double> parseDouble(std::string_view s);

// %XX decoding; nullopt for a malformed escape or a result that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view s);

bool isValidUTF8(std::string_view s);
// Bytes in the C library's character set (the locale's LC_CTYPE), as file names and
// the system's messages come, read into UTF-8 as the system reads them; a byte the set
// cannot read stands as U+FFFD. Under a UTF-8 locale the bytes stay as they are.
std::string fromSystemEncoding(std::string_view s);
bool isASCII(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
// contains(s, needle) for each needle, in one pass over s however many needles there are.
std::vector<bool> containsEach(std::string_view s, const std::vector<std::string_view>& needles);
// ASCII-only case-insensitive comparison, for protocol tokens.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace relayden::text
