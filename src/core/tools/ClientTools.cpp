/*
 * Turns a request's "tools" array into tool specs, reading each entry through its "function"
 * object when present and otherwise directly, and adds derived facts with withToolFacts. Entries
 * without a name are skipped. A list with any non-object entry yields no tools at all.
 */
#include "tools/ClientTools.h"

#include "model/RelaydenError.h"
#include "support/LooseJSON.h"
#include "tools/ToolSpecFacts.h"

namespace relayden::OpenAICompatibility {

// An earlier object wins over a later one even when the later object has a key from earlier in the
// list; a JSON null counts as absent.
const JSONValue* toolParameters(const std::vector<const JSONObject*>& objects) {
    static const char* const keys[] = {"parameters", "input_schema", "inputSchema", "schema", "json_schema"};
    for (const JSONObject* object : objects) {
        if (!object) continue;
        for (const char* key : keys) {
            const JSONValue* value = object->find(key);
            if (value && !value->isNull()) return value;
        }
    }
    return nullptr;
}

std::vector<OpenAIToolSpec> parseTools(const JSONValue* tools, bool disabled) {
    std::vector<OpenAIToolSpec> out;
    if (!tools) return out;
    const JSONArray* entries = tools->arrayValue();
    // The size limit is checked before disabled, so an oversized list is rejected even when
    // tool_choice turns tools off.
    if (entries && entries->size() > maximumToolsPerRequest)
        throw RelaydenError::badRequest("tools must not list more than " + std::to_string(maximumToolsPerRequest) +
                                        " tools.");
    if (disabled || !entries) return out;
    // One non-object entry discards the whole list, not just that entry.
    for (const JSONValue& entry : *entries)
        if (!entry.isObject()) return out;

    for (const JSONValue& entryValue : *entries) {
        const JSONObject& entry = *entryValue.objectValue();
        const JSONObject* function = entryValue.getObject("function");
        const JSONObject& primary = function ? *function : entry;

        // The name comes from the function object first and falls back to the outer entry; the
        // description below follows the same rule.
        auto name = LooseJSON::trimmedScalarText(primary.find("name"));
        if (!name) name = LooseJSON::trimmedScalarText(entry.find("name"));
        if (!name) continue;

        OpenAIToolSpec spec;
        spec.name = std::move(*name);
        if (const JSONValue* parameters = toolParameters({&primary, &entry})) spec.parameters = *parameters;
        spec.description = LooseJSON::trimmedScalarText(primary.find("description"));
        if (!spec.description) spec.description = LooseJSON::trimmedScalarText(entry.find("description"));
        out.push_back(withToolFacts(std::move(spec)));
    }
    return out;
}

}  // namespace relayden::OpenAICompatibility
