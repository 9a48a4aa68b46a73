/*
 * Answers conversation-title requests locally. When the system messages name a title generator and
 * a user message contains the title phrase, the last non-empty cleaned user text becomes the
 * title. Cleaning collapses white space, strips a leading title request and peels matching outer
 * quotes. conciseTitle then keeps at most 50 grapheme clusters, cutting at the last white space
 * when at least 16 characters stand before it. localChatShortcutOutput wraps the title in an
 * output with fixed agent and run IDs, or returns nothing so the request goes its normal way.
 */
#include "openai/TitleGeneration.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "openai/PromptTexts.h"
#include "openai/RequestBodyHelpers.h"
#include "support/LooseJSON.h"
#include "support/Regex.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

namespace {

constexpr std::size_t titleLimit = 50;
constexpr std::size_t minimumWordCut = 16;
constexpr std::string_view titlePhrase = "generate a title for this conversation";

// Every run of white space (what the pattern \s matches) as one space, in one pass: seeds run to megabytes.
std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    bool inRun = false;
    for (int64_t i = 0; i < length;) {
        const int64_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // A negative c marks ill-formed UTF-8; those bytes are copied unchanged, because U8_NEXT
        // has already moved i past them.
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            // Only the first character of a run emits a space, e.g. "a \t\n b" becomes "a b".
            if (!inRun) out.push_back(' ');
            inRun = true;
            continue;
        }
        inRun = false;
        out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

// The request phrase is matched on the head only: its match cannot be longer.
std::string_view withoutTitleRequest(std::string_view s) {
    // The caller passes collapsed, trimmed text, so \s* matches at most one space and the whole
    // match fits well inside 512 bytes.
    constexpr std::size_t headBytes = 512;
    std::string_view head = s.substr(0, std::min(s.size(), headBytes));
    static const auto re = text::Regex::get(R"((?i)^generate a title for this conversation:\s*)");
    auto match = re ? re->firstMatch(head) : std::nullopt;
    // If the pattern cannot be built or does not match at offset 0, the text is returned
    // unchanged.
    return match && match->begin() == 0 ? s.substr(match->end()) : s;
}

bool startsWithWhiteSpace(std::string_view s) {
    if (s.empty()) return false;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool wrappedInMatchingQuotes(std::string_view s) {
    auto first = text::graphemePrefix(s, 1);
    if (first.size() == s.size()) return false;  // fewer than two characters
    auto last = text::graphemeSuffix(s, 1);
    return (first == "\"" && last == "\"") || (first == "'" && last == "'");
}

}  // namespace

std::string cleanTitleSeed(std::string_view text) {
    const std::string collapsed = collapsedWhiteSpace(text);
    std::string_view s = withoutTitleRequest(text::trim(collapsed));
    while (wrappedInMatchingQuotes(s)) s = text::trim(s.substr(1, s.size() - 2));
    return std::string(s);
}

std::string conciseTitle(std::string_view text) {
    const std::string s = cleanTitleSeed(text);
    if (s.empty()) return PromptTexts::newConversationTitle;
    if (text::graphemeCount(s) <= titleLimit) return s;
    std::string_view head = text::graphemePrefix(s, titleLimit);
    // The last white-space character among the first 50, and how many characters stand before it.
    std::optional<std::size_t> cut;
    std::size_t before = 0;
    // For each k, offset is the byte start of the k-th cluster; the last white-space start is kept
    // along with its index k. Example: spaces at clusters 20 and 45 cut at 45; if the only space
    // is at 10 (fewer than 16 before), the 50-cluster head stays cut mid-word.
    for (std::size_t k = 0; k < titleLimit; ++k) {
        std::size_t offset = text::graphemePrefix(head, k).size();
        if (offset >= head.size()) break;
        if (startsWithWhiteSpace(head.substr(offset))) {
            cut = offset;
            before = k;
        }
    }
    if (cut && before >= minimumWordCut) head = head.substr(0, *cut);
    return text::trimmed(head);
}

std::optional<std::string> localTitleGenerationOutput(std::span<const JSONValue> messages) {
    std::string systemText;
    bool firstSystem = true;
    for (const auto& message : messages) {
        // System texts are joined with newlines and lowercased, so the keyword tests below ignore
        // case.
        if (messageRole(message) != "system") continue;
        if (!firstSystem) systemText.push_back('\n');
        systemText += text::lower(contentText(message.get("content"), "system"));
        firstSystem = false;
    }
    if (!text::contains(systemText, "title generator")) return std::nullopt;
    // Both "title generator" and one of the two title phrasings must appear.
    if (!text::contains(systemText, "thread title") && !text::contains(systemText, "generate a brief title"))
        return std::nullopt;

    std::vector<std::string> seeds;
    bool asked = false;
    for (const auto& message : messages) {
        if (messageRole(message) != "user") continue;
        std::string content = contentText(message.get("content"), "user");
        // Any user message may carry the request phrase, but seeds come from every user message
        // and only the last non-empty one is used.
        if (!asked && text::contains(text::lower(content), titlePhrase)) asked = true;
        if (auto seed = cleanTitleSeed(content); !seed.empty()) seeds.push_back(std::move(seed));
    }
    if (!asked) return std::nullopt;
    if (seeds.empty()) return std::string(PromptTexts::newConversationTitle);
    return conciseTitle(seeds.back());
}

std::optional<CursorSDKOutput> localChatShortcutOutput(std::string_view body) {
    return localChatShortcutOutput(*jsonObject(body).objectValue());
}

std::optional<CursorSDKOutput> localChatShortcutOutput(const JSONObject& body) {
    const JSONValue* found = body.find("messages");
    const JSONArray* messages = found ? found->arrayValue() : nullptr;
    // A missing or non-array "messages", or any element that is not an object, disables the
    // shortcut.
    if (!messages || !LooseJSON::allObjects(*messages)) return std::nullopt;
    auto title = localTitleGenerationOutput(*messages);
    if (!title) return std::nullopt;
    // The output carries the title as text and no tool calls.
    return CursorSDKOutput{std::move(*title), {}, PromptTexts::localTitleAgentID, PromptTexts::localTitleRunID};
}

}  // namespace relayden::OpenAICompatibility
