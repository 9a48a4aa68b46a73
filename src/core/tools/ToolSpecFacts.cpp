#include "tools/ToolSpecFacts.h"

#include "support/Text.h"
#include "tools/ToolVocabulary.h"

namespace relayden {

ToolSpecFacts::ToolSpecFacts(const OpenAIToolSpec& tool)
    : normalizedName(text::normalizedName(tool.name)),
      canonicalName(OpenAICompatibility::canonicalToolName(tool.name)) {}

namespace OpenAICompatibility {

OpenAIToolSpec withToolFacts(OpenAIToolSpec tool) {
    tool.facts = std::make_shared<ToolSpecFacts>(tool);
    return tool;
}

std::shared_ptr<const ParameterSchemaShape> toolShape(const OpenAIToolSpec& tool) {
    if (!tool.facts) return std::make_shared<const ParameterSchemaShape>(parameterSchemaShape(tool.parameters));
    ToolSpecFacts& facts = *tool.facts;
    std::call_once(facts.shapeOnce, [&] {
        facts.shape = std::make_shared<const ParameterSchemaShape>(parameterSchemaShape(tool.parameters));
    });
    return facts.shape;
}

std::string toolNormalizedName(const OpenAIToolSpec& tool) {
    return tool.facts ? tool.facts->normalizedName : text::normalizedName(tool.name);
}

std::string toolCanonicalName(const OpenAIToolSpec& tool) {
    return tool.facts ? tool.facts->canonicalName : canonicalToolName(tool.name);
}

}  // namespace OpenAICompatibility
}  // namespace relayden
