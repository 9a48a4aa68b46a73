/*
 * Flattens a tool's JSON Schema parameters into a `ParameterSchemaShape`: ordered property
 * schemas, required names keyed by `text::nameKey`, and whether extra properties are allowed.
 * `parameterSchemaShape` follows `$ref` and wrapper keys to the object declaring properties. It
 * then merges shapes from the direct properties, `dependentSchemas`, `allOf`, `anyOf`/`oneOf` and
 * `if`/`then`/`else`, unioning or intersecting required names per group. References resolve as
 * local JSON pointers, guarded by seen-reference sets, depth limits and an optional memo.
 * Definitions are copied into detached property schemas within the request's
 * `SchemaCopyAllowance`. `StringEnumNames` indexes enum and const strings into hash buckets for
 * name-key lookup.
 */
#include "tools/ParameterSchemaShape.h"

#include <algorithm>
#include <unordered_set>

#include "support/Text.h"
#include "tools/RequestBounds.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

bool copyAllowed(const std::function<std::size_t()>& bytes) {
    auto* allowance = SchemaCopyAllowance::current();
    // With no allowance in force copying is unlimited, and the size callable is never invoked.
    return !allowance || allowance->spend(bytes);
}

using DefinitionRefs = std::vector<std::pair<std::string, const JSONValue*>>;

// Gathers the root's own `$defs` and `definitions` first, then those inside each object-valued
// wrapper key, depth-first.
void collectDefinitions(const JSONObject& root, DefinitionRefs& out, int nesting) {
    if (nesting > schemaNestingLimit) return;
    if (const JSONValue* defs = root.find("$defs")) out.emplace_back("$defs", defs);
    if (const JSONValue* defs = root.find("definitions")) out.emplace_back("definitions", defs);
    for (const auto& key : schemaWrapperKeys())
        if (const JSONValue* wrapped = root.find(key); wrapped && wrapped->isObject())
            collectDefinitions(*wrapped->objectValue(), out, nesting + 1);
}

std::vector<std::string> schemaJSONTypes(const JSONObject& schema, int nesting) {
    std::vector<std::string> out;
    const JSONValue* type = schema.find("type");
    // A string type is returned alone even when composed members exist; composition is only
    // consulted with no type keyword at all.
    if (type && type->isString()) return {*type->stringValue()};
    if (type && type->isArray()) {
        for (const auto& member : *type->arrayValue())
            if (const std::string* s = member.stringValue()) out.push_back(*s);
        return out;
    }
    if (nesting >= schemaNestingLimit) return out;
    // Unions member types in first-seen order:
    // `{"anyOf":[{"type":"string"},{"type":["string","null"]}]}` gives ["string","null"].
    for (const JSONObject* member : composedSchemaObjects(schema))
        for (auto& name : schemaJSONTypes(*member, nesting + 1))
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    return out;
}

// Used for dependent and conditional schemas, which apply only sometimes, so their required names
// must not become required.
ParameterSchemaShape withoutRequired(ParameterSchemaShape shape) {
    shape.required.clear();
    return shape;
}

}  // namespace

const std::vector<std::string>& schemaWrapperKeys() {
    static const std::vector<std::string> keys = {"schema", "json_schema", "input_schema", "inputSchema"};
    return keys;
}

ParameterSchemaShape parameterSchemaShape(const JSONValue* schema, int depth, const JSONValue* root,
                                          const SeenRefs& seenRefs) {
    // Without an explicit root the schema is its own root, so its top-level `$ref`s resolve
    // against it.
    if (!root) root = schema;
    if (depth > parameterSchemaDepthLimit) return {};
    const JSONObject* object = canonicalParameterSchemaObject(schema, root, depth, seenRefs);
    if (!object) return {};

    ParameterSchemaShape direct = directParameterSchemaShape(*object, root, depth, seenRefs);

    std::vector<ParameterSchemaShape> allOf;
    if (const JSONArray* members = object->find("allOf") ? object->find("allOf")->arrayValue() : nullptr)
        for (const auto& member : *members) allOf.push_back(parameterSchemaShape(&member, depth + 1, root, seenRefs));

    std::vector<ParameterSchemaShape> alternatives;
    for (const char* key : {"anyOf", "oneOf"}) {
        const JSONValue* value = object->find(key);
        if (!value || !value->isArray()) continue;
        for (const auto& member : *value->arrayValue())
            alternatives.push_back(parameterSchemaShape(&member, depth + 1, root, seenRefs));
    }

    std::vector<ParameterSchemaShape> dependent =
        dependentParameterSchemaShapes(object->find("dependentSchemas"), root, depth, seenRefs);

    std::vector<ParameterSchemaShape> conditional;
    for (const char* key : {"if", "then", "else"})
        if (const JSONValue* value = object->find(key))
            conditional.push_back(withoutRequired(parameterSchemaShape(value, depth + 1, root, seenRefs)));

    // Moved, not listed: an initializer list would copy every shape, properties and all.
    std::vector<ParameterSchemaShape> parts;
    // The five groups below are the direct shape, dependent, `allOf`, alternatives and
    // conditional.
    parts.reserve(5);
    parts.push_back(std::move(direct));
    // Dependent and conditional shapes already carry no required names.
    parts.push_back(mergeParameterSchemaShapes(std::move(dependent), RequiredMergeMode::intersection));
    // Every `allOf` member applies, so any name one requires is required.
    parts.push_back(mergeParameterSchemaShapes(std::move(allOf), RequiredMergeMode::union_));
    // Only names required by every alternative that requires something stay required. anyOf
    // [{required:[a,b]},{required:[a]}] gives {a}, while an alternative without required names
    // does not cancel the others.
    parts.push_back(mergeParameterSchemaShapes(std::move(alternatives), RequiredMergeMode::intersection));
    parts.push_back(mergeParameterSchemaShapes(std::move(conditional), RequiredMergeMode::intersection));
    return mergeParameterSchemaShapes(std::move(parts), RequiredMergeMode::union_);
}

std::vector<std::string> toolPropertyNames(const OpenAIToolSpec& tool) { return toolShape(tool)->propertyOrder; }

ParameterSchemaShape directParameterSchemaShape(const JSONObject& schema, const JSONValue* root, int depth,
                                                const SeenRefs& seenRefs) {
    ParameterSchemaShape shape;
    if (const JSONValue* properties = schema.find("properties"); properties && properties->isObject()) {
        for (const auto& member : *properties->objectValue()) {
            // Each property is dereferenced one level deeper than the schema holding it.
            const JSONValue* resolved = dereferencedParameterSchemaValue(&member.value, root, depth + 1, seenRefs);
            // Each property keeps its own copy of what it refers to; past the
            // request's allowance it keeps the reference alone, which imposes nothing.
            if (!resolved || (resolved != &member.value && !copyAllowed([&] { return heldBytes(*resolved); })))
                resolved = &member.value;
            // Copies the root's definitions into the property schema, so `$ref`s inside it still
            // resolve once it is detached from the root.
            auto stored = schemaWithInheritedDefinitions(resolved, root);
            shape.properties.append(member.key, stored ? std::move(*stored) : JSONValue(member.value));
            shape.propertyOrder.push_back(member.key);
        }
    }
    // Required names are stored by name key; a name whose key is empty is dropped.
    if (const JSONValue* required = schema.find("required"); required && required->isArray())
        for (const auto& name : *required->arrayValue())
            if (const std::string* s = name.stringValue())
                if (auto key = text::nameKey(*s); !key.empty()) shape.required.insert(std::move(key));
    if (const JSONValue* additional = schema.find("additionalProperties"))
        shape.allowsAdditionalProperties = additional->isObject() || additional->boolValue() == true;
    return shape;
}

const JSONObject* canonicalParameterSchemaObject(const JSONValue* schema, const JSONValue* root, int depth,
                                                 const SeenRefs& seenRefs) {
    return canonicalScopedSchema({schema}, {root}, depth, seenRefs).object();
}

ScopedSchema canonicalScopedSchema(const ScopedSchema& schema, const ScopedSchema& root, int depth,
                                   const SeenRefs& seenRefs, ResolvedReferences* memo) {
    if (depth > parameterSchemaDepthLimit) return {};
    ScopedSchema value = dereferencedScopedSchema(schema, root, depth, seenRefs, memo);
    const JSONObject* object = value.object();
    if (!object) return {};
    // An object declaring properties is the schema itself, even when it also has wrapper keys.
    if (object->contains("properties")) return value;
    for (const auto& key : schemaWrapperKeys()) {
        const JSONValue* wrapped = object->find(key);
        // Descends into the first object-valued wrapper in `schemaWrapperKeys` order, e.g.
        // `{"input_schema":{"properties":...}}` yields the inner object.
        if (wrapped && wrapped->isObject()) return canonicalScopedSchema({wrapped}, root, depth + 1, seenRefs, memo);
    }
    return value;
}

const JSONValue* dereferencedParameterSchemaValue(const JSONValue* value, const JSONValue* root, int depth,
                                                  const SeenRefs& seenRefs) {
    return dereferencedScopedSchema({value}, {root}, depth, seenRefs).schema;
}

namespace {

ResolvedReferences::Resolved resolvedReference(const JSONValue& refValue, const ScopedSchema& root) {
    ResolvedReferences::Resolved out{text::trimmed(*refValue.stringValue()), {}};
    const std::string& reference = out.reference;
    // Only local references starting with "#" are resolved; any other keeps its text with an empty
    // target. The caller must have checked that `refValue` is a string.
    if (reference.empty() || !text::startsWith(reference, "#")) return out;
    out.target = jsonPointerTarget(root, reference);
    // When the pointer misses from the root, each wrapper is tried as the root in turn.
    // "#/$defs/X" thus resolves when the `$defs` live under "input_schema".
    if (!out.target.schema && root.object()) {
        for (const auto& key : schemaWrapperKeys()) {
            out.target = jsonPointerTarget(ScopedSchema{root.object()->find(key)}, reference);
            if (out.target.schema) break;
        }
    }
    return out;
}

}  // namespace

std::size_t ResolvedReferences::KeyHash::operator()(const Key& key) const {
    std::hash<const void*> h;
    // Keys by address, so identical reference text at two places gets two entries. The four
    // pointers are mixed in the hash_combine manner with the 64-bit golden-ratio constant.
    std::size_t seed = h(key.ref);
    for (const void* p : {static_cast<const void*>(key.root), static_cast<const void*>(key.defs),
                          static_cast<const void*>(key.definitions)})
        seed ^= h(p) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

const ResolvedReferences::Resolved& ResolvedReferences::resolve(const JSONValue& refValue, const ScopedSchema& root) {
    const Key key{&refValue, root.schema, root.inherited.defs, root.inherited.definitions};
    // Callers keep the returned reference, which relies on the map keeping entries in place as
    // more are added.
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    return resolved_.emplace(key, resolvedReference(refValue, root)).first->second;
}

ScopedSchema dereferencedScopedSchema(const ScopedSchema& value, const ScopedSchema& root, int depth,
                                      const SeenRefs& seenRefs, ResolvedReferences* memo) {
    if (!value.schema || depth > parameterSchemaDepthLimit) return value;
    const JSONObject* object = value.object();
    // Non-objects, empty objects and objects without a string `$ref` come back unchanged.
    if (!object || object->empty()) return value;
    const JSONValue* refValue = object->find("$ref");
    if (!refValue || !refValue->isString()) return value;

    std::optional<ResolvedReferences::Resolved> own;
    const ResolvedReferences::Resolved& resolved =
        memo ? memo->resolve(*refValue, root) : own.emplace(resolvedReference(*refValue, root));
    // An unresolved or already-followed reference returns the object holding the `$ref`. For A
    // referring to itself, the second visit to A stops there.
    if (!resolved.target.schema || seenRefs.count(resolved.reference)) return value;
    // The seen set is copied per path, so sibling branches may each follow the same reference
    // once.
    SeenRefs seen = seenRefs;
    seen.insert(resolved.reference);
    return dereferencedScopedSchema(resolved.target, root, depth + 1, seen, memo);
}

const JSONValue* jsonPointerTarget(const JSONValue* root, std::string_view reference) {
    return jsonPointerTarget(ScopedSchema{root}, reference).schema;
}

ScopedSchema jsonPointerTarget(const ScopedSchema& root, std::string_view reference) {
    if (!text::startsWith(reference, "#")) return {};
    // "#" returns the root with its inherited definitions; every other target comes back without
    // inherited ones.
    if (reference == "#") return root;
    // Fragments not starting "#/", such as named anchors, resolve to nothing.
    if (!text::startsWith(reference, "#/")) return {};
    const JSONValue* current = root.schema;
    bool first = true;
    for (std::string_view raw : text::components(reference.substr(2), "/")) {
        if (!current) return {};
        // Unescapes "~1" before "~0", as RFC 6901 requires, so "~01" becomes "~1" and not "/".
        std::string token = text::replaceAll(text::replaceAll(raw, "~1", "/"), "~0", "~");
        if (first && root.object()) {
            // The first token goes through `ScopedSchema::find`, so inherited `$defs` and
            // `definitions` are reachable from the root.
            current = root.find(token);
        } else if (const JSONObject* object = current->objectValue()) {
            current = object->find(token);
        } else if (const JSONArray* array = current->arrayValue()) {
            auto index = text::parseInt(token);
            // Array tokens must parse as integers within bounds; "-1" or "3" on a three-element
            // array resolve to nothing.
            if (!index || *index < 0 || static_cast<std::size_t>(*index) >= array->size()) return {};
            current = &(*array)[static_cast<std::size_t>(*index)];
        } else {
            return {};
        }
        first = false;
    }
    return {current};
}

const JSONValue* ScopedSchema::find(std::string_view key) const {
    const JSONObject* own = object();
    if (!own) return nullptr;
    if (const JSONValue* value = own->find(key)) return value;
    // The schema's own keys shadow inherited definitions; inherited ones are only consulted when
    // it lacks the key.
    if (key == "$defs") return inherited.defs;
    if (key == "definitions") return inherited.definitions;
    return nullptr;
}

namespace {

// The first definitions under keyword in the order collectDefinitions lists them.
const JSONValue* firstDefinitions(const JSONObject& object, std::string_view keyword, int nesting) {
    if (nesting > schemaNestingLimit) return nullptr;
    if (const JSONValue* defs = object.find(keyword)) return defs;
    for (const auto& key : schemaWrapperKeys())
        if (const JSONValue* wrapped = object.find(key); wrapped && wrapped->isObject())
            if (const JSONValue* defs = firstDefinitions(*wrapped->objectValue(), keyword, nesting + 1)) return defs;
    return nullptr;
}

const JSONValue* firstDefinitions(const JSONObject& object, const InheritedDefinitions& inherited,
                                  std::string_view keyword) {
    // Looks in the object, then in its inherited definitions, then in its wrappers starting at
    // nesting 1.
    if (const JSONValue* defs = object.find(keyword)) return defs;
    if (keyword == "$defs" && inherited.defs) return inherited.defs;
    if (keyword == "definitions" && inherited.definitions) return inherited.definitions;
    for (const auto& key : schemaWrapperKeys())
        if (const JSONValue* wrapped = object.find(key); wrapped && wrapped->isObject())
            if (const JSONValue* defs = firstDefinitions(*wrapped->objectValue(), keyword, 1)) return defs;
    return nullptr;
}

}  // namespace

InheritedDefinitions inheritedDefinitions(const JSONValue* member, const JSONObject& parent,
                                          const InheritedDefinitions& parentInherited) {
    const JSONObject* object = member ? member->objectValue() : nullptr;
    if (!object) return {};
    InheritedDefinitions out;
    // A member inherits only the keywords it does not define itself; a non-object member inherits
    // nothing.
    if (!object->contains("$defs")) out.defs = firstDefinitions(parent, parentInherited, "$defs");
    if (!object->contains("definitions")) out.definitions = firstDefinitions(parent, parentInherited, "definitions");
    return out;
}

ScopedSchema withParentDefinitions(const JSONValue* member, const JSONObject& parent,
                                   const InheritedDefinitions& parentInherited) {
    return {member, inheritedDefinitions(member, parent, parentInherited)};
}

const JSONValue* inheritDefinitions(const JSONValue* schema, const JSONObject& root,
                                    std::optional<JSONValue>& storage) {
    if (!schema || !schema->isObject()) return schema;
    DefinitionRefs refs;
    collectDefinitions(root, refs, 0);
    const JSONObject& object = *schema->objectValue();
    bool missing = false;
    for (const auto& ref : refs) missing = missing || !object.contains(ref.first);
    // Copies only when at least one collected keyword is absent from the schema.
    if (!missing) return schema;
    // Past the request's allowance a member inherits nothing: its references
    // into the definitions then resolve to nothing and impose nothing.
    if (!copyAllowed([&] {
            std::size_t bytes = heldBytes(*schema);
            for (const auto& ref : refs) bytes += heldBytes(*ref.second);
            return bytes;
        }))
        return schema;
    // `storage` owns the copy, and the returned pointer points either into it or at the original
    // schema.
    storage = *schema;
    JSONObject& copy = *storage->objectValue();
    for (const auto& [keyword, value] : refs)
        if (!copy.contains(keyword)) copy.append(keyword, *value);
    return &*storage;
}

std::optional<JSONValue> schemaWithInheritedDefinitions(const JSONValue* schema, const JSONObject& root) {
    if (!schema) return std::nullopt;
    std::optional<JSONValue> storage;
    const JSONValue* result = inheritDefinitions(schema, root, storage);
    // Either branch returns a copy, with the added definitions or without them.
    if (storage) return storage;
    return *result;
}

std::optional<JSONValue> schemaWithInheritedDefinitions(const JSONValue* schema, const JSONValue* root) {
    if (!schema) return std::nullopt;
    if (!root || !root->isObject()) return *schema;
    return schemaWithInheritedDefinitions(schema, *root->objectValue());
}

std::vector<ParameterSchemaShape> dependentParameterSchemaShapes(const JSONValue* dependentSchemas,
                                                                 const JSONValue* root, int depth,
                                                                 const SeenRefs& seenRefs) {
    std::vector<ParameterSchemaShape> out;
    if (!dependentSchemas || !dependentSchemas->isObject()) return out;
    for (const auto& member : *dependentSchemas->objectValue())
        out.push_back(withoutRequired(parameterSchemaShape(&member.value, depth + 1, root, seenRefs)));
    return out;
}

ParameterSchemaShape mergeParameterSchemaShapes(std::vector<ParameterSchemaShape> shapes,
                                                RequiredMergeMode requiredMode) {
    std::vector<ParameterSchemaShape*> kept;
    for (auto& shape : shapes)
        if (!shape.propertyOrder.empty() || !shape.required.empty() || shape.allowsAdditionalProperties)
            kept.push_back(&shape);
    if (kept.empty()) return {};
    if (kept.size() == 1) return std::move(*kept.front());

    ParameterSchemaShape merged;
    // Position of each merged property, so shapes of thousands of properties merge in linear time.
    std::unordered_map<std::string, std::size_t> position;
    for (ParameterSchemaShape* shape : kept) {
        for (auto& [name, incoming] : shape->properties) {
            // Properties keep first-seen order across shapes; a later shape's schema for the same
            // name is merged into the first.
            auto [at, added] = position.try_emplace(name, merged.propertyOrder.size());
            if (added) {
                merged.propertyOrder.push_back(name);
                merged.properties.append(name, std::move(incoming));
            } else {
                // Relies on properties being appended in the same order as `propertyOrder`, so the
                // stored position indexes both.
                JSONValue& existing = (merged.properties.begin() + static_cast<std::ptrdiff_t>(at->second))->value;
                existing = mergedPropertySchema(existing, incoming);
            }
        }
        // Extras are allowed if any kept shape allows them.
        merged.allowsAdditionalProperties = merged.allowsAdditionalProperties || shape->allowsAdditionalProperties;
    }

    if (requiredMode == RequiredMergeMode::union_) {
        for (const ParameterSchemaShape* shape : kept) merged.required.insert(shape->required.begin(), shape->required.end());
    } else {
        bool first = true;
        for (const ParameterSchemaShape* shape : kept) {
            // Shapes without required names are skipped, and if none has any, the result requires
            // nothing.
            if (shape->required.empty()) continue;
            if (first) {
                merged.required = shape->required;
                first = false;
                continue;
            }
            std::set<std::string> both;
            std::set_intersection(merged.required.begin(), merged.required.end(), shape->required.begin(),
                                  shape->required.end(), std::inserter(both, both.begin()));
            merged.required = std::move(both);
        }
    }
    return merged;
}

JSONValue mergedPropertySchema(const JSONValue& existing, const JSONValue& incoming) {
    const JSONObject* e = existing.objectValue();
    const JSONObject* i = incoming.objectValue();
    // If either side is not an object, the existing schema is kept unchanged.
    if (!e || !i) return existing;
    JSONObject out = *i;
    // Keys of the existing schema override the incoming one, which contributes only keys the
    // existing lacks.
    for (const auto& member : *e) out.set(member.key, member.value);
    auto values = unionStringEnumValues({e->find("enum"), i->find("enum"), e->find("const"), i->find("const")});
    if (!values.empty()) {
        JSONArray array;
        for (auto& v : values) array.emplace_back(std::move(v));
        out.set("enum", std::move(array));
        // Existing `{"const":"a"}` merged with incoming `{"enum":["b"]}` gives enum ["a","b"] and
        // drops const. With a single value the const stays beside a one-element enum.
        if (values.size() >= 2) out.erase("const");
    }
    return out;
}

std::vector<std::string> unionStringEnumValues(const std::vector<const JSONValue*>& values) {
    std::vector<std::string> out;
    // Looked up by canonical form, so a client's list of a million values costs linear time.
    std::unordered_set<std::string> seen;
    auto add = [&](const JSONValue& v) {
        const std::string* s = v.stringValue();
        if (!s) return;
        // ASCII strings are compared exactly, so "A" and "a" both stay, while non-ASCII ones are
        // compared by canonical form; non-string values are skipped.
        if (seen.insert(text::isASCII(*s) ? *s : text::canonicalForm(*s)).second) out.push_back(*s);
    };
    for (const JSONValue* value : values) {
        if (!value) continue;
        if (const JSONArray* array = value->arrayValue()) {
            for (const auto& element : *array) add(element);
        } else {
            add(*value);
        }
    }
    return out;
}

bool ParameterSchemaShape::isRequired(std::string_view name) const {
    auto key = text::nameKey(name);
    // A name whose key is empty is never required.
    return !key.empty() && required.contains(key);
}

const JSONValue* ParameterSchemaShape::property(std::string_view name) const {
    // Without a name index the lookup is a linear search of the properties.
    if (!nameIndex) return properties.find(name);
    auto at = nameIndex->exact(name);
    return at ? &properties.members()[*at].value : nullptr;
}

const JSONValue* propertySchema(const ParameterSchemaShape& shape, std::string_view name) {
    // An exact name wins; otherwise the first property whose normalized name matches, in property
    // order.
    if (const JSONValue* exact = shape.property(name)) return exact;
    if (shape.nameIndex) {
        auto at = shape.nameIndex->normalized(name);
        return at ? &shape.properties.members()[*at].value : nullptr;
    }
    for (const auto& property : shape.properties)
        if (text::sameNormalizedName(property.key, name)) return &property.value;
    return nullptr;
}

std::optional<JSONValue> parameterPropertySchema(std::string_view name, const OpenAIToolSpec& tool) {
    auto heldShape = toolShape(tool);
    if (const JSONValue* schema = propertySchema(*heldShape, name)) return *schema;
    return std::nullopt;
}

bool directSchemaLooksArray(const JSONObject& schema) {
    // `items` or `prefixItems` decide at once. Otherwise the types minus "null" must all be
    // "array": ["array","null"] qualifies, while ["array","string"] or no type does not.
    if (schema.contains("items") || schema.contains("prefixItems")) return true;
    std::vector<std::string> types;
    if (const JSONValue* type = schema.find("type")) {
        if (const std::string* s = type->stringValue()) {
            types.push_back(*s);
        } else if (const JSONArray* array = type->arrayValue()) {
            for (const auto& member : *array)
                if (const std::string* s = member.stringValue()) types.push_back(*s);
        }
    }
    std::erase(types, "null");
    return !types.empty() && std::all_of(types.begin(), types.end(), [](const auto& t) { return t == "array"; });
}

std::vector<const JSONObject*> composedSchemaObjects(const JSONObject& schema) {
    std::vector<const JSONObject*> out;
    for (const char* key : {"anyOf", "oneOf", "allOf"}) {
        const JSONValue* value = schema.find(key);
        if (!value || !value->isArray()) continue;
        for (const auto& member : *value->arrayValue())
            if (const JSONObject* object = member.objectValue()) out.push_back(object);
    }
    return out;
}

const JSONObject* preferredArraySchema(const JSONObject& schema) {
    // Returns the first member that looks like an array directly or through its own composed
    // types.
    if (directSchemaLooksArray(schema)) return &schema;
    for (const JSONObject* member : composedSchemaObjects(schema)) {
        if (directSchemaLooksArray(*member)) return member;
        auto types = schemaJSONTypes(*member);
        std::erase(types, "null");
        if (!types.empty() && std::all_of(types.begin(), types.end(), [](const auto& t) { return t == "array"; }))
            return member;
    }
    return nullptr;
}

std::vector<std::string> schemaJSONTypes(const JSONObject& schema) { return schemaJSONTypes(schema, 0); }

namespace {

// The FNV-1a 64-bit offset basis and prime, with each char hashed as an unsigned byte.
constexpr std::uint64_t fnvOffset = 14695981039346656037ull;

std::uint64_t fnvAdd(std::uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull; }

std::uint64_t keyHash(std::string_view key) {
    std::uint64_t hash = fnvOffset;
    for (char c : key) hash = fnvAdd(hash, c);
    return hash;
}

// keyHash(text::nameKey(name)), read in place for ASCII: a million values are hashed
// without a string made for each.
std::uint64_t nameKeyHash(std::string_view name) {
    if (!text::isASCII(name)) return keyHash(text::nameKey(name));
    std::uint64_t hash = fnvOffset;
    bool keptAny = false;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            hash = fnvAdd(hash, c);
            keptAny = true;
        }
    }
    // A name with no letters or digits, such as "--", is hashed from its trimmed text instead.
    return keptAny ? hash : keyHash(text::trim(name));
}

}  // namespace

// `values_` keeps pointers into the schema's strings, so `owner_` holds whatever owns that JSON
// for the object's lifetime.
StringEnumNames::StringEnumNames(std::shared_ptr<const void> owner, const JSONValue* schema) : owner_(std::move(owner)) {
    if (!schema || !schema->isObject()) return;
    for (const char* key : {"enum", "const"}) {
        const JSONValue* value = schema->get(key);
        if (!value) continue;
        if (const JSONArray* array = value->arrayValue()) {
            for (const auto& element : *array)
                if (const std::string* s = element.stringValue()) values_.push_back(s);
        } else if (const std::string* s = value->stringValue()) {
            values_.push_back(s);
        }
    }
    if (values_.empty()) return;
    // Buckets by counting, so positions stay in order within each without a sort.
    std::size_t buckets = 1;
    while (buckets < values_.size()) buckets <<= 1;
    std::vector<std::uint32_t> bucketOf(values_.size());
    start_.assign(buckets + 1, 0);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        bucketOf[i] = static_cast<std::uint32_t>(nameKeyHash(*values_[i]) & (buckets - 1));
        // Counts land one slot ahead, so the prefix sums below turn `start_[b]` into bucket b's
        // first position.
        ++start_[bucketOf[i] + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) start_[b + 1] += start_[b];
    positions_.resize(values_.size());
    std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
    // Filling buckets in index order keeps each bucket's positions in original value order.
    for (std::size_t i = 0; i < values_.size(); ++i) positions_[next[bucketOf[i]]++] = static_cast<std::uint32_t>(i);
}

const std::string* StringEnumNames::find(std::string_view name) const {
    if (values_.empty()) return nullptr;
    const std::string key = text::nameKey(name);
    if (key.empty()) return nullptr;
    // `start_.size() - 2` equals the bucket count minus one, a mask because the count is a power
    // of two.
    const std::size_t bucket = keyHash(key) & (start_.size() - 2);
    for (std::uint32_t at = start_[bucket]; at < start_[bucket + 1]; ++at)
        if (text::nameKey(*values_[positions_[at]]) == key) return values_[positions_[at]];
    return nullptr;
}

}  // namespace relayden::OpenAICompatibility
