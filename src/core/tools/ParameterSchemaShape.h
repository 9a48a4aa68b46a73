#pragma once
// The flat shape of a client tool's parameter schema (properties, order,
// required names, additional-properties flag) and the reference machinery
// shared with the schema evaluator. Nothing here fails; work below depth 5 is
// not done, so references and compositions cannot loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/JSONValue.h"
#include "support/SharedJSONValue.h"
#include "model/OpenAIToolSpec.h"
#include "tools/PropertyNameIndex.h"

namespace relayden::OpenAICompatibility {

using SeenRefs = std::set<std::string>;

struct ParameterSchemaShape {
    // Property name as the schema spells it -> its resolved schema; keys are exactly propertyOrder.
    JSONObject properties;
    std::vector<std::string> propertyOrder;
    // The required names as compared (text::nameKey); a blank name is none.
    std::set<std::string> required;
    bool allowsAdditionalProperties = false;
    // Over propertyOrder, for a tool's shape (toolShape); no part of the value.
    std::shared_ptr<const PropertyNameIndex> nameIndex;

    bool operator==(const ParameterSchemaShape& other) const {
        return properties == other.properties && propertyOrder == other.propertyOrder &&
               required == other.required && allowsAdditionalProperties == other.allowsAdditionalProperties;
    }
    const JSONValue* property(std::string_view name) const;
    // Whether the schema requires the property of that name.
    bool isRequired(std::string_view name) const;
};

// A shape's property names with its index when it has one.
struct PropertyNames {
    PropertyNames(const std::vector<std::string>& names) : names(names) {}
    PropertyNames(const ParameterSchemaShape& shape) : names(shape.propertyOrder), index(shape.nameIndex.get()) {}
    bool empty() const { return names.empty(); }

    const std::vector<std::string>& names;
    const PropertyNameIndex* index = nullptr;
};

enum class RequiredMergeMode { union_, intersection };

inline constexpr int parameterSchemaDepthLimit = 5;
// Bound on every other walk down a client schema or value (compositions,
// nested wrappers, evaluation): deeper parts impose and contribute nothing.
inline constexpr int schemaNestingLimit = 64;

// Wrapper keys, in the order they are tried: "schema", "json_schema", "input_schema", "inputSchema".
const std::vector<std::string>& schemaWrapperKeys();

// A null schema pointer means absent; a null root means "the schema is the root".
ParameterSchemaShape parameterSchemaShape(const JSONValue* schema, int depth = 0, const JSONValue* root = nullptr,
                                          const SeenRefs& seenRefs = {});
inline ParameterSchemaShape parameterSchemaShape(const SharedJSONValue& schema) {
    return parameterSchemaShape(schema.get());
}
// The tool's property names in the shape's order (empty: the tool has no properties).
std::vector<std::string> toolPropertyNames(const OpenAIToolSpec& tool);

// The "$defs" and "definitions" a schema inherits from the schema around it,
// each only where the schema lacks its own: read in place of a copy of the
// schema with them added.
struct InheritedDefinitions {
    const JSONValue* defs = nullptr;
    const JSONValue* definitions = nullptr;
};

// A schema as it reads with its inherited definitions.
struct ScopedSchema {
    const JSONValue* schema = nullptr;
    InheritedDefinitions inherited{};

    const JSONObject* object() const { return schema ? schema->objectValue() : nullptr; }
    // The schema's own member, or for "$defs" and "definitions" the inherited one.
    const JSONValue* find(std::string_view key) const;
};

// What member inherits from parent (which inherits parentInherited): the
// first "$defs" and "definitions" of parent (its own or inherited, then inside
// its wrappers) that member lacks.
InheritedDefinitions inheritedDefinitions(const JSONValue* member, const JSONObject& parent,
                                          const InheritedDefinitions& parentInherited = {});
// member read with what it inherits from parent.
ScopedSchema withParentDefinitions(const JSONValue* member, const JSONObject& parent,
                                   const InheritedDefinitions& parentInherited = {});

// "$ref"s resolved against their roots, remembered: valid only while every
// schema they were resolved in lives, so one evaluation keeps one.
class ResolvedReferences {
public:
    struct Resolved {
        std::string reference;  // trimmed
        ScopedSchema target;    // no schema: not found
    };
    const Resolved& resolve(const JSONValue& refValue, const ScopedSchema& root);

private:
    struct Key {
        const JSONValue* ref;
        const JSONValue* root;
        const JSONValue* defs;
        const JSONValue* definitions;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    std::unordered_map<Key, Resolved, KeyHash> resolved_;
};

// canonicalParameterSchemaObject, dereferencedParameterSchemaValue and
// jsonPointerTarget for a root read with its inherited definitions; a result
// that is the root itself carries them too. memo may be nullptr.
ScopedSchema canonicalScopedSchema(const ScopedSchema& schema, const ScopedSchema& root, int depth,
                                   const SeenRefs& seenRefs, ResolvedReferences* memo = nullptr);
ScopedSchema dereferencedScopedSchema(const ScopedSchema& value, const ScopedSchema& root, int depth,
                                      const SeenRefs& seenRefs, ResolvedReferences* memo = nullptr);
ScopedSchema jsonPointerTarget(const ScopedSchema& root, std::string_view reference);

ParameterSchemaShape directParameterSchemaShape(const JSONObject& schema, const JSONValue* root, int depth,
                                                const SeenRefs& seenRefs);
// The results below point into schema/value or into root; they live as long as those do.
const JSONObject* canonicalParameterSchemaObject(const JSONValue* schema, const JSONValue* root, int depth,
                                                 const SeenRefs& seenRefs);
const JSONValue* dereferencedParameterSchemaValue(const JSONValue* value, const JSONValue* root, int depth,
                                                  const SeenRefs& seenRefs);
const JSONValue* jsonPointerTarget(const JSONValue* root, std::string_view reference);

// The schema with every "$defs"/"definitions" entry of root that it lacks; nullopt for nullptr.
std::optional<JSONValue> schemaWithInheritedDefinitions(const JSONValue* schema, const JSONValue* root);
std::optional<JSONValue> schemaWithInheritedDefinitions(const JSONValue* schema, const JSONObject& root);
// The same, copying only when something is inherited: returns schema itself or
// the copy kept in storage.
const JSONValue* inheritDefinitions(const JSONValue* schema, const JSONObject& root,
                                    std::optional<JSONValue>& storage);

std::vector<ParameterSchemaShape> dependentParameterSchemaShapes(const JSONValue* dependentSchemas,
                                                                 const JSONValue* root, int depth,
                                                                 const SeenRefs& seenRefs);
ParameterSchemaShape mergeParameterSchemaShapes(std::vector<ParameterSchemaShape> shapes,
                                                RequiredMergeMode requiredMode);
JSONValue mergedPropertySchema(const JSONValue& existing, const JSONValue& incoming);
// Each argument may be nullptr (absent).
std::vector<std::string> unionStringEnumValues(const std::vector<const JSONValue*>& values);

// The schema of the shape's property spelt name, or else of the first with the same normalised
// name (text::sameNormalizedName); points into shape.
const JSONValue* propertySchema(const ParameterSchemaShape& shape, std::string_view name);
std::optional<JSONValue> parameterPropertySchema(std::string_view name, const OpenAIToolSpec& tool);
bool directSchemaLooksArray(const JSONObject& schema);
// Object members of "anyOf", then "oneOf", then "allOf"; pointers into schema.
std::vector<const JSONObject*> composedSchemaObjects(const JSONObject& schema);
const JSONObject* preferredArraySchema(const JSONObject& schema);
std::vector<std::string> schemaJSONTypes(const JSONObject& schema);
// The string values a schema's "enum" and "const" allow, in that order, found by
// normalised name (text::sameNormalizedName) without a pass over them per question:
// a client's list may hold a million values, asked about for every routing sample.
class StringEnumNames {
public:
    // Reads schema in place: owner keeps it alive.
    StringEnumNames(std::shared_ptr<const void> owner, const JSONValue* schema);
    bool empty() const { return values_.empty(); }
    // The first value with the same normalised name as name; nullptr when none.
    const std::string* find(std::string_view name) const;

private:
    std::shared_ptr<const void> owner_;
    std::vector<const std::string*> values_;
    // Positions of the values by the hash of their name keys: bucket b holds
    // positions_[start_[b]] up to positions_[start_[b + 1]], in ascending order.
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> positions_;
};

}  // namespace relayden::OpenAICompatibility
