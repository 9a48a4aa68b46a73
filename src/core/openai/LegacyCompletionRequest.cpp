/*
 * Turns a legacy completions body into a prepared request. It resolves the model, requires a
 * prompt field, and writes the completion preamble, a heading, the prompt text and the request
 * options as lines for preparedRequest.
 */
#include "openai/LegacyCompletionRequest.h"

#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "openai/PromptTexts.h"
#include "openai/RequestBodyHelpers.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden::OpenAICompatibility {

PreparedChatRequest prepareCompletionRequest(std::string_view body) {
    const JSONValue object = jsonObject(body);
    const JSONValue* prompt = object.get("prompt");
    // Only absence is rejected; a prompt of any type, null included, is accepted.
    if (!prompt) throw RelaydenError::badRequest("prompt is required.");
    const std::string modelID = ComposerModels::resolvedModelID(object.getString("model"));

    std::vector<std::string> lines(std::begin(PromptTexts::completionPreamble),
                                   std::end(PromptTexts::completionPreamble));
    lines.emplace_back();
    lines.emplace_back(PromptTexts::completionPromptHeading);
    lines.push_back(completionPromptText(*prompt));
    appendOptions(lines, object);

    PreparedChatRequest prepared = preparedRequest(modelID, lines, object);
    return prepared;
}

std::string completionPromptText(const JSONValue& prompt) {
    if (auto s = prompt.stringValue()) return *s;
    // Recursive, so nested lists flatten with blank lines between items. For example, ["a", ["b",
    // "c"]] gives "a", a blank line, "b", a blank line, then "c".
    if (auto list = prompt.arrayValue()) {
        std::string out;
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i > 0) out.append("\n\n");
            out.append(completionPromptText((*list)[i]));
        }
        return out;
    }
    if (prompt.isNull()) return PromptTexts::emptyContent;
    // Other scalars come from scalarText. Objects are written as compact JSON, or as empty text if
    // writing fails.
    if (auto scalar = LooseJSON::scalarText(&prompt)) return *scalar;
    return JSONWriter::write(prompt, JSONStyle::compact()).value_or("");
}

}  // namespace relayden::OpenAICompatibility
