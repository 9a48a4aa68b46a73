#pragma once
// Whole words found where ICU's `\b(one|two|...)\b` finds them, in one pass over a text and without
// a regular expression engine: prompts run to megabytes and are searched on every request.
//
// A word is lower-case ASCII letters (at most twelve), or two such joined by one space ("set up").
// Word characters and boundaries are ICU's: \w is regexWordSet; at a combining or format character
// (Grapheme_Extend or Cf) there is no boundary, and \b looks back past such characters for the
// character before.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace relayden::text {

// ICU's \w, the word characters of \b.
inline constexpr std::string_view regexWordSet = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]";

// How a text's letters meet the words'.
enum class WordCase {
    // As in lower(text), letter for letter (U+0130 lower-cases to "i" and a combining dot).
    lowered,
    // The text as it is, its letters compared by full case folding (ICU's caseless matching:
    // "\u212A" is "k", "\uFB06" is "st").
    caseless,
};

// One occurrence: the lists that hold the word (bit i for list i) and where it stands, in code
// points of the text searched (of the lower-cased text when lowered).
struct WordHit {
    std::uint32_t lists = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

class WholeWords {
public:
    // At most 32 lists.
    WholeWords(std::initializer_list<std::initializer_list<std::string_view>> lists);
    // found(hit) for each occurrence, in text order; the scan stops once found answers false.
    void scan(std::string_view s, WordCase mode, const std::function<bool(const WordHit&)>& found) const;

    // The words' letters, five bits each from a = 1; no two words of up to twelve letters share one.
    using Key = std::uint64_t;

private:
    struct Entry {
        Key key = 0;  // 0: an empty slot
        std::uint32_t lists = 0;
    };
    struct Pair {
        Key first, second;
        std::uint32_t lists;
    };
    std::uint32_t listsOf(Key key) const;
    void insert(Key key, std::uint32_t lists);
    // Open addressing, a power of two slots at most a quarter full: a word of the text costs a
    // multiplication and a slot or two.
    std::vector<Entry> words_;
    unsigned shift_ = 64;
    std::vector<Pair> pairs_;
    std::uint32_t lengths_ = 0;  // bit n: some single word has n letters
};

// `\b(first)\b[\s\S]{0,span}\b(second)\b` over the hits of one scan: a word of the first lists
// followed, at most `span` code points after its end, by a word of the second. Both lists hold
// single words, so hits arrive in the order the words stand.
class WordFollowedBy {
public:
    WordFollowedBy(std::uint32_t first, std::uint32_t second, std::size_t span)
        : first_(first), second_(second), span_(span) {}
    void see(const WordHit& hit) {
        if ((hit.lists & second_) && seen_ && hit.begin >= firstEnd_ && hit.begin - firstEnd_ <= span_) found_ = true;
        if (hit.lists & first_) {
            seen_ = true;
            firstEnd_ = hit.end;
        }
    }
    bool found() const { return found_; }

private:
    std::uint32_t first_, second_;
    std::size_t span_;
    bool seen_ = false;
    std::size_t firstEnd_ = 0;
    bool found_ = false;
};

}  // namespace relayden::text
