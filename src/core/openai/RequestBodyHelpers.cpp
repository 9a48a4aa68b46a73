/*
 * Reads an OpenAI-style request body into a JSON object while charging the request's memory
 * account and schema budget, then provides small readers over it. These readers flatten message
 * content to text, find a named working directory and the latest user text, and read tool_choice,
 * the sampling options and the stream flags. Prompts are kept as lines joined by line feeds.
 * preparedRequest builds the final request from those lines and counts grapheme clusters.
 * moveLeadingLinesInto and countAndDropLeadingLines let a builder release early lines while
 * keeping the joined text, or its count, the same.
 */
#include "openai/RequestBodyHelpers.h"

#include <array>
#include <functional>

#include "model/RelaydenError.h"
#include "openai/PromptPatterns.h"
#include "openai/PromptTexts.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "http/MemoryBudget.h"
#include "tools/RequestBounds.h"
#include "tools/SchemaEvaluator.h"

namespace relayden::OpenAICompatibility {

JSONValue jsonObject(std::string_view body) {
    // An empty body is turned away before parsing, so it gets the "required" message rather than a
    // JSON syntax error.
    if (body.empty()) throw RelaydenError::badRequest("Request body is required.");
    // The tree is built on the request's account: beyond what its head reserved for the work,
    // it grows as the tree does, by the budget's rule (it waits, or the reading stops).
    MemoryAccount* memory = RequestBounds::enteredMemory();
    // What the account already holds on entry; the checkpoint only asks for more once body plus
    // tree passes it, e.g. reserved 1 MiB, body 200 KiB, built 900 KiB gives 1.1 MiB and so
    // require(1.1 MiB).
    const std::size_t reserved = memory ? memory->held() : 0;
    std::function<void(std::size_t)> checkpoint;
    // With neither a budget nor an account, checkpoint stays empty and is never handed to the
    // reader, so parsing runs without callbacks.
    if (auto* budget = SchemaEvaluationBudget::current(); budget || memory)
        checkpoint = [budget, memory, reserved, body = body.size()](std::size_t built) {
            if (budget) budget->checkClient();
            if (memory && body + built > reserved) memory->require(body + built);
        };
    JSONReadOptions options;
    // A lone value is JSON all the same, only not an object (answered below).
    options.allowScalarTopLevel = true;
    // The build ceiling grows with the body: a 1 MiB body may build up to 33 MiB.
    options.build.maxBytes = body.size() + bodyBuildAllowance;
    // The reader gets a pointer to the local function, which lives until this function returns and
    // so outlasts the parse.
    if (checkpoint) options.build.checkpoint = &checkpoint;
    JSONValue value;
    try {
        value = JSONReader::parse(body, options);
    } catch (const JSONBuildLimitError&) {
        throw;
    } catch (const JSONReadError& error) {
        // The client's fault, not the server's: answered 400, so that clients do not retry it.
        std::string reason = error.reason();
        // The trailing period is dropped so the reason fits inside the parentheses, e.g.
        // "Unexpected token." at byte 12 becomes "(Unexpected token, at byte 12)."
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        throw RequestBodyNotJSON("The request body is not valid JSON (" + reason + ", at byte " +
                                        std::to_string(error.offset()) + ").");
    }
    // Scalars and arrays parse here because scalar top-levels are allowed; they are turned away
    // with a plain bad request rather than as non-JSON.
    if (!value.isObject()) throw RelaydenError::badRequest("Request body must be a JSON object.");
    return value;
}

std::string messageRole(const JSONValue& message) {
    if (auto role = message.getString("role")) return *role;
    return "user";
}

namespace {

// Anything that is not a string: numbers (booleans as 1/0) in decimal, the rest as compact JSON.
std::string renderedValue(const JSONValue& value) {
    // If the writer gives nothing, the value is rendered as an empty string.
    if (auto text = LooseJSON::scalarText(&value)) return *text;
    return JSONWriter::write(value, JSONStyle::compact()).value_or("");
}

// Text is taken from a string "text" or from its string "value" member; a part with neither, whose
// type mentions "image", becomes the placeholder, and any other part gives nothing.
std::optional<std::string_view> partText(const JSONValue& part) {
    if (auto text = part.get("text")) {
        if (auto s = text->stringValue()) return *s;
        if (auto value = text->getString("value")) return *value;
    }
    if (auto type = part.getString("type"); type && text::contains(*type, "image")) return PromptTexts::imageOmitted;
    return std::nullopt;
}

// A line's characters and those of the line feed after it: a cluster of its own,
// except after a carriage return, which it joins.
std::size_t lineCharacters(const std::string& line, bool feedFollows) {
    // Worked counts: "ab" followed by a feed counts 3, "ab\r" followed by a feed counts as many as
    // "ab\r" alone, and an empty line before a feed counts 1.
    std::size_t count = text::graphemeCount(line);
    if (feedFollows && (line.empty() || line.back() != '\r')) ++count;
    return count;
}

}  // namespace

std::string contentText(const JSONValue* content, std::string_view role) {
    // A missing or null content gives assistants an empty text and every other role the "[empty]"
    // placeholder.
    if (!content || content->isNull()) return role == "assistant" ? "" : PromptTexts::emptyContent;
    if (auto s = content->stringValue()) return *s;
    // Parts are read only when every element is an object; any other array falls through to
    // compact JSON. Parts without text add no blank line, e.g. text "a", an image and text "b"
    // give "a\n[image omitted]\nb".
    if (auto parts = content->arrayValue(); parts && LooseJSON::allObjects(*parts)) {
        std::string out;
        bool first = true;
        for (const auto& part : *parts) {
            auto t = partText(part);
            if (!t) continue;
            if (!first) out.push_back('\n');
            out.append(*t);
            first = false;
        }
        return out;
    }
    return renderedValue(*content);
}

std::optional<std::string> workingDirectory(std::string_view text) {
    // "(?im)^\s*<label>:\s*(.+)$", tried label by label; only each label's first match counts.
    static constexpr std::array<std::string_view, 4> labels = {
        "working directory", "current working directory", "workspace root folder", "workspace root"};
    // Labels are tried in this order; a label whose first match fails sanitizing or the length
    // limit gives way to the next label rather than ending the search.
    for (auto label : labels) {
        auto value = PromptPatterns::labeledLineValue(text, label);
        if (!value) continue;
        if (auto path = sanitizeContextPath(*value); path && path->size() <= workingDirectoryLengthLimit) return path;
    }
    return std::nullopt;
}

std::optional<ToolCallContext> toolCallContext(std::span<const JSONValue> messages) {
    // Messages are searched from the first, so the earliest message that names a directory wins,
    // whatever its role.
    for (const auto& message : messages) {
        const JSONValue* content = message.get("content");
        std::optional<std::string> directory;
        // A string content is searched where it lies without a copy; other forms are flattened
        // first with the message's role.
        if (auto s = content ? content->stringValue() : nullptr)
            directory = workingDirectory(*s);
        else
            directory = workingDirectory(contentText(content, messageRole(message)));
        if (directory) return ToolCallContext{std::move(directory)};
    }
    return std::nullopt;
}

std::string_view latestUserText(std::span<const JSONValue> messages, std::string& storage) {
    // Walks from the newest message back, skipping non-user roles and blank contents. The result
    // may view the message's own string, so messages must outlive it, or view storage, which each
    // rendered message overwrites.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (messageRole(*it) != "user") continue;
        const JSONValue* content = it->get("content");
        if (const std::string* s = content ? content->stringValue() : nullptr) {
            if (!text::isBlank(*s)) return *s;
            continue;
        }
        storage = contentText(content, "user");
        if (!text::isBlank(storage)) return storage;
    }
    // An empty view when no user message has non-blank content.
    return {};
}

std::string latestUserText(std::span<const JSONValue> messages) {
    std::string storage;
    return std::string(latestUserText(messages, storage));
}

std::optional<std::string> toolChoiceFunctionName(const JSONValue* toolChoice) {
    if (!toolChoice || !toolChoice->isObject()) return std::nullopt;
    // The chat form's function.name wins and is taken without checking "type"; only without it
    // does the flat form need "type" to trim to "function" before "name" is read.
    if (auto function = toolChoice->get("function"); function && function->isObject())
        if (auto name = LooseJSON::trimmedScalarText(function->get("name"))) return name;
    if (LooseJSON::trimmedScalarText(toolChoice->get("type")) != "function") return std::nullopt;
    return LooseJSON::trimmedScalarText(toolChoice->get("name"));
}

void appendOptions(std::vector<std::string>& lines, const JSONValue& body) {
    // Options are written in this fixed order, whatever their order in the body.
    static constexpr std::array<std::string_view, 4> keys = {"temperature", "top_p", "max_tokens",
                                                             "max_completion_tokens"};
    std::string options;
    for (auto key : keys) {
        auto value = body.get(key);
        if (!value) continue;
        if (!options.empty()) options.push_back('\n');
        options.append(key);
        options.append(": ");
        // Strings go in verbatim; other values go through renderedValue, so {"max_tokens": 50,
        // "top_p": 1} gives "top_p: 1\nmax_tokens: 50".
        if (auto s = value->stringValue())
            options.append(*s);
        else
            options.append(renderedValue(*value));
    }
    if (options.empty()) return;
    lines.emplace_back();
    lines.emplace_back(PromptTexts::requestOptionsHeading);
    // All options go in as one element holding inner line feeds, so lines grows by exactly three
    // entries however many options are present.
    lines.push_back(std::move(options));
}

bool streamIncludeUsage(const JSONValue& body) {
    auto options = body.get("stream_options");
    if (!options || !options->isObject()) return false;
    // include_usage counts only when it is a boolean or 0/1 that reads as true; anything else, or
    // a non-object stream_options, gives false.
    return LooseJSON::boolOrZeroOne(options->get("include_usage")).value_or(false);
}

PreparedChatRequest preparedRequest(const std::string& modelID, const std::vector<std::string>& lines,
                                    const JSONValue& body, PromptUse use) {
    PreparedChatRequest prepared;
    prepared.model = modelID;
    // Both model fields start as the same id.
    prepared.cursorModelID = modelID;
    prepared.stream = LooseJSON::boolOrZeroOne(body.get("stream")).value_or(false);
    prepared.streamIncludeUsage = streamIncludeUsage(body);
    if (use == PromptUse::countOnly) {
        // Counts the joined prompt without building it, and the prompt stays empty.
        prepared.promptCharacters = static_cast<std::int64_t>(joinedGraphemeCount(lines));
        return prepared;
    }
    prepared.prompt = text::join(lines, "\n");
    prepared.promptCharacters = static_cast<std::int64_t>(text::graphemeCount(prepared.prompt));
    return prepared;
}

PreparedChatRequest preparedRequest(const std::string& modelID, std::string head, const std::vector<std::string>& lines,
                                    const JSONValue& body) {
    // Without a head this is the plain run path.
    if (head.empty()) return preparedRequest(modelID, lines, body);
    // This call only fills the model and stream fields; the count is redone below on the full
    // prompt.
    PreparedChatRequest prepared = preparedRequest(modelID, std::vector<std::string>(), body, PromptUse::countOnly);
    // Exact size: head, one feed between each pair of lines, and the lines. No feed goes between
    // head and the first line, so a head built by moveLeadingLinesInto ("A\nB\n" with lines {"C"})
    // joins to "A\nB\nC".
    std::size_t size = head.size() + (lines.empty() ? 0 : lines.size() - 1);
    for (const auto& line : lines) size += line.size();
    head.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) head.push_back('\n');
        head.append(lines[i]);
    }
    prepared.prompt = std::move(head);
    prepared.promptCharacters = static_cast<std::int64_t>(text::graphemeCount(prepared.prompt));
    return prepared;
}

void moveLeadingLinesInto(std::string& text, std::vector<std::string>& lines) {
    // With fewer than two lines there is nothing to move; the last line always stays so the
    // builder can keep appending to it.
    if (lines.size() < 2) return;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        text.append(lines[i]);
        text.push_back('\n');
    }
    lines.erase(lines.begin(), lines.end() - 1);
}

std::size_t countAndDropLeadingLines(std::vector<std::string>& lines) {
    if (lines.size() < 2) return 0;
    std::size_t count = 0;
    // Each dropped line is counted with the feed after it, which is how joinedGraphemeCount counts
    // every line but the last.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) count += lineCharacters(lines[i], true);
    lines.erase(lines.begin(), lines.end() - 1);
    return count;
}

std::size_t joinedGraphemeCount(const std::vector<std::string>& lines) {
    std::size_t count = 0;
    // Only the last line is counted without a following feed.
    for (std::size_t i = 0; i < lines.size(); ++i) count += lineCharacters(lines[i], i + 1 < lines.size());
    return count;
}

}  // namespace relayden::OpenAICompatibility
