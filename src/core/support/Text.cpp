/*
 * Implements UTF-8 text helpers that handle ASCII on fast paths and hand only non-ASCII text to
 * ICU: trimming, case mapping, name keys, one-pass multi-needle search, NFC comparison, grapheme
 * clusters, splitting, number parsing and decoding. Most entry points test isASCII (or scan for
 * the next non-ASCII byte) first, so ICU sees as little text as possible. The grapheme functions
 * share one thread-local ICU character break iterator and give it their text on each call. A
 * LowerNeedles is built once from its needles. Its foundIn then folds the text a 64 KiB
 * thread-local window at a time into foundInFolded, which samples byte pairs and checks candidate
 * needles.
 */
#include "support/Text.h"

#include "support/UTextHolder.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cwchar>
#include <cstring>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace relayden::text {

namespace {

// Decodes the code point starting at i; invalid bytes decode as U+FFFD, length 1.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
    int32_t idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    // len is however far U8_NEXT moved idx, so the caller can step over the whole sequence it
    // consumed.
    len = static_cast<std::size_t>(idx) - i;
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Start of the code point that ends at byte end (exclusive).
std::size_t previousStart(std::string_view s, std::size_t end) {
    // Precondition end > 0. Walks back over continuation bytes (10xxxxxx), at most three, never
    // past 0: for "é" (C3 A9) with end 2, i goes 1 then 0 and 0 is returned.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

icu::BreakIterator* characterIterator() {
    // One iterator per thread, built on first use with the root locale. Every caller must setText
    // before use, because another call on the same thread may have left other text in it.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    return it.get();
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // U+0009 to U+000D: tab, line feed, vertical tab, form feed, carriage return.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029) return true;
    // The remaining ASCII characters are rejected without an ICU property lookup.
    if (c < 0x80) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

namespace {

template <typename Predicate>
std::string_view trimWhere(std::string_view s, Predicate drop) {
    std::size_t b = 0, e = s.size();
    // Drops leading characters while drop accepts them, stepping by each decoded length.
    while (b < e) {
        std::size_t len;
        if (!drop(decodeAt(s, b, len))) break;
        b += len;
    }
    while (e > b) {
        std::size_t start = previousStart(s, e);
        std::size_t len;
        char32_t c = decodeAt(s, start, len);
        // If decoding from the guessed start does not end exactly at e, the tail is malformed, so
        // trimming stops there rather than misreading it.
        if (start + len != e || !drop(c)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace

bool isWhitespace(char32_t c) {
    if (c == 0x09 || c == 0x20 || c == 0xA0) return true;
    if (c < 0x80) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trim(std::string_view s) { return trimWhere(s, isWhitespaceOrNewline); }

std::string_view trimWhitespace(std::string_view s) { return trimWhere(s, isWhitespace); }

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

bool isBlank(std::string_view s) { return trim(s).empty(); }

bool isASCII(std::string_view s) {
    // Eight bytes at a time: prompts and tool results run to megabytes.
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // Any byte with its high bit set makes the word nonzero under this mask. The memcpy avoids
        // an unaligned read.
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

std::string lower(std::string_view s) {
    // For pure ASCII, root-locale full case mapping is plain A-Z shifting, so ICU is skipped.
    if (isASCII(s)) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    // ICU full mapping can change length, so the result is built fresh rather than in place.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string upper(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

// Example: "Get-Weather_2" gives "getweather2".
std::string normalizedName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (isASCII(s)) {
        for (char c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
        }
        return out;
    }
    // ICU lower-casing first lets U+212A become "k" and be kept. Every other non-ASCII byte fails
    // the test and is dropped.
    for (char c : lower(s))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out;
}

std::string nameKey(std::string_view s) {
    std::string normalized = normalizedName(s);
    if (!normalized.empty()) return normalized;
    return canonicalForm(trim(s));
}

bool sameNormalizedName(std::string_view a, std::string_view b) {
    // Any non-ASCII name takes the general path, because ICU lower-casing can turn a non-ASCII
    // character into a kept ASCII letter.
    if (!isASCII(a) || !isASCII(b)) {
        std::string key = nameKey(a);
        return !key.empty() && key == nameKey(b);
    }
    // Names are compared with alias lists on every call: without building either key.
    auto kept = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::size_t i = 0, j = 0;
    bool keptAny = false;
    // Two cursors skip the characters normalizedName would drop and compare the kept ones
    // case-insensitively.
    while (true) {
        while (i < a.size() && !kept(a[i])) ++i;
        while (j < b.size() && !kept(b[j])) ++j;
        if (i == a.size() || j == b.size()) break;
        if (lower(a[i++]) != lower(b[j++])) return false;
        keptAny = true;
    }
    // One side still has a kept character when the other has run out, so the keys differ in
    // length.
    if (i != a.size() || j != b.size()) return false;
    if (keptAny) return true;
    // Neither name kept anything. For ASCII, nameKey is then just the trimmed name, so "--"
    // matches " -- ", and a blank name matches nothing.
    auto ta = trim(a);
    return !ta.empty() && ta == trim(b);
}

namespace {

// Lowers only A-Z; every byte of 0x80 or above maps to itself, so non-ASCII bytes never equal an
// ASCII needle byte.
constexpr std::array<unsigned char, 256> asciiLowerTable = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return table;
}();

inline unsigned char asciiLower(char c) { return asciiLowerTable[static_cast<unsigned char>(c)]; }

}  // namespace

LowerNeedles::LowerNeedles(const std::vector<std::string_view>& needles) {
    for (auto needle : needles) {
        // Empty needles count only when there is nothing else to look for.
        if (needle.empty()) {
            everyText_ = true;
            continue;
        }
        needles_.emplace_back(needle);
        // window_ ends up as the shortest non-empty needle's length.
        window_ = window_ == 0 ? needle.size() : std::min(window_, needle.size());
        longest_ = std::max(longest_, needle.size());
    }
    if (!needles_.empty()) everyText_ = false;
    // Capped at 255 because Pair::offset is a uint8_t.
    window_ = std::min<std::size_t>(window_, 255);
    // With a window below two there are no pairs to sample. Beyond UINT16_MAX needles Pair::needle
    // cannot hold the index. Either case leaves pairs_ empty, and foundInFolded then tries every
    // needle at every offset.
    if (window_ < 2 || needles_.size() > UINT16_MAX) return;
    // Any match spans window_ - 1 pairs of bytes that begin some needle, so pairs taken every
    // window_ - 1 bytes meet one of them; only where a pair begins some needle (in either case) is
    // more to check. The pairs are looked at independently of each other, not one after another
    // as when each tells how far to skip.
    pairBits_.assign((1 << 16) / 64, 0);
    for (std::size_t i = 0; i < needles_.size(); ++i)
        for (std::size_t j = 0; j + 1 < window_; ++j) {
            unsigned a = static_cast<unsigned char>(needles_[i][j]), b = static_cast<unsigned char>(needles_[i][j + 1]);
            // Records the pair at offset j of needle i, so a sampled pair leads back to where that
            // needle would have to start.
            pairs_.push_back(
                {static_cast<std::uint16_t>(a << 8 | b), static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(j)});
            // Sets the bit for every upper/lower combination of the two bytes (up to four), so
            // foundInFolded can test raw text bytes before folding them.
            for (unsigned x : {a, a >= 'a' && a <= 'z' ? a - 32 : a})
                for (unsigned y : {b, b >= 'a' && b <= 'z' ? b - 32 : b})
                    pairBits_[(x << 8 | y) >> 6] |= std::uint64_t{1} << ((x << 8 | y) & 63);
        }
    // Sorted by bytes so foundInFolded can find all entries for a pair with lower_bound.
    std::sort(pairs_.begin(), pairs_.end(), [](const Pair& x, const Pair& y) { return x.bytes < y.bytes; });
}

bool LowerNeedles::foundInFolded(const char* s, std::size_t n) const {
    // Checks needle at start, folding each text byte with asciiLower; s may be raw ASCII text, not
    // yet lower-cased.
    auto at = [&](std::size_t start, const std::string& needle) {
        if (n - start < needle.size()) return false;
        for (std::size_t k = 0; k < needle.size(); ++k)
            if (asciiLower(s[start + k]) != static_cast<unsigned char>(needle[k])) return false;
        return true;
    };
    if (pairs_.empty()) {
        // The fallback scan costs text length times needle count.
        for (std::size_t start = 0; start < n; ++start)
            for (const auto& needle : needles_)
                if (at(start, needle)) return true;
        return false;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    // Samples the pair ending at end every window_ - 1 bytes. With window_ 4, ends 1, 4, 7 and so
    // on are sampled. A match starting at p covers pair ends p+1, p+2 and p+3, and one of them is
    // sampled.
    for (std::size_t end = 1; end < n; end += window_ - 1) {
        unsigned raw = static_cast<unsigned>(u[end - 1]) << 8 | u[end];
        // Most pairs fail this bit test and cost no search.
        if (!(pairBits_[raw >> 6] >> (raw & 63) & 1)) continue;
        auto folded = static_cast<std::uint16_t>(asciiLower(s[end - 1]) << 8 | asciiLower(s[end]));
        auto first = std::lower_bound(pairs_.begin(), pairs_.end(), folded,
                                      [](const Pair& p, std::uint16_t bytes) { return p.bytes < bytes; });
        for (auto it = first; it != pairs_.end() && it->bytes == folded; ++it)
            if (end - 1 >= it->offset && at(end - 1 - it->offset, needles_[it->needle])) return true;
    }
    return false;
}

bool LowerNeedles::foundIn(std::string_view s) const {
    // With no non-empty needles, the result is whether an empty needle was given.
    if (needles_.empty()) return everyText_;
    // ASCII text needs no folding here; foundInFolded lowers bytes as it compares.
    if (isASCII(s)) return foundInFolded(s.data(), s.size());
    // Of all non-ASCII characters only U+212A (Kelvin) and U+0130 lower-case to ASCII letters ("k",
    // and "i" followed by U+0307); every other one lower-cases to non-ASCII characters, which no
    // ASCII needle can match across. So the search runs over the text with ASCII lower-cased, those
    // two turned into their letters and every other byte of 0x80 or above left as it is, folded a
    // window at a time (a window keeps the end of the one before, so no match is cut apart).
    constexpr std::size_t capacity = 1 << 16;
    // Reused across calls on one thread, so each call overwrites what the previous left.
    thread_local char window[capacity];
    // The last longest_ - 1 bytes are carried into the next window, so a match that straddles a
    // flush is still seen whole.
    const std::size_t keep = longest_ - 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A step may write up to 8 bytes, so the window is searched and refilled before it could
        // overflow.
        if (n + 8 > capacity) {
            if (foundInFolded(window, n)) return true;
            std::memmove(window, window + n - keep, keep);
            n = keep;
        }
        // Eight ASCII bytes are copied unchanged at once; i += 7 plus the loop's ++i advances past
        // all of them.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (!(word & 0x8080808080808080ULL)) {
                std::memcpy(window + n, &word, 8);
                n += 8;
                i += 7;
                continue;
            }
        }
        char c = s[i];
        // U+212A is E2 84 AA; it becomes one "k" and its two trailing bytes are skipped.
        if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {
            c = 'k';
            i += 2;
        } else if (c == '\xC4' && s.substr(i, 2) == "\xC4\xB0") {
            window[n++] = 'i';
            c = '\xCC';  // the start of U+0307, as non-ASCII as the rest of it
            i += 1;
        }
        // Every other byte is copied as it is; bytes of 0x80 or above never match an ASCII needle.
        window[n++] = c;
    }
    return foundInFolded(window, n);
}

bool lowerContainsAny(std::string_view s, const LowerNeedles& needles) { return needles.foundIn(s); }

bool canonicalEquals(std::string_view a, std::string_view b) {
    // Identical bytes are equivalent without normalizing.
    if (a == b) return true;
    // ASCII text is already in NFC, so two differing ASCII strings cannot be equivalent.
    if (isASCII(a) && isASCII(b)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If the NFC normalizer cannot be had, unequal bytes count as not equivalent.
    if (U_FAILURE(status)) return false;
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    icu::UnicodeString na = nfc->normalize(ua, status);
    icu::UnicodeString nb = nfc->normalize(ub, status);
    // status carries a failure from either normalize call, and any failure gives false.
    return U_SUCCESS(status) && na == nb;
}

std::string canonicalForm(std::string_view s) {
    // ASCII is its own NFC form. Below, any ICU failure returns the input unchanged.
    if (isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::UnicodeString normalized = nfc->normalize(u, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

namespace {

std::size_t asciiGraphemeCount(std::string_view s) {
    // Each byte is one cluster, except that CR LF counts once: "a\r\nb" gives 4 - 1 = 3. A CR in
    // the last byte has nothing after it to join.
    std::size_t n = s.size();
    for (auto at = s.find('\r'); at != std::string_view::npos && at + 1 < s.size(); at = s.find('\r', at + 1))
        if (s[at + 1] == '\n') --n;
    return n;
}

std::size_t icuGraphemeCount(std::string_view s) {
    UTextHolder t(s);
    UErrorCode status = U_ZERO_ERROR;
    auto* bi = characterIterator();
    bi->setText(t.ut, status);
    std::size_t n = 0;
    // next() returns each boundary after the start, including the end, so the count equals the
    // number of clusters; empty text gives 0.
    for (int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next()) ++n;
    return n;
}

bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The offset of the first byte of 0x80 or above at or after from; s.size() when there is none.
std::size_t nextNonASCII(std::string_view s, std::size_t from) {
    std::size_t i = from;
    // Skips whole ASCII words, then finds the exact byte one at a time.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < s.size() && isASCIIByte(s[i])) ++i;
    return i;
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    // Between two ASCII characters there is always a cluster boundary, except inside CR LF: no
    // ASCII character extends a cluster, and none is a prefix that joins the next. So the text is
    // cut there, ASCII pieces are counted by their bytes, and ICU sees only the pieces around
    // non-ASCII characters, each with its ASCII neighbours (a combining mark joins the letter before
    // it; a prepended character joins the one after it).
    std::size_t count = 0;
    std::size_t pos = 0;
    const std::size_t n = s.size();
    while (pos < n) {
        std::size_t i = nextNonASCII(s, pos);
        // The rest is all ASCII and is counted by bytes.
        if (i == n) return count + asciiGraphemeCount(s.substr(pos));
        std::size_t start = i;
        // The ASCII character before the non-ASCII run goes into the ICU piece, since a combining
        // mark joins it. If that character is an LF preceded by CR, the CR goes too, so CR LF is
        // not split.
        if (start > pos) {
            --start;
            if (s[start] == '\n' && start > pos && s[start - 1] == '\r') --start;
        }
        count += asciiGraphemeCount(s.substr(pos, start - pos));
        std::size_t end = i;
        while (true) {
            while (end < n && !isASCIIByte(s[end])) ++end;
            if (end >= n) break;
            // An ASCII character between two non-ASCII runs stays in the same piece.
            if (end + 1 < n && !isASCIIByte(s[end + 1])) {
                ++end;
                continue;
            }
            // Otherwise one ASCII character after the run is included, since a prepended character
            // joins what follows, plus its LF if it is a CR. Example: "xé!y" gives ICU "xé!" (3
            // clusters), then "y" by bytes (1), 4 in all.
            ++end;
            if (s[end - 1] == '\r' && end < n && s[end] == '\n') ++end;
            break;
        }
        count += icuGraphemeCount(s.substr(start, end - start));
        pos = end;
    }
    return count;
}

std::size_t graphemeCountWholeText(std::string_view s) { return isASCII(s) ? asciiGraphemeCount(s) : icuGraphemeCount(s); }

bool isGraphemeBoundary(std::string_view s, std::size_t at) {
    if (at == 0 || at == s.size()) return true;
    // Past the end is never a boundary.
    if (at > s.size()) return false;
    // As in graphemeCount: two ASCII characters are parted unless they are CR LF.
    if (isASCIIByte(s[at - 1]) && isASCIIByte(s[at])) return s[at - 1] != '\r' || s[at] != '\n';
    // ICU sees the whole text here, not just the stretch around at.
    UTextHolder t(s);
    UErrorCode status = U_ZERO_ERROR;
    auto* bi = characterIterator();
    bi->setText(t.ut, status);
    return bi->isBoundary(static_cast<int32_t>(at));
}

std::string_view graphemePrefix(std::string_view s, std::size_t n) {
    if (n == 0) return s.substr(0, 0);
    UTextHolder t(s);
    UErrorCode status = U_ZERO_ERROR;
    auto* bi = characterIterator();
    bi->setText(t.ut, status);
    std::size_t count = 0;
    int32_t p = 0;
    // Stops at the nth boundary. With fewer clusters, p ends at the last boundary, s.size(), so
    // the whole text is returned; empty text returns empty.
    for (int32_t q = bi->next(); q != icu::BreakIterator::DONE; q = bi->next()) {
        p = q;
        if (++count == n) break;
    }
    return s.substr(0, static_cast<std::size_t>(p));
}

std::string_view graphemeSuffix(std::string_view s, std::size_t n) {
    if (n == 0) return s.substr(s.size());
    UTextHolder t(s);
    UErrorCode status = U_ZERO_ERROR;
    auto* bi = characterIterator();
    bi->setText(t.ut, status);
    std::size_t count = 0;
    int32_t p = static_cast<int32_t>(s.size());
    // Starts at the end; each previous() gives the boundary one cluster further back.
    bi->last();
    for (int32_t q = bi->previous(); q != icu::BreakIterator::DONE; q = bi->previous()) {
        p = q;
        if (++count == n) break;
    }
    // Fewer than n clusters means the whole text.
    if (count < n) p = 0;
    return s.substr(static_cast<std::size_t>(p));
}

std::vector<std::string_view> split(std::string_view s, char separator, std::size_t maxSplits, bool omitEmpty) {
    std::vector<std::string_view> out;
    std::size_t start = 0, splits = 0;
    // Once maxSplits pieces are out, scanning stops and the rest, separators included: "a,b,c" on
    // ',' with maxSplits 1 gives "a", "b,c".
    for (std::size_t i = 0; i < s.size() && splits < maxSplits; ++i) {
        if (s[i] != separator) continue;
        // An empty piece (two separators together, or one at the start) is skipped under omitEmpty
        // and is not counted toward maxSplits.
        if (!(omitEmpty && i == start)) {
            out.push_back(s.substr(start, i - start));
            ++splits;
        }
        start = i + 1;
    }
    // The final piece is dropped only when empty under omitEmpty, so "" gives no pieces with
    // omitEmpty and one empty piece without it.
    if (!(omitEmpty && start == s.size())) out.push_back(s.substr(start));
    return out;
}

std::vector<std::string_view> components(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> out;
    // An empty separator never splits.
    if (separator.empty()) {
        out.push_back(s);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(separator, start);
        if (at == std::string_view::npos) break;
        out.push_back(s.substr(start, at - start));
        start = at + separator.size();
    }
    // The piece after the last separator is always added: "a::b::" on "::" gives "a", "b", "".
    out.push_back(s.substr(start));
    return out;
}

std::optional<std::int64_t> parseInt(std::string_view s, int radix) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    const auto base = static_cast<std::uint64_t>(radix);
    // A negative number may reach magnitude INT64_MAX + 1, one more than a positive one.
    std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        std::uint64_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<std::uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = static_cast<std::uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        // A digit of the radix or above fails, so letters serve only in radixes above 10 (a = 10
        // through z = 35).
        if (d >= base) return std::nullopt;
        // Checks value * base + d <= limit without overflowing. Base 10, value 922337203685477580:
        // d = 7 passes and gives INT64_MAX, d = 8 fails.
        if (value > (limit - d) / base) return std::nullopt;
        value = value * base + d;
    }
    // INT64_MIN's magnitude cannot be negated as int64_t, so it is returned directly.
    if (negative) return value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::optional<double> parseDouble(std::string_view s) {
    // Made once and shared for the process, so the decimal point is always "." whatever setlocale
    // has set.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string t = trimmed(s);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double d = ::strtod_l(t.c_str(), &end, cLocale);
    // The whole trimmed text must be read: "1.5x" fails.
    if (end != t.c_str() + t.size()) return std::nullopt;
    return d;
}

std::optional<std::string> percentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A "%" needs two characters after it: "%4" fails and "%41" gives "A". A "+" stays as it
        // is.
        if (i + 2 >= s.size()) return std::nullopt;
        int h = hex(s[i + 1]), l = hex(s[i + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    // Rejects escapes that decode to bytes that are not UTF-8, such as "%FF".
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string fromSystemEncoding(std::string_view s) {
    if (isASCII(s) || std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return std::string(s);
    std::string out;
    out.reserve(s.size() * 2);
    std::mbstate_t state{};
    for (std::size_t i = 0; i < s.size();) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, s.data() + i, s.size() - i, &state);
        char32_t read = static_cast<char32_t>(c);
        // -1 is an invalid sequence and -2 an incomplete one at the end. Values past U+10FFFF are
        // also refused, since U8_APPEND_UNSAFE does not check. Each such case resets the shift
        // state and skips one byte.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || read > 0x10FFFF) {
            read = 0xFFFD;
            state = {};
            ++i;
        } else {
            i += used == 0 ? 1 : used;  // a NUL byte reads as used 0
        }
        std::array<std::uint8_t, U8_MAX_LENGTH> bytes{};
        int length = 0;
        // The wide character is written as a code point, one to four UTF-8 bytes.
        U8_APPEND_UNSAFE(bytes.data(), length, static_cast<UChar32>(read));
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
    }
    return out;
}

bool isValidUTF8(std::string_view s) {
    // ICU's U8_NEXT indexes with int32_t, so larger texts are refused.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        if (p[i] < 0x80) {
            // ASCII stretches eight bytes at a time.
            std::uint64_t word;
            while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
            // The word that stopped the skip may begin with ASCII bytes; they are passed one per
            // pass until the non-ASCII byte is reached.
            if (i < n && p[i] < 0x80) ++i;
            continue;
        }
        UChar32 c;
        // U8_NEXT gives a negative c for truncated, overlong, surrogate or out-of-range sequences.
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// substr clamps, so a prefix longer than s compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view needle) {
    // glibc's memmem skips ahead by pairs of bytes; find() stops at every copy of the first byte,
    // which in prose is every few bytes.
    if (needle.empty()) return true;
    return memmem(s.data(), s.size(), needle.data(), needle.size()) != nullptr;
}

std::vector<bool> containsEach(std::string_view s, const std::vector<std::string_view>& needles) {
    // Aho-Corasick: the states the text reaches, and every state on their fallback chains, are the
    // needle prefixes found in it.
    struct State {
        std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
        std::uint32_t fallback = 0;
    };
    // State 0 is the root. It is never anyone's child, so 0 also serves as "no edge" in child.
    std::vector<State> states(1);
    auto child = [&](std::uint32_t state, unsigned char c) -> std::uint32_t {
        const auto& next = states[state].next;
        auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char b) { return e.first < b; });
        return it != next.end() && it->first == c ? it->second : 0;
    };
    std::vector<std::uint32_t> ends;
    ends.reserve(needles.size());
    for (auto needle : needles) {
        std::uint32_t state = 0;
        for (unsigned char c : needle) {
            std::uint32_t next = child(state, c);
            if (!next) {
                next = static_cast<std::uint32_t>(states.size());
                auto& list = states[state].next;
                auto at = std::lower_bound(list.begin(), list.end(), c,
                                           [](const auto& e, unsigned char b) { return e.first < b; });
                list.insert(at, {c, next});
                states.emplace_back();
            }
            state = next;
        }
        // Duplicate needles share an end state; an empty needle ends at the root, which is always
        // reached, so it is always found.
        ends.push_back(state);
    }
    // Breadth-first order computes a parent's fallback before its children's; the root's children
    // keep fallback 0.
    std::vector<std::uint32_t> order{0};  // breadth first
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t state = order[i];
        for (const auto& [c, next] : states[state].next) {
            if (state != 0) {
                std::uint32_t f = states[state].fallback;
                while (f && !child(f, c)) f = states[f].fallback;
                states[next].fallback = child(f, c);
            }
            order.push_back(next);
        }
    }
    // Root transitions in a flat table, so text bytes that restart matching skip the binary
    // search.
    std::array<std::uint32_t, 256> fromStart{};
    for (const auto& [c, next] : states[0].next) fromStart[c] = next;
    std::vector<bool> reached(states.size(), false);
    reached[0] = true;
    std::uint32_t state = 0;
    for (unsigned char c : s) {
        std::uint32_t next = 0;
        while (state && !(next = child(state, c))) state = states[state].fallback;
        if (!state) next = fromStart[c];
        state = next;
        reached[state] = true;
    }
    // Deepest states first, and a fallback is always shallower, so marks pass down whole chains.
    // With needles "he", "she" and "e", text "she" reaches s, sh and she; she marks he, sh marks
    // h, and he marks e, so all three are found.
    for (std::size_t i = order.size(); i-- > 1;)
        if (reached[order[i]]) reached[states[order[i]].fallback] = true;
    std::vector<bool> found;
    found.reserve(needles.size());
    for (std::uint32_t end : ends) found.push_back(reached[end]);
    return found;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A-Z is folded; bytes of 0x80 or above must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern leaves the text unchanged rather than looping.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    for (;;) {
        // Matches are replaced left to right without overlap: "aaa" with "aa" to "b" gives "ba".
        std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    // The exact final size: the separator once between each pair of parts, plus every part.
    std::size_t size = parts.empty() ? 0 : separator.size() * (parts.size() - 1);
    for (const auto& part : parts) size += part.size();
    out.reserve(size);  // prompts run to megabytes: one allocation, not a doubling series
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

}  // namespace relayden::text
