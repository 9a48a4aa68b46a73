/*
 * Writes server-sent-event frames, the "error" frames built from openAIError, and the usage counts
 * put into answers. Token counts are estimated at four characters per token rather than taken from
 * a tokenizer.
 */
#include "openai/ServerSentEvents.h"

#include <algorithm>

#include "openai/OpenAIError.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

std::string sse(const JSONValue& object, std::optional<std::string_view> event) {
    std::string frame;
    if (event) {
        frame.append("event: ");
        frame.append(*event);
        frame.push_back('\n');
    }
    frame.append("data: ");
    // mark records where the JSON starts, so a failed write that left partial output is cut back
    // to "data: " before "{}" is appended.
    const auto mark = frame.size();
    if (!JSONWriter::writeTo(frame, object, JSONStyle::compact())) {
        frame.resize(mark);
        frame.append("{}");
    }
    frame.append("\n\n");
    return frame;
}

std::string streamError(const std::exception& error) { return sse(openAIError(error), "error"); }

std::string streamError(const std::exception_ptr& error) { return sse(openAIError(error), "error"); }

std::int64_t estimatedTokens(std::int64_t characters) {
    if (characters <= 0) return 0;
    // Rounds up, e.g. 9 characters give 2 + 1 = 3 tokens and 8 give 2; zero or negative counts
    // give 0.
    return characters / 4 + (characters % 4 != 0 ? 1 : 0);
}

JSONValue usage(std::int64_t promptCharacters, std::int64_t completionCharacters) {
    // The prompt counts as at least one token, e.g. 0 prompt and 10 completion characters give 1 +
    // 3 = 4 total.
    const auto prompt = std::max<std::int64_t>(estimatedTokens(promptCharacters), 1);
    const auto completion = estimatedTokens(completionCharacters);
    JSONObject o;
    o.append("prompt_tokens", prompt);
    o.append("completion_tokens", completion);
    o.append("total_tokens", prompt + completion);
    return o;
}

std::int64_t outputCharacterCount(std::string_view text, const JSONArray& mappedToolCalls) {
    // The text is counted in grapheme clusters, but the tool-call list in bytes of its written
    // JSON. If that write fails, the list adds nothing.
    auto count = static_cast<std::int64_t>(text::graphemeCount(text));
    std::string listText;
    if (JSONWriter::writeTo(listText, JSONValue(mappedToolCalls), JSONStyle::compactEscapedSlash()))
        count += static_cast<std::int64_t>(listText.size());
    return count;
}

JSONObject merged(const JSONObject& left, const JSONObject& right) {
    JSONObject result = left;
    // On a key present in both objects, right's value wins.
    for (const auto& member : right) result.set(member.key, member.value);
    return result;
}

}  // namespace relayden::OpenAICompatibility
