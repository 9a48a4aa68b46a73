#pragma once
// One client function tool.

#include <optional>
#include <string>

#include "model/ToolCallContext.h"
#include "support/JSONValue.h"

namespace relayden {

struct OpenAIToolSpec {
    std::string name;
    std::optional<std::string> description;
    std::optional<JSONValue> parameters;

    bool operator==(const OpenAIToolSpec& other) const = default;
    // Keys "name", "description", "parameters"; absent optionals are left out.
    JSONValue toJSON() const;
    // nullopt when "name" is not a string or "description" is neither a string nor null.
    static std::optional<OpenAIToolSpec> fromJSON(const JSONValue& value);
};

}  // namespace relayden
