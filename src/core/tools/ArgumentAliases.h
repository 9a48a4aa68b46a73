#pragma once
// The spellings of agent arguments and client properties, grouped by meaning.
// Order matters: lookups return the first match.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

const std::vector<std::string>& fileContentAliases();
const std::vector<std::string>& oldTextAliases();
const std::vector<std::string>& newTextAliases();
const std::vector<std::string>& shellCommandAliases();
const std::vector<std::string>& shellWorkdirAliases();
const std::vector<std::string>& fileCollectionAliases();
const std::vector<std::string>& semanticSearchQueryAliases();
const std::vector<std::string>& semanticSearchDirectoryAliases();
const std::vector<std::string>& todoCollectionAliases();
const std::vector<std::string>& taskSubagentTypeAliases();
const std::vector<std::string>& imageDescriptionAliases();
const std::vector<std::string>& mcpProviderAliases();
const std::vector<std::string>& mcpPayloadAliases();
const std::vector<std::string>& wrapperObjectPropertyAliases();
const std::vector<std::string>& globPathAliases();

std::vector<std::string> imageOutputPathAliases();
std::vector<std::string> globPatternAliases(bool includeQuery);

// The client property that an unrecognised agent argument key most likely means.
std::optional<std::string> aliasPropertyName(std::string_view key, std::string_view toolName,
                                             const std::vector<std::string>& properties);
// Both take normalised names.
std::vector<std::string> toolSpecificArgumentAliases(std::string_view normalizedTool,
                                                     std::string_view normalizedKey);
std::vector<std::string> commonArgumentAliases(std::string_view normalizedKey);

}  // namespace relayden::OpenAICompatibility
