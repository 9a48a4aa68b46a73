#include "openai/TitleGeneration.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "openai/PromptTexts.h"
#include "openai/RequestBodyHelpers.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

namespace {

constexpr std::size_t titleLimit = 50;
constexpr std::size_t minimumWordCut = 16;
constexpr std::string_view titlePhrase = "generate a title for this conversation";

std::string replaced(std::string_view pattern, std::string_view text, std::string_view replacement) {
    auto re = text::Regex::get(pattern);
    return re ? re->replaceAll(text, replacement) : std::string(text);
}

bool startsWithWhiteSpace(std::string_view s) {
    if (s.empty()) return false;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool wrappedInMatchingQuotes(std::string_view s) {
    if (text::graphemeCount(s) < 2) return false;
    auto first = text::graphemePrefix(s, 1);
    auto last = text::graphemeSuffix(s, 1);
    return (first == "\"" && last == "\"") || (first == "'" && last == "'");
}

}  // namespace

std::string cleanTitleSeed(std::string_view text) {
    std::string s = text::trimmed(replaced(R"(\s+)", text, " "));
    s = replaced(R"((?i)^generate a title for this conversation:\s*)", s, "");
    while (wrappedInMatchingQuotes(s)) s = text::trimmed(std::string_view(s).substr(1, s.size() - 2));
    return s;
}

std::string conciseTitle(std::string_view text) {
    const std::string s = cleanTitleSeed(text);
    if (s.empty()) return PromptTexts::newConversationTitle;
    if (text::graphemeCount(s) <= titleLimit) return s;
    std::string_view head = text::graphemePrefix(s, titleLimit);
    // The last white-space character among the first 50, and how many characters stand before it.
    std::optional<std::size_t> cut;
    std::size_t before = 0;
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
        if (messageRole(message) != "system") continue;
        if (!firstSystem) systemText.push_back('\n');
        systemText += text::lower(contentText(message.get("content"), "system"));
        firstSystem = false;
    }
    if (!text::contains(systemText, "title generator")) return std::nullopt;
    if (!text::contains(systemText, "thread title") && !text::contains(systemText, "generate a brief title"))
        return std::nullopt;

    std::vector<std::string> seeds;
    bool asked = false;
    for (const auto& message : messages) {
        if (messageRole(message) != "user") continue;
        std::string content = contentText(message.get("content"), "user");
        if (!asked && text::contains(text::lower(content), titlePhrase)) asked = true;
        if (auto seed = cleanTitleSeed(content); !seed.empty()) seeds.push_back(std::move(seed));
    }
    if (!asked) return std::nullopt;
    if (seeds.empty()) return std::string(PromptTexts::newConversationTitle);
    return conciseTitle(seeds.back());
}

std::optional<CursorSDKOutput> localChatShortcutOutput(std::string_view body) {
    const JSONValue object = jsonObject(body);
    const JSONArray* messages = object.getArray("messages");
    if (!messages || !LooseJSON::allObjects(*messages)) return std::nullopt;
    auto title = localTitleGenerationOutput(*messages);
    if (!title) return std::nullopt;
    return CursorSDKOutput{std::move(*title), {}, PromptTexts::localTitleAgentID, PromptTexts::localTitleRunID};
}

}  // namespace relayden::OpenAICompatibility
