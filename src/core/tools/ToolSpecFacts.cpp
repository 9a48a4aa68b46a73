/*
 * Caches what is derived from a client tool spec on the shared facts object that withToolFacts
 * attaches, and computes everything afresh when a spec has none. The schema shape is built once
 * under a once_flag, and string enum names are memoised per property under a mutex. The name key
 * and canonical name are fixed when the facts are constructed.
 */
#include "tools/ToolSpecFacts.h"

#include "support/Text.h"
#include "tools/ToolVocabulary.h"

namespace relayden {

ToolSpecFacts::ToolSpecFacts(const OpenAIToolSpec& tool)
    : nameKey(text::nameKey(tool.name)),
      canonicalName(OpenAICompatibility::canonicalToolName(tool.name)) {}

namespace OpenAICompatibility {

OpenAIToolSpec withToolFacts(OpenAIToolSpec tool) {
    // The facts are built from the tool before the pointer is stored, so they reflect the name and
    // schema as passed in; copies of the returned spec share this one facts object.
    tool.facts = std::make_shared<ToolSpecFacts>(tool);
    return tool;
}

std::shared_ptr<const ParameterSchemaShape> toolShape(const OpenAIToolSpec& tool) {
    // Only the cached branch attaches a name index, so a shape built here has none.
    if (!tool.facts) return std::make_shared<const ParameterSchemaShape>(parameterSchemaShape(tool.parameters));
    ToolSpecFacts& facts = *tool.facts;
    // call_once makes concurrent first callers wait for a single build; every later call returns
    // the same shape pointer.
    std::call_once(facts.shapeOnce, [&] {
        ParameterSchemaShape shape = parameterSchemaShape(tool.parameters);
        shape.nameIndex = std::make_shared<const PropertyNameIndex>(shape.propertyOrder);
        facts.shape = std::make_shared<const ParameterSchemaShape>(std::move(shape));
    });
    return facts.shape;
}

std::shared_ptr<const StringEnumNames> stringEnumNames(std::string_view property, const OpenAIToolSpec& tool) {
    auto shape = toolShape(tool);
    auto make = [&] { return std::make_shared<const StringEnumNames>(shape, propertySchema(*shape, property)); };
    if (!tool.facts) return make();
    std::lock_guard lock(tool.facts->enumNamesMutex);
    auto& names = tool.facts->enumNames;
    // The first answer for a property spelling is stored and reused; the map's transparent
    // comparator lets a string_view be looked up without building a string.
    if (auto it = names.find(property); it != names.end()) return it->second;
    return names.emplace(std::string(property), make()).first->second;
}

std::string toolNameKey(const OpenAIToolSpec& tool) {
    return tool.facts ? tool.facts->nameKey : text::nameKey(tool.name);
}

std::string toolCanonicalName(const OpenAIToolSpec& tool) {
    return tool.facts ? tool.facts->canonicalName : canonicalToolName(tool.name);
}

}  // namespace OpenAICompatibility
}  // namespace relayden
