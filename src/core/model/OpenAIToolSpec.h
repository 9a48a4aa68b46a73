#pragma once
// One client function tool.

#include <memory>
#include <optional>
#include <string>

#include "model/ToolCallContext.h"
#include "support/JSONValue.h"
#include "support/SharedJSONValue.h"

namespace relayden {

// What the tool-call mapping works out from a tool's name and schema (tools/ToolSpecFacts.h).
struct ToolSpecFacts;

struct OpenAIToolSpec {
    std::string name;
    std::optional<std::string> description;
    SharedJSONValue parameters;
    // Worked out once for a request's tools and shared by every copy; no part of the value.
    std::shared_ptr<ToolSpecFacts> facts = nullptr;

    bool operator==(const OpenAIToolSpec& other) const {
        return name == other.name && description == other.description && parameters == other.parameters;
    }
    // Keys "name", "description", "parameters"; absent optionals are left out.
    JSONValue toJSON() const;
    // nullopt when "name" is not a string or "description" is neither a string nor null.
    static std::optional<OpenAIToolSpec> fromJSON(const JSONValue& value);
};

}  // namespace relayden
