#pragma once
// Line-wise editing of YAML files that users also edit by hand, without a YAML
// parser: our content sits between two marker comment lines, and a few operations
// find and remove our earlier block, single top-level keys or whole top-level list
// items, and read a top-level key's value.
//
// Lines are cut at LF and joined again with LF, so every line break that is not
// dropped stays where it was. A CR before an LF stays on its line but takes no part
// in any comparison: a file saved with CR LF keeps its markers and keys recognisable.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace relayden {

namespace YAMLMarkers {
inline constexpr const char* continueStart = "# relayden-start";
inline constexpr const char* continueEnd = "# relayden-end";
inline constexpr const char* aiderStart = "# relayden-aider-start";
inline constexpr const char* aiderEnd = "# relayden-aider-end";
inline constexpr const char* aiderModelSettingsStart = "# relayden-aider-model-settings-start";
inline constexpr const char* aiderModelSettingsEnd = "# relayden-aider-model-settings-end";
}  // namespace YAMLMarkers

// Every block from a line that is the start marker (trimmed) to the next end marker line.
// A lone end marker goes by itself; a start marker without an end drops the rest.
std::string removeMarkedBlock(std::string_view text, std::string_view start, std::string_view end);
// Drops each top-level, non-comment line whose key is in keys; nested lines below stay.
std::string removeTopLevelYAMLKeys(const std::set<std::string, std::less<>>& keys, std::string_view text);
// Drops each top-level "- name: <n>" item with n in names, with every line up to the next item.
std::string removeTopLevelYAMLListItems(const std::set<std::string, std::less<>>& names, std::string_view text);
// The value on the first top-level line of key, comment cut and one pair of quotes stripped.
std::optional<std::string> topLevelYAMLValue(std::string_view key, std::string_view text);
// Cut before the first " #", then one pair of enclosing quotes removed; escapes are not decoded.
std::string unquotedYAMLScalar(std::string_view value);

// The parts of a line the operations compare: without one trailing CR.
std::string_view yamlLineContent(std::string_view line);
// The key of a line: its trimmed content before the first ":", trimmed; none without ":".
std::optional<std::string_view> yamlLineKey(std::string_view line);
bool isIndentedYAMLLine(std::string_view line);

}  // namespace relayden
