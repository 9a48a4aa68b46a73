#pragma once
// Where the client runs its tools, as far as its request says.

#include <optional>
#include <string>
#include <string_view>

namespace relayden {

struct ToolCallContext {
    std::optional<std::string> workingDirectory;
    bool operator==(const ToolCallContext&) const = default;
};

// Trims white space and both quote characters; nullopt for "", ".", "undefined", "null".
std::optional<std::string> sanitizeContextPath(const std::optional<std::string_view>& path);

}  // namespace relayden
