#include "support/WordSearch.h"

#include <unicode/uniset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <stdexcept>
#include <string>

namespace relayden::text {

namespace {

using Key = WholeWords::Key;
constexpr std::size_t maxLetters = 12;

// What a character is to \b: a word character, one it looks past (combining and format
// characters, where no boundary falls), or any other.
enum class Kind : std::uint8_t { other, through, word };

struct ASCIIKinds {
    std::array<Kind, 128> kind{};
    std::array<char, 128> letter{};  // the lower-case letter, or 0
};

constexpr ASCIIKinds asciiKinds = [] {
    ASCIIKinds t{};
    for (int c = 0; c < 128; ++c) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        t.kind[c] = lower || upper || (c >= '0' && c <= '9') || c == '_' ? Kind::word : Kind::other;
        t.letter[c] = lower ? static_cast<char>(c) : upper ? static_cast<char>(c + 32) : 0;
    }
    return t;
}();

class NonASCIIKinds {
public:
    NonASCIIKinds() {
        UErrorCode status = U_ZERO_ERROR;
        word_.applyPattern(icu::UnicodeString::fromUTF8(
                               icu::StringPiece(regexWordSet.data(), static_cast<int32_t>(regexWordSet.size()))),
                           status);
        through_.applyPattern(icu::UnicodeString(u"[[:Grapheme_Extend:][:Cf:]]"), status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU's word character sets are not available.");
        // Frozen sets answer from bit tables.
        word_.freeze();
        through_.freeze();
    }
    Kind of(UChar32 c) const {
        if (through_.contains(c)) return Kind::through;
        return word_.contains(c) ? Kind::word : Kind::other;
    }

private:
    icu::UnicodeSet word_, through_;
};

const NonASCIIKinds& nonASCIIKinds() {
    static const NonASCIIKinds kinds;
    return kinds;
}

// The characters beyond ASCII whose full case folding is ASCII letters alone. Every other one
// folds to a text with a character beyond ASCII in it, which no word can match.
std::string_view asciiFolding(UChar32 c) {
    switch (c) {
        case 0x00DF:  // sharp s
        case 0x1E9E: return "ss";
        case 0x017F: return "s";  // long s
        case 0x212A: return "k";  // Kelvin sign
        case 0xFB00: return "ff";
        case 0xFB01: return "fi";
        case 0xFB02: return "fl";
        case 0xFB03: return "ffi";
        case 0xFB04: return "ffl";
        case 0xFB05:
        case 0xFB06: return "st";
        default: return {};
    }
}

std::optional<Key> keyOf(std::string_view letters) {
    if (letters.empty() || letters.size() > maxLetters) return std::nullopt;
    Key key = 0;
    for (char c : letters) {
        if (c < 'a' || c > 'z') return std::nullopt;
        key = key << 5 | static_cast<Key>(c - 'a' + 1);
    }
    return key;
}

// One run of word characters and the characters \b looks past, as it is read.
struct Run {
    bool open = false;
    bool started = false;        // a word character has come
    bool ledByThrough = false;   // characters \b looks past came first
    bool fits = false;           // letters alone since the first word character, at most twelve
    std::size_t letters = 0;
    std::size_t begin = 0;       // the first word character
    Key key = 0;

    void start(bool through) {
        *this = Run{};
        open = true;
        fits = true;
        ledByThrough = through;
    }
};

}  // namespace

WholeWords::WholeWords(std::initializer_list<std::initializer_list<std::string_view>> lists) {
    if (lists.size() > 32) throw std::invalid_argument("At most 32 word lists.");
    std::size_t count = 0;
    for (const auto& list : lists) count += list.size();
    std::size_t slots = 8;
    while (slots < 4 * count) slots *= 2;
    words_.resize(slots);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    std::uint32_t bit = 1;
    for (const auto& list : lists) {
        for (std::string_view word : list) {
            auto space = word.find(' ');
            auto first = keyOf(word.substr(0, space));
            auto second = space == std::string_view::npos ? std::optional<Key>(0) : keyOf(word.substr(space + 1));
            if (!first || !second)
                throw std::invalid_argument("Not a word of lower-case letters: " + std::string(word));
            if (space == std::string_view::npos) {
                insert(*first, bit);
                lengths_ |= 1u << word.size();
            } else {
                auto at = std::find_if(pairs_.begin(), pairs_.end(),
                                       [&](const Pair& p) { return p.first == *first && p.second == *second; });
                if (at == pairs_.end()) pairs_.push_back({*first, *second, bit});
                else at->lists |= bit;
            }
        }
        bit <<= 1;
    }
}

void WholeWords::insert(Key key, std::uint32_t lists) {
    const std::size_t mask = words_.size() - 1;
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (words_[at].key != 0 && words_[at].key != key) at = (at + 1) & mask;
    words_[at].key = key;
    words_[at].lists |= lists;
}

std::uint32_t WholeWords::listsOf(Key key) const {
    const std::size_t mask = words_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);; at = (at + 1) & mask) {
        if (words_[at].key == key) return words_[at].lists;
        if (words_[at].key == 0) return 0;
    }
}

void WholeWords::scan(std::string_view s, WordCase mode, const std::function<bool(const WordHit&)>& found) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    std::size_t point = 0;  // code points of the text searched so far
    Run run;
    // The run before the current one and what stood between them, for words of two parts.
    bool previousFits = false;
    Key previousKey = 0;
    std::size_t previousBegin = 0;
    std::size_t gap = 0;
    bool gapIsSpace = false;
    bool going = true;

    auto endRun = [&] {
        const bool whole = run.started && run.fits;
        if (whole) {
            if (!run.ledByThrough && previousFits && gapIsSpace)
                for (const auto& pair : pairs_)
                    if (going && pair.first == previousKey && pair.second == run.key)
                        going = found({pair.lists, previousBegin, point});
            if (going && (lengths_ >> run.letters & 1))
                if (std::uint32_t lists = listsOf(run.key)) going = found({lists, run.begin, point});
        }
        previousFits = whole;
        previousKey = run.key;
        previousBegin = run.begin;
        run.open = false;
        gap = 0;
        gapIsSpace = false;
    };
    // One character of the text searched: its kind and, when it is a letter, the letters it
    // stands for (empty for any other word character).
    auto take = [&](Kind kind, std::string_view letters, bool space) {
        switch (kind) {
            case Kind::other:
                if (run.open) endRun();
                ++gap;
                gapIsSpace = gap == 1 && space;
                break;
            case Kind::through:
                if (!run.open) run.start(true);
                else if (run.started) run.fits = false;
                break;
            case Kind::word:
                if (!run.open) run.start(false);
                if (!run.started) {
                    run.started = true;
                    run.begin = point;
                }
                if (letters.empty() || run.letters + letters.size() > maxLetters) {
                    run.fits = false;
                } else if (run.fits) {
                    for (char c : letters) run.key = run.key << 5 | static_cast<Key>(c - 'a' + 1);
                    run.letters += letters.size();
                }
                break;
        }
        ++point;
    };

    for (std::size_t i = 0; i < n && going;) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80 && asciiKinds.kind[b] == Kind::other) {
            take(Kind::other, {}, b == ' ');
            ++i;
            continue;
        }
        if (b < 0x80) {
            // A stretch of ASCII word characters, read in one go: most of any prompt.
            if (!run.open) run.start(false);
            if (!run.started) {
                run.started = true;
                run.begin = point;
            }
            const std::size_t first = i;
            do {
                const char letter = asciiKinds.letter[bytes[i]];
                if (!letter || run.letters == maxLetters) {
                    run.fits = false;
                } else if (run.fits) {
                    run.key = run.key << 5 | static_cast<Key>(letter - 'a' + 1);
                    ++run.letters;
                }
                ++i;
            } while (i < n && bytes[i] < 0x80 && asciiKinds.kind[bytes[i]] == Kind::word);
            point += i - first;
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, n, c);
        if (mode == WordCase::lowered) {
            if (c == 0x0130) {  // lower-cases to "i" and U+0307
                take(Kind::word, "i", false);
                take(Kind::through, {}, false);
                continue;
            }
            // Lower-casing keeps every other character's kind and length.
            take(nonASCIIKinds().of(c), c == 0x212A ? "k" : std::string_view(), false);
        } else {
            take(nonASCIIKinds().of(c), asciiFolding(c), false);
        }
    }
    if (going && run.open) endRun();
}

}  // namespace relayden::text
