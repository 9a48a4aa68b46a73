#include "support/ClientPattern.h"

#include <re2/re2.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>

#include "support/Regex.h"
#include "support/Text.h"
#include "support/WordSearch.h"

namespace relayden::text {

namespace {

// The members of an ICU set as the inside of an RE2 character class; empty when ICU does not
// read the set or it holds nothing a UTF-8 text can hold.
std::string classBody(std::string_view icuSet) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(icu::StringPiece(icuSet.data(), static_cast<int32_t>(icuSet.size()))),
                        status);
    std::string out;
    if (U_FAILURE(status)) return out;
    set.remove(0xD800, 0xDFFF);
    char buffer[40];
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        auto low = static_cast<unsigned>(set.getRangeStart(i)), high = static_cast<unsigned>(set.getRangeEnd(i));
        int n = low == high ? std::snprintf(buffer, sizeof buffer, "\\x{%X}", low)
                            : std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", low, high);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// ICU's own definitions of its shorthand classes, and of the line terminators that "."
// does not match and that "$" may stand before.
struct ShorthandClasses {
    std::string digit = classBody("[\\p{Nd}]");
    std::string word = classBody(regexWordSet);
    std::string space = classBody("[\\p{WhiteSpace}]");
};

const ShorthandClasses& shorthands() {
    static const ShorthandClasses classes;
    return classes;
}

constexpr const char* kLineTerminators = "\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}";

bool isASCIILetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isASCIILetterOrDigitOrOneOf(char c, std::string_view others) {
    return isASCIILetterOrDigit(c) || others.find(c) != std::string_view::npos;
}
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isSurrogate(unsigned long c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point of the \u escape at p[i] (four hex digits after "\u"), if it is one.
std::optional<unsigned long> utf16Escape(std::string_view p, std::size_t i) {
    if (i + 6 > p.size() || p[i] != '\\' || p[i + 1] != 'u') return std::nullopt;
    for (std::size_t k = i + 2; k < i + 6; ++k)
        if (!isHex(p[k])) return std::nullopt;
    return std::stoul(std::string(p.substr(i + 2, 4)), nullptr, 16);
}

std::string codePointEscape(unsigned long c) {
    char buffer[16];
    int n = std::snprintf(buffer, sizeof buffer, "\\x{%lX}", c);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A property name ICU reads the same way in a set as in a pattern.
bool plainPropertyName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isASCIILetterOrDigitOrOneOf(c, "_=. -")) return false;
    return true;
}

struct Translation {
    std::string pattern;
    // RE2's \b and case folding are ICU's only for ASCII texts.
    bool asciiOnly = false;
    // A final "$": ICU's does not stand between the two characters of a final "\r\n".
    bool endAnchor = false;
};

// Reads a pattern token by token into RE2's syntax with ICU's meaning; a step that answers false
// met something the two read differently in ways not worth following (those patterns stay with ICU).
class Translator {
public:
    explicit Translator(std::string_view p) : p_(p), n_(p.size()) {}

    std::optional<Translation> run() {
        while (i_ < n_) {
            const bool read = p_[i_] == '\\' ? escape() : inClass_ ? classMember() : token();
            if (!read) return std::nullopt;
        }
        if (inClass_) return std::nullopt;
        // Full case folding (ß, ligatures) is ICU's: caseless patterns with characters beyond ASCII stay with it.
        if (caseless_ && (beyondASCII_ || !isASCII(p_))) return std::nullopt;
        return std::move(t_);
    }

private:
    // A backslash and what it escapes.
    bool escape() {
        if (i_ + 1 >= n_) return false;
        const char e = p_[i_ + 1];
        std::size_t used = 2;
        bool read = true;
        switch (e) {
            case 'd':
            case 'w':
            case 's':
            case 'D':
            case 'W':
            case 'S': read = shorthand(e); break;
            case 'b':
            case 'B':
                read = !inClass_;
                t_.asciiOnly = true;
                out_ += '\\';
                out_ += e;
                break;
            case 'A':
            case 'z':
                read = !inClass_;
                out_ += '\\';
                out_ += e;
                break;
            case 'n':
            case 't':
            case 'r':
            case 'f':
            case 'a':
                out_ += '\\';
                out_ += e;
                break;
            case 'e': out_ += "\\x1B"; break;
            case 'x': read = hexEscape(used); break;
            case 'u':
            case 'U': read = unicodeEscape(e, used); break;
            case 'p':
            case 'P': read = property(e, used); break;
            case 'Q': read = quoted(used); break;
            default:
                // Escaped punctuation is the character itself in both; escaped letters and
                // digits (back references, \G, \Z, \R, \X, \h, \v, ...) stay with ICU.
                read = !isASCIILetterOrDigit(e) && static_cast<unsigned char>(e) < 0x80;
                out_ += '\\';
                out_ += e;
                break;
        }
        if (!read) return false;
        i_ += used;
        classStart_ = false;
        lastWasQuantifier_ = false;
        return true;
    }

    // \d \w \s by ICU's own definitions, and their complements outside a class.
    bool shorthand(char e) {
        const char lower = static_cast<char>(e | 0x20);
        const std::string& body = lower == 'd' ? classes_.digit : lower == 'w' ? classes_.word : classes_.space;
        if (e == lower) {
            out_ += inClass_ ? body : "[" + body + "]";
            return true;
        }
        if (inClass_) return false;
        out_ += "[^" + body + "]";
        return true;
    }

    // \xhh and \x{h...}.
    bool hexEscape(std::size_t& used) {
        const std::size_t i = i_;
        if (i + 2 < n_ && p_[i + 2] == '{') {
            std::size_t close = p_.find('}', i + 3);
            if (close == std::string_view::npos || close == i + 3) return false;
            if (close - i - 3 > 6) return false;
            for (std::size_t k = i + 3; k < close; ++k)
                if (!isHex(p_[k])) return false;
            unsigned long c = std::stoul(std::string(p_.substr(i + 3, close - i - 3)), nullptr, 16);
            if (isSurrogate(c)) return false;
            beyondASCII_ = beyondASCII_ || c >= 0x80;
            used = close + 1 - i;
        } else {
            if (i + 3 >= n_ || !isHex(p_[i + 2]) || !isHex(p_[i + 3])) return false;
            beyondASCII_ = beyondASCII_ || p_[i + 2] >= '8';
            used = 4;
        }
        out_.append(p_.substr(i, used));
        return true;
    }

    // \uhhhh (a pair of them for a surrogate pair) and \Uhhhhhhhh.
    bool unicodeEscape(char e, std::size_t& used) {
        const std::size_t digits = e == 'u' ? 4 : 8;
        if (i_ + 2 + digits > n_) return false;
        for (std::size_t k = 0; k < digits; ++k)
            if (!isHex(p_[i_ + 2 + k])) return false;
        unsigned long c = std::stoul(std::string(p_.substr(i_ + 2, digits)), nullptr, 16);
        used = 2 + digits;
        // ICU joins a pair of escaped UTF-16 surrogates into one character.
        if (e == 'u' && c >= 0xD800 && c <= 0xDBFF) {
            auto low = utf16Escape(p_, i_ + used);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
            used += 6;
        }
        if (isSurrogate(c) || c > 0x10FFFF) return false;
        beyondASCII_ = beyondASCII_ || c >= 0x80;
        out_ += codePointEscape(c);
        return true;
    }

    // \p{name}, \pN and their complements: ICU's own members of the property, since RE2's tables
    // follow another Unicode version and lack some categories (unassigned code points in \p{C}).
    bool property(char e, std::size_t& used) {
        std::string_view name;
        if (i_ + 2 < n_ && p_[i_ + 2] == '{') {
            std::size_t close = p_.find('}', i_ + 3);
            if (close == std::string_view::npos) return false;
            name = p_.substr(i_ + 3, close - i_ - 3);
            used = close + 1 - i_;
        } else {
            if (i_ + 2 >= n_) return false;
            name = p_.substr(i_ + 2, 1);
            used = 3;
        }
        if (!plainPropertyName(name)) return false;
        std::string body = classBody("[\\p{" + std::string(name) + "}]");
        if (body.empty()) return false;
        if (e == 'P') {
            if (inClass_) return false;
            out_ += "[^" + body + "]";
        } else {
            out_ += inClass_ ? body : "[" + body + "]";
        }
        beyondASCII_ = true;
        return true;
    }

    // \Q...\E, to the end of the pattern when no \E closes it.
    bool quoted(std::size_t& used) {
        if (inClass_) return false;
        std::size_t end = p_.find("\\E", i_ + 2);
        used = end == std::string_view::npos ? n_ - i_ : end + 2 - i_;
        out_.append(p_.substr(i_, used));
        if (end == std::string_view::npos) out_ += "\\E";
        return true;
    }

    // A character inside a class.
    bool classMember() {
        const char c = p_[i_];
        // Nested sets, POSIX names and set operations mean other things to RE2.
        if (c == '[') return false;
        if ((c == '&' || c == '-') && i_ + 1 < n_ && p_[i_ + 1] == c) return false;
        if (c == ']') {
            if (classStart_) return false;
            inClass_ = false;
        }
        if (!(c == '^' && classStart_)) classStart_ = false;
        out_ += c;
        ++i_;
        return true;
    }

    // A character outside a class.
    bool token() {
        const char c = p_[i_];
        switch (c) {
            case '(': return group();
            case '*':
            case '+':
            case '?':
            case '{': return quantifier(c);
            case '[':
                // "[:name:]" is a property to ICU.
                if (p_.substr(i_ + 1).starts_with(":") || p_.substr(i_ + 1).starts_with("^:")) return false;
                inClass_ = true;
                classStart_ = true;
                out_ += c;
                break;
            case '.':
                out_ += "[^";
                out_ += kLineTerminators;
                out_ += ']';
                break;
            case '$':
                if (!endAnchor()) return false;
                break;
            case ')':
                --depth_;
                out_ += c;
                break;
            default: out_ += c; break;
        }
        lastWasQuantifier_ = false;
        ++i_;
        return true;
    }

    // "(", "(?:", "(?i)", "(?i:" and named groups; other groups stay with ICU.
    bool group() {
        ++depth_;
        lastWasQuantifier_ = false;
        if (i_ + 1 >= n_ || p_[i_ + 1] != '?') {
            out_ += '(';
            ++i_;
            return true;
        }
        std::string_view rest = p_.substr(i_ + 2);
        if (rest.starts_with(":")) {
            out_ += "(?:";
            i_ += 3;
        } else if (rest.starts_with("i)") || rest.starts_with("i:")) {
            out_ += "(?i";
            out_ += rest[1];
            t_.asciiOnly = true;
            caseless_ = true;
            i_ += 4;
            if (rest[1] == ')') --depth_;
        } else if (rest.starts_with("<") && rest.size() > 1 &&
                   ((rest[1] >= 'a' && rest[1] <= 'z') || (rest[1] >= 'A' && rest[1] <= 'Z'))) {
            out_ += "(?P<";
            i_ += 3;
        } else {
            return false;
        }
        return true;
    }

    bool quantifier(char c) {
        // A second quantifier is possessive in ICU (a "?" after one is lazy in both).
        if (lastWasQuantifier_ && c != '?') return false;
        if (c == '{') {
            std::size_t close = p_.find('}', i_);
            if (close == std::string_view::npos) return false;
            out_.append(p_.substr(i_, close + 1 - i_));
            i_ = close + 1;
            lastWasQuantifier_ = true;
            return true;
        }
        lastWasQuantifier_ = !(c == '?' && lastWasQuantifier_);
        out_ += c;
        ++i_;
        return true;
    }

    // At the end, ICU's "$" also stands before a line terminator that ends the text.
    bool endAnchor() {
        std::size_t k = i_ + 1;
        while (k < n_ && p_[k] == ')') ++k;
        bool lastInPattern = k == n_ || (depth_ == 0 && p_[i_ + 1] == '|');
        if (!lastInPattern) return false;
        out_ += "(?:\\r\\n|[";
        out_ += kLineTerminators;
        out_ += "])?\\z";
        t_.endAnchor = true;
        return true;
    }

    const ShorthandClasses& classes_ = shorthands();
    const std::string_view p_;
    const std::size_t n_;
    std::size_t i_ = 0;
    Translation t_;
    std::string& out_ = t_.pattern;
    bool inClass_ = false;
    bool classStart_ = false;
    int depth_ = 0;
    bool lastWasQuantifier_ = false;
    bool caseless_ = false;
    bool beyondASCII_ = false;
};

// The pattern in RE2's syntax with ICU's meaning, or nullopt where the two differ.
std::optional<Translation> translate(std::string_view p) { return Translator(p).run(); }

// RE2 is given this much memory to try a pattern: a program that does not fit is too large to
// search in linear time (and costs milliseconds, not seconds, to find so).
constexpr std::int64_t kProbeMemory = 256 << 10;
// What a program that fits may use for the automaton its searches build: RE2 falls back to a far
// slower engine when too little is left beside the program.
std::int64_t searchMemory(int programSize) {
    return std::min<std::int64_t>(2 << 20, (64 << 10) + 768 * static_cast<std::int64_t>(programSize));
}
// A search costs RE2 at most about program size x text length steps (tens of nanoseconds each
// when its automaton does not fit); past this the search is ICU's, under its step limit.
constexpr std::int64_t kLinearWork = 2 << 20;

std::unique_ptr<RE2> compileLinear(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kProbeMemory);
    auto probe = std::make_unique<RE2>(pattern, options);
    if (!probe->ok()) return nullptr;
    std::int64_t memory = searchMemory(probe->ProgramSize());
    if (memory <= kProbeMemory) return probe;
    options.set_max_mem(memory);
    auto compiled = std::make_unique<RE2>(pattern, options);
    return compiled->ok() ? std::move(compiled) : nullptr;
}

// ICU keeps a few operations per pattern character and a set for each property or class.
std::size_t icuBytes(std::string_view pattern) {
    std::size_t sets = 0;
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
        if (pattern[i] == '[' || (pattern[i] == '\\' && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P'))) ++sets;
    return 1024 + 16 * pattern.size() + (12 << 10) * sets;
}

}  // namespace

struct ClientPattern::Impl {
    std::shared_ptr<const Regex> icu;
    std::unique_ptr<RE2> linear;
    bool asciiOnly = false;
    bool endAnchor = false;
    std::size_t bytes = 0;
};

ClientPattern::ClientPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientPattern::~ClientPattern() = default;

std::optional<std::string> ClientPattern::linearForm(std::string_view pattern) {
    auto t = translate(pattern);
    if (!t || !compileLinear(t->pattern)) return std::nullopt;
    return t->pattern;
}

namespace {

// Compiled patterns, the least recently used dropped first once their bytes pass the bound.
class PatternCache {
public:
    std::shared_ptr<const ClientPattern> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.place);
        return it->second.pattern;
    }

    void insert(std::string key, std::shared_ptr<const ClientPattern> pattern, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes > ClientPattern::cacheBytes || entries_.count(key)) return;
        while (bytes_ + bytes > ClientPattern::cacheBytes && !order_.empty()) {
            auto last = entries_.find(order_.back());
            bytes_ -= last->second.bytes;
            entries_.erase(last);
            order_.pop_back();
        }
        order_.push_front(key);
        entries_.emplace(std::move(key), Entry{std::move(pattern), bytes, order_.begin()});
        bytes_ += bytes;
    }

    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    struct Entry {
        std::shared_ptr<const ClientPattern> pattern;  // nullptr: ICU does not compile it
        std::size_t bytes;
        std::list<std::string>::iterator place;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // most recently used first
    std::size_t bytes_ = 0;
};

PatternCache& cache() {
    static PatternCache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const ClientPattern> ClientPattern::get(std::string_view pattern) {
    // Too long to compile within any request's time: a pattern that can never be searched.
    if (pattern.size() > maxPatternBytes)
        return std::shared_ptr<const ClientPattern>(new ClientPattern(std::make_unique<Impl>()));
    std::string key(pattern);
    if (auto cached = cache().find(key)) return cached;
    std::shared_ptr<const ClientPattern> result;
    std::size_t bytes = 256 + 2 * key.size();
    // What ICU does not compile is no pattern, whatever RE2 would make of it.
    if (auto icu = Regex::compile(pattern)) {
        auto impl = std::make_unique<Impl>();
        impl->icu = std::move(icu);
        bytes += icuBytes(pattern);
        if (auto t = translate(pattern)) {
            if ((impl->linear = compileLinear(t->pattern))) {
                impl->asciiOnly = t->asciiOnly;
                impl->endAnchor = t->endAnchor;
                // RE2 keeps the program and the automaton its searches build within the memory it was given.
                bytes += static_cast<std::size_t>(searchMemory(impl->linear->ProgramSize()));
            }
        }
        impl->bytes = bytes;
        result = std::shared_ptr<const ClientPattern>(new ClientPattern(std::move(impl)));
    }
    cache().insert(std::move(key), result, bytes);
    return result;
}

std::size_t ClientPattern::cachedBytes() { return cache().bytes(); }

std::size_t ClientPattern::bytes() const { return impl_->bytes; }

bool ClientPattern::linearFor(std::string_view s) const {
    if (!impl_->linear || (impl_->asciiOnly && !isASCII(s))) return false;
    if (impl_->endAnchor && s.ends_with("\r\n")) return false;
    return static_cast<std::int64_t>(impl_->linear->ProgramSize()) * static_cast<std::int64_t>(s.size() + 1) <=
           kLinearWork;
}

std::optional<bool> ClientPattern::search(std::string_view s, std::int32_t icuSteps) const {
    if (!impl_->icu || s.size() > maxTextBytes) return std::nullopt;
    if (linearFor(s)) return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *impl_->linear);
    return impl_->icu->searchWithinTimeLimit(s, icuSteps);
}

}  // namespace relayden::text
