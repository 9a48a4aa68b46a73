#include "tools/ToolCompatibility.h"

namespace relayden::OpenAICompatibility {

const std::vector<std::string>& fileOperationArrayAliases() {
    static const std::vector<std::string> l = {"operations", "fileOperations", "file_operations", "actions", "changes",
                                               "items",      "entries",        "files",           "fileChanges",
                                               "file_changes"};
    return l;
}
const std::vector<std::string>& editArrayAliases() {
    static const std::vector<std::string> l = {"edits", "replacements", "changes", "operations", "items"};
    return l;
}
const std::vector<std::string>& commandPropertyAliases() {
    static const std::vector<std::string> l = {"command", "action", "operation", "op", "mode"};
    return l;
}

bool schemaLooksCompatible(std::string_view, const OpenAIToolSpec&) { return false; }
bool commandStyleFileToolSupports(std::string_view, const OpenAIToolSpec&, const std::vector<std::string>&) { return false; }
std::optional<std::string> patchPropertyKey(const OpenAIToolSpec&, const std::vector<std::string>&) { return std::nullopt; }
std::optional<FileOperationArrayArgumentProperty> fileOperationArrayArgumentProperty(std::string_view, const OpenAIToolSpec&,
                                                                                     const std::vector<std::string>&) {
    return std::nullopt;
}
std::optional<EditArrayArgumentProperty> editArrayArgumentProperty(const OpenAIToolSpec&, const std::vector<std::string>&) {
    return std::nullopt;
}
std::optional<WrapperObjectArgumentProperty> wrapperObjectArgumentProperty(const OpenAIToolSpec&,
                                                                           const std::vector<std::string>&) {
    return std::nullopt;
}
bool hasCompatibleTool(std::string_view, const std::vector<OpenAIToolSpec>&) { return false; }
bool hasAnyCompatibleTool(const std::vector<std::string>&, const std::vector<OpenAIToolSpec>&) { return false; }
bool hasDedicatedCompatibleTool(const std::vector<std::string>&, const std::vector<OpenAIToolSpec>&) { return false; }

}  // namespace relayden::OpenAICompatibility
