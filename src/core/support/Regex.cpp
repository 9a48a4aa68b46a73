/*
 * Wraps ICU regular expressions. compile turns a UTF-8 pattern and the Flags bits into an ICU
 * pattern, and get caches the results by flags and pattern under a mutex. Each search builds a
 * fresh ICU matcher over the subject through UTextHolder, bounded by one step limit shared by all
 * patterns. Group positions are byte offsets into the subject, which RegexMatch keeps only as a
 * view, so a match must not outlive the text it came from. A failed compile is returned, and
 * cached, as nullptr.
 */
#include "support/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/UTextHolder.h"

namespace relayden::text {

namespace {
// This is the limit for every matcher not given its own. Being atomic, it can be set while other
// threads are matching.
std::atomic<int32_t> gTimeLimit{1000};
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;

void Regex::setTimeLimit(int32_t steps) { gTimeLimit = steps; }
int32_t Regex::timeLimit() { return gTimeLimit; }

std::shared_ptr<const Regex> Regex::get(std::string_view pattern, unsigned flags) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
    // The flags lead the key, so the same pattern under different flags is cached apart, e.g.
    // "1:abc" and "0:abc".
    std::string key = std::to_string(flags) + ":" + std::string(pattern);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // The lock is not held while compiling, so two threads may compile the same pattern at once;
    // emplace keeps the first entry, and each caller still gets its own result.
    std::shared_ptr<const Regex> result = compile(pattern, flags);
    std::lock_guard lock(mutex);
    // The whole cache is dropped once it passes 4096 entries; callers holding a shared_ptr keep
    // their Regex alive.
    if (cache.size() > 4096) cache.clear();  // client-supplied patterns must not grow it without bound
    cache.emplace(std::move(key), result);
    return result;
}

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, unsigned flags) {
    uint32_t icuFlags = 0;
    if (flags & CaseInsensitive) icuFlags |= UREGEX_CASE_INSENSITIVE;
    if (flags & Multiline) icuFlags |= UREGEX_MULTILINE;
    if (flags & DotAll) icuFlags |= UREGEX_DOTALL;
    if (flags & Comments) icuFlags |= UREGEX_COMMENTS;
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr;
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(u, icuFlags, perr, status));
    // Any compile error yields nullptr; the parse error details are dropped.
    if (U_FAILURE(status) || !compiled) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    return std::shared_ptr<const Regex>(new Regex(std::move(impl)));
}

namespace {

struct Matcher {
    UTextHolder text;
    std::unique_ptr<icu::RegexMatcher> m;
    // The limit is read when the matcher is made, so a later setTimeLimit does not affect a search
    // already under way.
    Matcher(const icu::RegexPattern& p, std::string_view s, int32_t steps = gTimeLimit.load()) : text(s) {
        UErrorCode status = U_ZERO_ERROR;
        m.reset(p.matcher(status));
        // On failure m is left empty, and every caller checks it before use.
        if (U_FAILURE(status)) {
            m.reset();
            return;
        }
        m->reset(text.ut);
        m->setTimeLimit(steps, status);
    }
};

RegexMatch capture(icu::RegexMatcher& m, std::string_view s) {
    RegexMatch r;
    r.subject = s;
    int32_t n = m.groupCount();
    // There is one slot per group plus group 0; a group that took no part reports a start of -1
    // and stays nullopt.
    r.groups.resize(static_cast<std::size_t>(n) + 1);
    for (int32_t g = 0; g <= n; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        int64_t b = m.start64(g, status);
        int64_t e = m.end64(g, status);
        if (U_SUCCESS(status) && b >= 0) r.groups[static_cast<std::size_t>(g)] = {static_cast<std::size_t>(b), static_cast<std::size_t>(e)};
    }
    return r;
}

}  // namespace

std::string_view RegexMatch::group(std::size_t i) const {
    if (!matched(i)) return {};
    return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view s, std::size_t from) const {
    Matcher mt(*impl_->pattern, s);
    if (!mt.m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A time-out makes find fail, so it counts as no match here.
    if (!mt.m->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
    return capture(*mt.m, s);
}

std::optional<bool> Regex::searchWithinTimeLimit(std::string_view s, std::optional<int32_t> steps) const {
    Matcher mt(*impl_->pattern, s, steps.value_or(gTimeLimit.load()));
    if (!mt.m) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool found = mt.m->find(0, status);
    // Only the time-out is told apart; a matcher that cannot be made, or any other error, reads as
    // false.
    if (status == U_REGEX_TIME_OUT) return std::nullopt;
    return found && U_SUCCESS(status);
}

std::string Regex::replaceAll(std::string_view s, std::string_view replacementTemplate) const {
    std::vector<RegexMatch> matches;
    {
        // All matches are collected first, so a time-out or error part way through returns the
        // input unchanged rather than half replaced.
        Matcher mt(*impl_->pattern, s);
        if (!mt.m) return std::string(s);
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            if (!mt.m->find(status)) {
                if (status == U_REGEX_TIME_OUT) return std::string(s);
                break;
            }
            if (U_FAILURE(status)) return std::string(s);
            matches.push_back(capture(*mt.m, s));
        }
    }
    std::string out;
    out.reserve(s.size());
    std::size_t last = 0;
    for (const auto& m : matches) {
        out.append(s.substr(last, m.begin() - last));
        // The template is read byte by byte: a backslash makes the next byte literal, $ and one
        // digit insert that group (empty if it took no part or does not exist), and anything else
        // is copied. For example, "(a)(b)" on "xab" with "$2$1" gives "xba".
        for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
            char c = replacementTemplate[i];
            if (c == '\\' && i + 1 < replacementTemplate.size()) {
                out.push_back(replacementTemplate[++i]);
            } else if (c == '$' && i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                       replacementTemplate[i + 1] <= '9') {
                out.append(m.group(static_cast<std::size_t>(replacementTemplate[++i] - '0')));
            } else {
                out.push_back(c);
            }
        }
        // Advancing to the match end means the text between matches is copied once.
        last = m.end();
    }
    out.append(s.substr(last));
    return out;
}

bool regexSearch(std::string_view pattern, std::string_view s, unsigned flags) {
    auto re = Regex::get(pattern, flags);
    return re && re->search(s);
}

}  // namespace relayden::text
