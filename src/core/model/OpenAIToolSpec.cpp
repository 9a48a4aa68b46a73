/*
 * Converts a client tool spec to and from JSON. fromJSON fails only on a non-string name or a
 * description that is neither string nor null, and keeps a present non-null "parameters" value of
 * any kind as given.
 */
#include "model/OpenAIToolSpec.h"

namespace relayden {

JSONValue OpenAIToolSpec::toJSON() const {
    JSONObject o;
    o.append("name", name);
    if (description) o.append("description", *description);
    if (parameters) o.append("parameters", *parameters);
    return o;
}

std::optional<OpenAIToolSpec> OpenAIToolSpec::fromJSON(const JSONValue& value) {
    const std::string* name = value.getString("name");
    if (!name) return std::nullopt;
    OpenAIToolSpec out;
    out.name = *name;
    // A null description counts as absent, so {"description": null} decodes like an omitted key
    // instead of failing.
    if (const JSONValue* description = value.get("description"); description && !description->isNull()) {
        if (!description->isString()) return std::nullopt;
        out.description = *description->stringValue();
    }
    if (const JSONValue* parameters = value.get("parameters"); parameters && !parameters->isNull())
        out.parameters = *parameters;
    return out;
}

}  // namespace relayden
