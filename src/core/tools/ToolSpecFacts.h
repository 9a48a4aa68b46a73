#pragma once
// What the mapping derives from a client tool's name and schema, worked out once
// per tool of a request instead of for every call and question: the schema's
// shape, the key and canonical name of the tool's name, and which agent tools its
// schema could take. A spec without facts (built by hand, or a wrapper's inner
// schema) has everything computed afresh, with the same answers.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/OpenAIToolSpec.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolVocabulary.h"

namespace relayden {

struct ToolSpecFacts {
    explicit ToolSpecFacts(const OpenAIToolSpec& tool);

    const std::string nameKey;
    const std::string canonicalName;
    // Filled on first use; any thread may ask.
    std::once_flag shapeOnce;
    std::shared_ptr<const OpenAICompatibility::ParameterSchemaShape> shape;
    // schemaLooksCompatible per canonical agent tool, in canonicalSDKTools order:
    // 0 not asked yet, 1 no, 2 yes.
    std::array<std::atomic<signed char>, OpenAICompatibility::canonicalSDKTools.size()> compatible{};
    // stringEnumNames per property name as asked.
    std::mutex enumNamesMutex;
    std::map<std::string, std::shared_ptr<const OpenAICompatibility::StringEnumNames>, std::less<>> enumNames;
};

namespace OpenAICompatibility {

// The tool with its facts attached (parseTools does this for every request's tools).
OpenAIToolSpec withToolFacts(OpenAIToolSpec tool);

std::shared_ptr<const ParameterSchemaShape> toolShape(const OpenAIToolSpec& tool);
// The string values the tool's property (spelt so, or by normalised name) allows.
std::shared_ptr<const StringEnumNames> stringEnumNames(std::string_view property, const OpenAIToolSpec& tool);
std::string toolNameKey(const OpenAIToolSpec& tool);
std::string toolCanonicalName(const OpenAIToolSpec& tool);

}  // namespace OpenAICompatibility
}  // namespace relayden
