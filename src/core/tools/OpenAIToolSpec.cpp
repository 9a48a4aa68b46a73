/*
 * Serializes a tool spec to JSON, writing description and parameters only when present.
 */
#include "tools/OpenAIToolSpec.h"

namespace relayden {

JSONValue OpenAIToolSpec::toJSON() const {
    JSONObject o;
    o.append("name", name);
    if (description) o.append("description", *description);
    if (parameters) o.append("parameters", *parameters);
    return o;
}

}  // namespace relayden
