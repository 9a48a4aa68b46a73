#pragma once
// Linear-time matchers for the prompt patterns that run on request text. The
// backtracking forms go quadratic on hostile text (runs of blank lines, long
// "a.a.a" runs) and the word lists cost several passes of the regex engine.
// Each answers exactly what the ICU pattern named beside it answers, and is
// checked against ICU on generated inputs in the tests. The request body is
// read before any key check, so these must stay linear on any input.

#include <initializer_list>
#include <optional>
#include <string_view>

namespace relayden::OpenAICompatibility::PromptPatterns {

// The text after the label's colon in the first match of
// "(?im)^\s*<label>:\s*(.+)$", or nullopt when there is none. label is
// lower-case ASCII words such as "working directory".
std::optional<std::string_view> labeledLineValue(std::string_view text, std::string_view label);

// Whether "\b(word1|word2|...)\b" is found in text. Each word is lower-case
// ASCII that starts and ends with a letter.
bool containsWord(std::string_view text, std::initializer_list<std::string_view> words);
// containsWord for several lists in one pass: bit k is set when a word of the k-th list is found.
unsigned wordListsFound(std::string_view text, std::initializer_list<std::initializer_list<std::string_view>> lists);

// Whether "\b[\w.-]+\.(html|css|js|ts|tsx|jsx|json|md|txt|py|rb|go|rs|swift|toml|yaml|yml)\b"
// is found in text.
bool containsFileNameWithListedExtension(std::string_view text);

}  // namespace relayden::OpenAICompatibility::PromptPatterns
