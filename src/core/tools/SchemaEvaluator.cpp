#include "tools/SchemaEvaluator.h"

namespace relayden::OpenAICompatibility {

bool argumentValueSatisfiesSchema(const JSONValue* value, const JSONValue* schema, bool required) {
    return value ? true : !required;
}
bool schemaAllowsJSONType(const JSONObject&, std::string_view) { return true; }
bool jsonValueMatchesType(const JSONValue&, std::string_view) { return true; }
bool objectConstraintsApply(const JSONObject&, const JSONValue&, const std::vector<std::string>&) { return false; }
bool arrayConstraintsApply(const JSONObject&, const JSONValue&, const std::vector<std::string>&) { return false; }
bool stringValueSatisfiesSchema(const JSONValue&, const JSONObject&) { return true; }
bool numberValueSatisfiesSchema(const JSONValue&, const JSONObject&) { return true; }
std::optional<std::int64_t> integerValue(const JSONValue&) { return std::nullopt; }
std::optional<std::int64_t> integerValue(const JSONValue* v) { return v ? integerValue(*v) : std::nullopt; }
std::optional<double> numberValue(const JSONValue&) { return std::nullopt; }
std::optional<double> numberValue(const JSONValue* v) { return v ? numberValue(*v) : std::nullopt; }
std::optional<std::vector<std::string>> stringArrayValue(const JSONValue&) { return std::nullopt; }
std::optional<std::vector<std::string>> stringArrayValue(const JSONValue* v) {
    return v ? stringArrayValue(*v) : std::nullopt;
}
bool toolArgumentsSatisfySchema(const JSONObject&, const OpenAIToolSpec&) { return true; }
bool conditionalSchemasSatisfied(const JSONValue&, const JSONValue*, const JSONValue*, int) { return true; }
bool objectValueSatisfiesSchema(const JSONValue& v, const JSONObject&) { return v.isObject(); }
bool arrayValueSatisfiesSchema(const JSONValue& v, const JSONObject&) { return v.isArray(); }
bool schemaEvaluatesObjectProperty(std::string_view, const JSONObject&, const JSONObject&, int) { return false; }
std::vector<const JSONValue*> patternPropertySchemas(std::string_view, const JSONObject&) { return {}; }

}  // namespace relayden::OpenAICompatibility
