#pragma once
// Small readers of OpenAI request bodies, shared by every translator and by
// the tool-call mapping.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/PreparedChatRequest.h"
#include "model/RelaydenError.h"
#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

// What reading a body may build besides its own size: a body of a few short values
// builds several times its size, one of millions of small values tens of times.
inline constexpr std::size_t bodyBuildAllowance = std::size_t{32} << 20;

// A body that is not JSON at all: the client's fault, answered 400 with the type
// "invalid_request_error" that OpenAI's own answer has, so that its clients do not retry it.
class RequestBodyNotJSON : public RelaydenError {
public:
    explicit RequestBodyNotJSON(std::string message) : RelaydenError(RelaydenError::badRequest(std::move(message))) {}
};

// The request body's top-level object. Throws RelaydenError.badRequest for an
// empty body or a top-level array, RequestBodyNotJSON for a body that is not
// JSON, and JSONBuildLimitError past the body's size and bodyBuildAllowance.
// Stops when the client of the request's schema budget has gone; builds on the
// request's memory account (MemoryBudgetExhausted when it cannot hold the tree).
JSONValue jsonObject(std::string_view body);

// A message's "role" when it is a string, else "user".
std::string messageRole(const JSONValue& message);

// A message's "content" (nullptr: absent) flattened to one text.
std::string contentText(const JSONValue* content, std::string_view role);

// Longer than the system's longest path, a named directory is none: it becomes a text client
// patterns are searched in and a session key.
inline constexpr std::size_t workingDirectoryLengthLimit = 4096;

// The client's working directory named in a text ("Working directory: ..." and kin); a value
// longer than workingDirectoryLengthLimit names none.
std::optional<std::string> workingDirectory(std::string_view text);
// The first message, of any role, that names a working directory.
std::optional<ToolCallContext> toolCallContext(std::span<const JSONValue> messages);

// The content of the last user message that is not blank, untrimmed; "" when none.
std::string latestUserText(std::span<const JSONValue> messages);
// The same without a copy: a view of the message's string, or of storage when the content had to be rendered.
std::string_view latestUserText(std::span<const JSONValue> messages, std::string& storage);

// The function a "tool_choice" (nullptr: absent) forces, chat or flat form.
std::optional<std::string> toolChoiceFunctionName(const JSONValue* toolChoice);

// "", "REQUEST OPTIONS:" and one line per sampling option present in the body.
void appendOptions(std::vector<std::string>& lines, const JSONValue& body);

// "stream_options": {"include_usage": true}.
bool streamIncludeUsage(const JSONValue& body);

// A prepared request with the fields every builder sets alike: the resolved model,
// the prompt joined from its lines with its length, and the stream flags of the body.
// countOnly leaves the prompt empty and only counts its characters: the input-token
// count has no use for the text.
enum class PromptUse { run, countOnly };
PreparedChatRequest preparedRequest(const std::string& modelID, const std::vector<std::string>& lines,
                                    const JSONValue& body, PromptUse use = PromptUse::run);
// The prompt is head followed by the lines joined (head: lines already moved there).
PreparedChatRequest preparedRequest(const std::string& modelID, std::string head, const std::vector<std::string>& lines,
                                    const JSONValue& body);
// Appends every line but the last to text, each followed by a line feed, and lets them go:
// text + text::join(lines after, "\n") == text before + text::join(lines before, "\n").
void moveLeadingLinesInto(std::string& text, std::vector<std::string>& lines);
// text::graphemeCount(text::join(lines, "\n")) without the joined text.
std::size_t joinedGraphemeCount(const std::vector<std::string>& lines);
// Counts every line but the last, each with the line feed after it, and lets them go, so that a
// prompt that is only counted need not hold all its lines at once:
// joinedGraphemeCount(lines before) == the result + joinedGraphemeCount(lines after).
std::size_t countAndDropLeadingLines(std::vector<std::string>& lines);

}  // namespace relayden::OpenAICompatibility
