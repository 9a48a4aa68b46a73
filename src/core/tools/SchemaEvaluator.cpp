/*
 * Checks JSON values against client JSON Schemas under a step budget, a pattern-matching time
 * budget and a client-gone check, all held by SchemaEvaluationBudget. Entry points run through
 * withinBudget, which supplies a budget and a per-evaluation cache of resolved references and
 * property-name indexes when the thread has none. Any exhaustion deep in the recursion throws
 * CannotFinish, and the entry point turns that into an answer that imposes nothing. satisfies
 * canonicalises a schema, then applies const, enum, combinators, conditionals, type, string and
 * number limits, and finally object or array constraints. Nesting is bounded by
 * schemaNestingLimit. Member schemas are read in place, with their inherited definitions passed
 * along.
 */
#include "tools/SchemaEvaluator.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "support/Cancellation.h"
#include "support/ClientPattern.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "tools/ToolSpecFacts.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

namespace {

// Top of this thread's stack of budgets; each budget's constructor pushes and its destructor pops.
thread_local SchemaEvaluationBudget* currentBudget = nullptr;

// Thrown from deep inside an evaluation that cannot finish: the budget is spent, or a pattern
// search could not be completed. The top-level entry catches it and answers that the schema
// imposes nothing, whatever position the unfinished part held (under "not" a guess either way
// could reject a valid value).
struct CannotFinish {};

// Without a budget on the thread, steps are free. This only happens when the function is reached
// outside withinBudget.
void step(long count = 1) {
    if (!currentBudget) return;
    for (long i = 0; i < count; ++i)
        if (!currentBudget->spend()) throw CannotFinish{};
}

// A "properties" object's names, looked up the way propertyName() finds them.
PropertyNameIndex namesOf(const JSONObject& properties) {
    // Building an index costs one step per name, so a huge properties object drains the budget
    // instead of costing time for free.
    step(static_cast<long>(properties.size()));
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const auto& member : properties) names.push_back(member.key);
    return PropertyNameIndex(std::move(names));
}

// The declared property that takes the argument `name`.
const JSONMember* declared(const JSONObject& properties, const PropertyNameIndex& names, std::string_view name) {
    // Canonical then normalised lookup, answering the declared member, so callers use its exact
    // key.
    auto at = names.find(name);
    return at ? &properties.members()[*at] : nullptr;
}

// What one top-level evaluation keeps: the references it resolved and the name indexes it
// built, both over schemas that live throughout it.
struct Evaluation {
    ResolvedReferences references;
    // Keyed by the address of the properties object, which stays valid for the whole evaluation
    // because the schemas outlive it.
    std::unordered_map<const JSONObject*, PropertyNameIndex> names;
};
thread_local Evaluation* currentEvaluation = nullptr;

const PropertyNameIndex& indexedNamesOf(const JSONObject& properties) {
    // The first lookup of a properties object builds its index; later ones reuse it.
    auto it = currentEvaluation->names.find(&properties);
    if (it == currentEvaluation->names.end()) it = currentEvaluation->names.emplace(&properties, namesOf(properties)).first;
    return it->second;
}

// Runs an evaluation under the thread's budget (or one of its own), answering `unfinished`
// when it cannot finish.
template <class Result, class Run>
Result withinBudget(Run&& evaluation, Result unfinished) {
    std::optional<SchemaEvaluationBudget> own;
    // The budget's constructor makes itself current, and its destructor, at the end of this call,
    // restores the absence of one.
    if (!currentBudget) own.emplace();
    std::optional<Evaluation> kept;
    // Nested entry points reuse the outer evaluation's caches; only the outermost one creates and
    // clears them.
    if (!currentEvaluation) currentEvaluation = &kept.emplace();
    struct Restore {
        bool owner;
        ~Restore() {
            if (owner) currentEvaluation = nullptr;
        }
    } restore{kept.has_value()};
    try {
        return evaluation();
    } catch (const CannotFinish&) {
        return unfinished;
    }
}

template <class Run>
bool withinBudget(Run&& evaluation) {
    // For a validity check, an evaluation that cannot finish passes.
    return withinBudget(std::forward<Run>(evaluation), true);
}

// Every internal step carries `nesting`, the number of schema checks above it;
// past schemaNestingLimit a schema imposes nothing more.

// Schemas are read in place: a member reads the definitions it inherits from
// the schema around it through pointers (InheritedDefinitions) rather than
// from a copy of itself with them added.
bool satisfies(const JSONValue* value, const ScopedSchema& schema, bool required, int nesting);
bool objectSatisfies(const JSONValue& value, const JSONObject& schema, const InheritedDefinitions& inherited,
                     int nesting);
bool arraySatisfies(const JSONValue& value, const JSONObject& schema, const InheritedDefinitions& inherited,
                    int nesting);
bool evaluatesProperty(std::string_view name, const JSONObject& schema, const InheritedDefinitions& inherited,
                       const JSONValue& objectValue, int depth, int nesting);
bool toolArgumentsSatisfySchemaWithin(const JSONObject& arguments, const OpenAIToolSpec& tool);

// A member schema of `parent`, given the parent's definitions.
bool memberSatisfies(const JSONValue* value, const JSONValue* member, const JSONObject& parent,
                     const InheritedDefinitions& inherited, bool required, int nesting) {
    // Each member check adds one to the nesting, so chains of combinators hit schemaNestingLimit.
    return satisfies(value, withParentDefinitions(member, parent, inherited), required, nesting + 1);
}

bool memberSatisfies(const JSONValue& value, const JSONValue* member, const JSONObject& parent,
                     const InheritedDefinitions& inherited, bool required, int nesting) {
    return memberSatisfies(&value, member, parent, inherited, required, nesting);
}

// Counts only this thread's CPU time, so time spent waiting to be scheduled is not charged.
std::chrono::nanoseconds threadCPUTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

enum class PatternAnswer { match, noMatch, noPattern };

// A search of a client's pattern, its compiling included, charged to the budget on this thread.
// Throws CannotFinish once the budget's matching time is spent or when the search cannot
// finish. The time counted is this thread's CPU time, so that a busy machine does not cut
// searches short.
PatternAnswer searchPattern(std::string_view pattern, std::string_view s) {
    // Requires a budget on the thread, so it must be reached only inside withinBudget.
    SchemaEvaluationBudget& budget = *currentBudget;
    budget.checkClient();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.matchingTimeLeft());
    // The time left is taken in whole milliseconds: under one millisecond left counts as spent.
    if (left.count() <= 0) throw CannotFinish{};
    struct Charge {
        SchemaEvaluationBudget& budget;
        std::chrono::nanoseconds started = threadCPUTime();
        ~Charge() { budget.chargeMatching(threadCPUTime() - started); }
    } charge{budget};
    auto regex = text::ClientPattern::get(pattern);
    // A pattern that cannot be compiled is noPattern; string checks let it pass.
    if (!regex) return PatternAnswer::noPattern;
    // An ICU step takes about a quarter of a millisecond: a millisecond's worth of steps stays within the time left.
    auto steps = static_cast<std::int32_t>(std::min<std::int64_t>(left.count(), text::Regex::timeLimit()));
    auto found = regex->search(s, steps);
    // The search answers no result when it ran out of steps; that is treated as unfinished rather
    // than as no match.
    if (!found) throw CannotFinish{};
    return *found ? PatternAnswer::match : PatternAnswer::noMatch;
}

// The schemas of "patternProperties" whose pattern finds a match in name; throws CannotFinish.
std::vector<const JSONValue*> patternSchemas(std::string_view name, const JSONObject& patterns) {
    std::vector<const JSONValue*> out;
    for (const auto& entry : patterns)
        if (searchPattern(entry.key, name) == PatternAnswer::match) out.push_back(&entry.value);
    return out;
}

bool stringSatisfies(const JSONValue& value, const JSONObject& schema);

// The members of an argument object by name, for objects too large to search member by member.
class MemberIndex {
public:
    explicit MemberIndex(const JSONObject& object) : object_(object) {}
    const JSONValue* find(std::string_view name) {
        // With 16 members or fewer, a direct search is cheaper than building the map.
        if (object_.size() <= 16) return object_.find(name);
        if (members_.empty()) {
            // Built once, on the first lookup, at one step per member. try_emplace keeps the first
            // of duplicate keys, as a direct search would find it.
            step(static_cast<long>(object_.size()));
            for (const auto& member : object_) members_.try_emplace(member.key, &member.value);
        }
        auto it = members_.find(name);
        return it == members_.end() ? nullptr : it->second;
    }

private:
    const JSONObject& object_;
    std::unordered_map<std::string_view, const JSONValue*> members_;
};

// A hash under which equal values (JSONValue ==) are equal: strings by their canonical form,
// numbers by value, objects whatever their member order.
std::size_t valueHash(const JSONValue& value) {
    constexpr std::size_t mix = 0x9E3779B97F4A7C15ull;
    switch (value.kind()) {
        case JSONValue::Kind::String: return std::hash<std::string>{}(text::canonicalForm(*value.stringValue()));
        case JSONValue::Kind::Number: {
            double d = *value.doubleValue();
            // Maps −0.0 to 0.0, so the two equal zeros also hash alike.
            return std::hash<double>{}(d == 0 ? 0.0 : d) ^ 1;
        }
        case JSONValue::Kind::Bool: return *value.boolValue() ? 2 : 3;
        case JSONValue::Kind::Null: return 4;
        case JSONValue::Kind::Array: {
            std::size_t h = 5;
            // Each step depends on the previous hash, so arrays with the same items in another
            // order hash differently, as they compare unequal.
            for (const auto& item : *value.arrayValue()) h = (h ^ valueHash(item)) * mix;
            return h;
        }
        case JSONValue::Kind::Object: {
            std::size_t h = 6;
            for (const auto& member : *value.objectValue())
                h += (std::hash<std::string>{}(member.key) ^ (valueHash(member.value) * mix)) * mix;
            return h;
        }
    }
    return 0;
}

// Whether two items of the array are equal: items are grouped by hash and only those with equal
// hashes compared, each comparison a step.
bool hasEqualItems(const JSONArray& items) {
    step(static_cast<long>(items.size()));
    std::unordered_map<std::size_t, std::vector<std::size_t>> byHash;
    byHash.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Only earlier items in the same hash bucket are compared, so n distinct hashes cost n
        // steps and no comparisons.
        auto& same = byHash[valueHash(items[i])];
        for (std::size_t j : same) {
            step();
            if (items[i] == items[j]) return true;
        }
        same.push_back(i);
    }
    return false;
}

bool satisfies(const JSONValue* value, const ScopedSchema& schema, bool required, int nesting) {
    // Every call costs a step, whatever the schema, so recursion of any shape is bounded by the
    // budget.
    step();
    // A missing value fails only when it is required.
    if (!value) return !required;
    // Boolean schemas answer directly: true accepts everything and false rejects everything
    // present.
    if (schema.schema && schema.schema->isBool()) return *schema.schema->boolValue();
    if (nesting > schemaNestingLimit) return true;

    // Definitions inside the schema's own wrappers count as its own.
    const ScopedSchema withOwn =
        schema.object() ? withParentDefinitions(schema.schema, *schema.object(), schema.inherited) : schema;
    // Resolved references are cached in the evaluation, so a reference used many times is resolved
    // once.
    const ScopedSchema canonical = canonicalScopedSchema(withOwn, withOwn, 0, {}, &currentEvaluation->references);
    const JSONObject* object = canonical.object();
    // A schema that is not an object after resolution imposes nothing, except that null fails
    // where a value is required.
    if (!object) return !(value->isNull() && required);
    const InheritedDefinitions& inherited = canonical.inherited;

    // A null value is judged by the type and nullable keywords alone; the remaining keywords are
    // not applied to it.
    if (value->isNull()) return schemaAllowsJSONType(*object, "null");

    if (const JSONValue* constant = object->find("const"); constant && !(*value == *constant)) return false;

    if (const JSONValue* options = object->find("enum"); options && options->isArray()) {
        bool found = false;
        std::size_t compared = 0;
        for (const auto& option : *options->arrayValue()) {
            // Every comparison is work: a list of a million entries must not be read whole for free.
            if (++compared % 16 == 0) step();
            if (*value == option) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }

    // An empty anyOf is ignored instead of rejecting everything.
    if (const JSONValue* anyOf = object->find("anyOf"); anyOf && anyOf->isArray() && !anyOf->arrayValue()->empty()) {
        bool any = false;
        for (const auto& member : *anyOf->arrayValue())
            if (memberSatisfies(*value, &member, *object, inherited, true, nesting)) {
                any = true;
                break;
            }
        if (!any) return false;
    }

    if (const JSONValue* oneOf = object->find("oneOf"); oneOf && oneOf->isArray() && !oneOf->arrayValue()->empty()) {
        int passing = 0;
        // No early exit: every member is evaluated, so two passing members can be told from one.
        for (const auto& member : *oneOf->arrayValue())
            if (memberSatisfies(*value, &member, *object, inherited, true, nesting)) ++passing;
        // Fails with zero passing members and with two or more.
        if (passing != 1) return false;
    }

    if (const JSONValue* allOf = object->find("allOf"); allOf && allOf->isArray())
        for (const auto& member : *allOf->arrayValue())
            if (!memberSatisfies(*value, &member, *object, inherited, true, nesting)) return false;

    if (const JSONValue* negated = object->find("not"))
        if (memberSatisfies(*value, negated, *object, inherited, true, nesting)) return false;

    if (const JSONValue* condition = object->find("if")) {
        bool passed = memberSatisfies(*value, condition, *object, inherited, true, nesting);
        // Only the branch the condition chose is applied, and a missing branch imposes nothing.
        if (const JSONValue* branch = object->find(passed ? "then" : "else"))
            if (!memberSatisfies(*value, branch, *object, inherited, true, nesting)) return false;
    }

    std::vector<std::string> types = schemaJSONTypes(*object);
    if (!types.empty()) {
        bool matched = false;
        for (const auto& type : types)
            if (jsonValueMatchesType(*value, type)) {
                matched = true;
                break;
            }
        // A value must match at least one declared type; with no types declared, every type
        // matches.
        if (!matched) return false;
    }

    if (!stringSatisfies(*value, *object) || !numberValueSatisfiesSchema(*value, *object)) return false;

    // Object constraints fail the value without returning early on success, so array constraints
    // are still checked after them.
    if (objectConstraintsApply(*object, *value, types) && !objectSatisfies(*value, *object, inherited, nesting))
        return false;
    if (arrayConstraintsApply(*object, *value, types)) return arraySatisfies(*value, *object, inherited, nesting);
    return true;
}

bool objectSatisfies(const JSONValue& value, const JSONObject& schema, const InheritedDefinitions& inherited,
                     int nesting) {
    const JSONObject* object = value.objectValue();
    // When object keywords apply with no declared type, a value that is not an object reaches here
    // and fails.
    if (!object) return false;

    if (auto min = integerValue(schema.find("minProperties")); min && static_cast<std::int64_t>(object->size()) < *min)
        return false;
    if (auto max = integerValue(schema.find("maxProperties")); max && static_cast<std::int64_t>(object->size()) > *max)
        return false;

    const JSONObject* properties = schema.find("properties") ? schema.find("properties")->objectValue() : nullptr;
    static const JSONObject noProperties;
    const JSONObject& declaredProperties = properties ? *properties : noProperties;
    const PropertyNameIndex& names = indexedNamesOf(declaredProperties);
    MemberIndex members(*object);

    // Each required name is found through the declared properties. The argument is then looked up
    // under the declared key, or under the raw name when no property matches.
    if (const JSONValue* required = schema.find("required"); required && required->isArray()) {
        for (const auto& entry : *required->arrayValue()) {
            const std::string* n = entry.stringValue();
            if (!n) continue;
            const JSONMember* p = declared(declaredProperties, names, *n);
            const JSONValue* argument = members.find(p ? std::string_view(p->key) : std::string_view(*n));
            // A missing argument fails because it is required. A present one with no declared
            // property has no schema to fail against.
            if (!memberSatisfies(argument, p ? &p->value : nullptr, schema, inherited, true, nesting)) return false;
        }
    }

    if (const JSONValue* dependent = schema.find("dependentRequired"); dependent && dependent->isObject()) {
        for (const auto& entry : *dependent->objectValue()) {
            step();
            if (!members.find(entry.key) || !entry.value.isArray()) continue;
            for (const auto& name : *entry.value.arrayValue()) {
                const std::string* n = name.stringValue();
                if (!n) continue;
                step();
                const JSONValue* member = members.find(*n);
                // A dependent name holding null counts as absent.
                if (!member || member->isNull()) return false;
            }
        }
    }

    if (const JSONValue* dependent = schema.find("dependentSchemas"); dependent && dependent->isObject())
        for (const auto& entry : *dependent->objectValue()) {
            step();
            // A dependent schema applies to the whole object, and only when its key is present.
            if (members.find(entry.key) && !memberSatisfies(value, &entry.value, schema, inherited, true, nesting))
                return false;
        }

    const JSONValue* propertyNames = schema.find("propertyNames");
    const JSONObject* patterns =
        schema.find("patternProperties") ? schema.find("patternProperties")->objectValue() : nullptr;
    const JSONValue* additional = schema.find("additionalProperties");
    const JSONValue* unevaluated = schema.find("unevaluatedProperties");

    for (const auto& member : *object) {
        // propertyNames checks each key as a string value.
        if (propertyNames && !memberSatisfies(JSONValue(member.key), propertyNames, schema, inherited, true, nesting))
            return false;
        bool matched = false;
        if (const JSONMember* p = declared(declaredProperties, names, member.key)) {
            // Declared members are checked as optional, because presence was settled by required
            // above.
            if (!memberSatisfies(member.value, &p->value, schema, inherited, false, nesting)) return false;
            matched = true;
        }
        if (patterns) {
            // Every matching pattern's schema must accept the value, as well as any declared
            // property's schema.
            for (const JSONValue* sub : patternSchemas(member.key, *patterns)) {
                if (!memberSatisfies(member.value, sub, schema, inherited, false, nesting)) return false;
                matched = true;
            }
        }
        if (matched) continue;
        // Whether a subschema (an applicator, conditional or dependent schema) names this key;
        // only members no property or pattern matched get here.
        bool evaluated = evaluatesProperty(member.key, schema, inherited, value, 0, nesting);
        // additionalProperties false rejects only keys that nothing else in the schema evaluates.
        if (!evaluated && additional && additional->boolValue() == false) return false;
        if (additional && additional->boolValue() == true) continue;
        if (additional && additional->isObject()) {
            // An additionalProperties schema also accepts or rejects evaluated keys; in both cases
            // unevaluatedProperties is not consulted.
            if (!satisfies(&member.value, {additional}, false, nesting + 1)) return false;
            continue;
        }
        if (evaluated) continue;
        // Reached only for keys neither matched nor evaluated when additionalProperties is absent
        // or not a boolean or object.
        if (unevaluated && unevaluated->boolValue() == false) return false;
        if (unevaluated && unevaluated->isObject() && !satisfies(&member.value, {unevaluated}, false, nesting + 1))
            return false;
    }
    return true;
}

bool evaluatesProperty(std::string_view name, const JSONObject& schema, const InheritedDefinitions& inherited,
                       const JSONValue& objectValue, int depth, int nesting) {
    step();
    // Past either limit a key counts as not evaluated, which additionalProperties false or
    // unevaluatedProperties false can then reject.
    if (depth > parameterSchemaDepthLimit || nesting > schemaNestingLimit) return false;
    // Precondition: objectValue holds an object; objectSatisfies only calls this after checking
    // that.
    const JSONObject& object = *objectValue.objectValue();

    if (const JSONValue* properties = schema.find("properties"); properties && properties->isObject())
        if (indexedNamesOf(*properties->objectValue()).find(name)) return true;
    if (const JSONValue* patterns = schema.find("patternProperties"); patterns && patterns->isObject())
        if (!patternSchemas(name, *patterns->objectValue()).empty()) return true;
    // additionalProperties true or a schema evaluates every key.
    if (const JSONValue* additional = schema.find("additionalProperties");
        additional && (additional->boolValue() == true || additional->isObject()))
        return true;

    auto subEvaluates = [&](const JSONValue* sub) {
        const ScopedSchema given = withParentDefinitions(sub, schema, inherited);
        return given.object() &&
               evaluatesProperty(name, *given.object(), given.inherited, objectValue, depth + 1, nesting + 1);
    };

    if (const JSONValue* dependent = schema.find("dependentSchemas"); dependent && dependent->isObject())
        for (const auto& entry : *dependent->objectValue())
            if (object.contains(entry.key) && subEvaluates(&entry.value)) return true;

    if (const JSONValue* allOf = schema.find("allOf"); allOf && allOf->isArray())
        for (const auto& member : *allOf->arrayValue())
            if (subEvaluates(&member)) return true;

    for (const char* key : {"anyOf", "oneOf"}) {
        const JSONValue* members = schema.find(key);
        if (!members || !members->isArray()) continue;
        for (const auto& member : *members->arrayValue()) {
            if (!member.isObject()) continue;
            const ScopedSchema given = withParentDefinitions(&member, schema, inherited);
            // Only anyOf and oneOf members the object satisfies count as evaluating its keys.
            if (!satisfies(&objectValue, given, true, nesting + 1)) continue;
            if (evaluatesProperty(name, *given.object(), given.inherited, objectValue, depth + 1, nesting + 1))
                return true;
        }
    }

    const JSONValue* condition = schema.find("if");
    if (!condition) return false;
    const ScopedSchema givenCondition = withParentDefinitions(condition, schema, inherited);
    const char* branchKey = "else";
    // The condition evaluates keys only when it passes. The branch taken, then or else, is checked
    // in either case.
    if (satisfies(&objectValue, givenCondition, true, nesting + 1)) {
        if (givenCondition.object() && evaluatesProperty(name, *givenCondition.object(), givenCondition.inherited,
                                                         objectValue, depth + 1, nesting + 1))
            return true;
        branchKey = "then";
    }
    const JSONValue* branch = schema.find(branchKey);
    return branch && subEvaluates(branch);
}

bool arraySatisfies(const JSONValue& value, const JSONObject& schema, const InheritedDefinitions& inherited,
                    int nesting) {
    const JSONArray* items = value.arrayValue();
    if (!items) return false;
    const std::size_t n = items->size();
    const auto count = static_cast<std::int64_t>(n);

    if (auto min = integerValue(schema.find("minItems")); min && count < *min) return false;
    if (auto max = integerValue(schema.find("maxItems")); max && count > *max) return false;

    // Fewer than two items cannot repeat, so the hashing is skipped.
    if (const JSONValue* unique = schema.find("uniqueItems"); unique && unique->boolValue() == true && n >= 2)
        if (hasEqualItems(*items)) return false;

    // Indexes some keyword has evaluated, for unevaluatedItems.
    std::set<std::size_t> evaluated;

    if (const JSONValue* contains = schema.find("contains")) {
        const ScopedSchema given = withParentDefinitions(contains, schema, inherited);
        std::int64_t matches = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (satisfies(&(*items)[i], given, true, nesting + 1)) {
                evaluated.insert(i);
                ++matches;
            }
        // Without minContains at least one match is needed. Example: minContains 0 lets an array
        // with no matches pass.
        if (matches < integerValue(schema.find("minContains")).value_or(1)) return false;
        if (auto max = integerValue(schema.find("maxContains")); max && matches > *max) return false;
    }

    const JSONArray* positional = nullptr;
    // prefixItems takes precedence over the older array form of items for positional schemas.
    if (const JSONValue* prefix = schema.find("prefixItems"); prefix && prefix->isArray())
        positional = prefix->arrayValue();
    else if (const JSONValue* itemsArray = schema.find("items"); itemsArray && itemsArray->isArray())
        positional = itemsArray->arrayValue();
    const std::size_t l = positional ? positional->size() : 0;
    for (std::size_t i = 0; i < std::min(n, l); ++i) {
        if (!memberSatisfies((*items)[i], &(*positional)[i], schema, inherited, true, nesting)) return false;
        evaluated.insert(i);
    }

    for (const char* key : {"additionalItems", "items"}) {
        const JSONValue* rest = schema.find(key);
        // Only items past the positional ones are affected. With the array form of items, that
        // member is neither a boolean nor an object, so nothing happens.
        if (!rest || n <= l) continue;
        // false rejects any item beyond the positional ones.
        if (rest->boolValue() == false) return false;
        if (rest->boolValue() == true) {
            for (std::size_t i = l; i < n; ++i) evaluated.insert(i);
        } else if (rest->isObject()) {
            const ScopedSchema given = withParentDefinitions(rest, schema, inherited);
            for (std::size_t i = l; i < n; ++i) {
                if (!satisfies(&(*items)[i], given, true, nesting + 1)) return false;
                evaluated.insert(i);
            }
        }
    }

    if (const JSONValue* unevaluated = schema.find("unevaluatedItems")) {
        if (unevaluated->boolValue() == false) {
            // With false, every item must have been evaluated by contains, a positional schema or
            // additionalItems/items.
            for (std::size_t i = 0; i < n; ++i)
                if (!evaluated.count(i)) return false;
        } else if (unevaluated->isObject()) {
            const ScopedSchema given = withParentDefinitions(unevaluated, schema, inherited);
            for (std::size_t i = 0; i < n; ++i)
                if (!evaluated.count(i) && !satisfies(&(*items)[i], given, true, nesting + 1)) return false;
        }
    }
    return true;
}

// Walks only the if/then/else of a schema and its allOf members, with definitions inherited from
// `root`. Top-level tool checks call it before the full check.
bool conditionalSatisfied(const JSONValue& value, const JSONValue* schema, const ScopedSchema& root, int depth,
                          int nesting) {
    step();
    // Beyond the depth limit the remaining conditions impose nothing.
    if (depth > parameterSchemaDepthLimit) return true;
    const ScopedSchema s{schema, root.object() ? inheritedDefinitions(schema, *root.object(), root.inherited)
                                               : InheritedDefinitions{}};
    // Without a root schema, references resolve against the schema itself.
    const ScopedSchema& referenceRoot = root.schema ? root : s;
    const ScopedSchema canonical = canonicalScopedSchema(s, referenceRoot, depth, {}, &currentEvaluation->references);
    const JSONObject* object = canonical.object();
    if (!object) return true;
    if (const JSONValue* condition = object->find("if")) {
        bool passed = memberSatisfies(value, condition, *object, canonical.inherited, true, nesting);
        if (const JSONValue* branch = object->find(passed ? "then" : "else"))
            if (!memberSatisfies(value, branch, *object, canonical.inherited, true, nesting)) return false;
    }
    if (const JSONValue* allOf = object->find("allOf"); allOf && allOf->isArray())
        for (const auto& member : *allOf->arrayValue())
            if (!conditionalSatisfied(value, &member, referenceRoot, depth + 1, nesting + 1)) return false;
    return true;
}

bool hasAnyKey(const JSONObject& schema, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (schema.contains(key)) return true;
    return false;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
    for (const auto& entry : list)
        if (entry == name) return true;
    return false;
}

}  // namespace

SchemaEvaluationBudget::SchemaEvaluationBudget(long steps)
    : account_(&own_), outermost_(currentBudget ? currentBudget->outermost_ : this), previous_(currentBudget) {
    own_.steps = steps;
    currentBudget = this;
}

SchemaEvaluationBudget::SchemaEvaluationBudget(std::shared_ptr<Cancellation> clientGone,
                                               std::chrono::nanoseconds matchingTime)
    : SchemaEvaluationBudget() {
    // Delegation first sets up the default budget and makes it current; only then are the client
    // handle and matching time stored.
    own_.clientGone = std::move(clientGone);
    own_.matchingLeft = matchingTime;
}

SchemaEvaluationBudget::SchemaEvaluationBudget(Account& kept)
    : account_(&kept), outermost_(this), previous_(currentBudget) {
    currentBudget = this;
}

SchemaEvaluationBudget::~SchemaEvaluationBudget() { currentBudget = previous_; }

bool SchemaEvaluationBudget::spend() {
    // Asking the client's state takes a lock: not at every step.
    if ((account_->used & 63) == 0) checkClient();
    // Steps past the limit are still counted, so once spent every later spend fails.
    return ++account_->used <= account_->steps;
}

std::chrono::nanoseconds SchemaEvaluationBudget::matchingTimeLeft() const {
    return outermost_->account_->matchingLeft;
}

void SchemaEvaluationBudget::chargeMatching(std::chrono::nanoseconds spent) {
    outermost_->account_->matchingLeft -= spent;
}

void SchemaEvaluationBudget::checkClient() const {
    const auto& clientGone = outermost_->account_->clientGone;
    // Throws a runtime_error, not CannotFinish, so it passes through withinBudget and ends the
    // request's evaluation.
    if (clientGone && clientGone->cancelled()) throw std::runtime_error("The client closed the connection.");
}

SchemaEvaluationBudget* SchemaEvaluationBudget::current() { return currentBudget; }

bool argumentValueSatisfiesSchema(const JSONValue* value, const JSONValue* schema, bool required) {
    // A value with no schema (schema nullptr) passes unless it is a required value that is null or
    // missing.
    return withinBudget([&] { return satisfies(value, ScopedSchema{schema}, required, 0); });
}

bool jsonValueMatchesType(const JSONValue& value, std::string_view type) {
    if (type == "string") return value.isString();
    if (type == "number") return value.isNumber();
    if (type == "integer") {
        auto d = value.doubleValue();
        // Whole finite numbers count as integers. Example: 3.0 is an integer and 3.5 is not.
        return d && std::isfinite(*d) && std::round(*d) == *d;
    }
    if (type == "boolean") return value.isBool();
    if (type == "array") return value.isArray();
    if (type == "object") return value.isObject();
    if (type == "null") return value.isNull();
    // A type name this code does not know matches every value.
    return true;
}

bool schemaAllowsJSONType(const JSONObject& schema, std::string_view type) {
    if (type == "null") {
        // nullable true admits null whatever the declared types.
        if (const JSONValue* nullable = schema.find("nullable"); nullable && nullable->boolValue() == true) return true;
    }
    auto types = schemaJSONTypes(schema);
    return types.empty() || contains(types, type);
}

bool objectConstraintsApply(const JSONObject& schema, const JSONValue& value, const std::vector<std::string>& types) {
    if (!hasAnyKey(schema, {"properties", "patternProperties", "propertyNames", "required", "dependentRequired",
                            "dependentSchemas", "minProperties", "maxProperties", "unevaluatedProperties",
                            "additionalProperties"}))
        return false;
    // Object keywords apply to an object value, or when the types admit object or declare nothing.
    return value.isObject() || types.empty() || contains(types, "object");
}

bool arrayConstraintsApply(const JSONObject& schema, const JSONValue& value, const std::vector<std::string>& types) {
    if (!hasAnyKey(schema, {"items", "prefixItems", "additionalItems", "contains", "minItems", "maxItems",
                            "minContains", "maxContains", "unevaluatedItems", "uniqueItems"}))
        return false;
    return value.isArray() || types.empty() || contains(types, "array");
}

bool stringValueSatisfiesSchema(const JSONValue& value, const JSONObject& schema) {
    return withinBudget([&] { return stringSatisfies(value, schema); });
}

namespace {

bool stringSatisfies(const JSONValue& value, const JSONObject& schema) {
    const std::string* s = value.stringValue();
    // Non-string values are not subject to string limits.
    if (!s) return true;
    auto minLength = integerValue(schema.find("minLength"));
    auto maxLength = integerValue(schema.find("maxLength"));
    if (minLength || maxLength) {
        // Lengths count grapheme clusters, so "é" written as e plus a combining accent is length
        // 1.
        auto length = static_cast<std::int64_t>(text::graphemeCount(*s));
        if (minLength && length < *minLength) return false;
        if (maxLength && length > *maxLength) return false;
    }
    if (const JSONValue* pattern = schema.find("pattern")) {
        const std::string* p = pattern->stringValue();
        // A pattern that is not a string, or is empty, imposes nothing.
        if (!p || p->empty()) return true;
        // An invalid pattern (noPattern) also passes.
        return searchPattern(*p, *s) != PatternAnswer::noMatch;
    }
    return true;
}

}  // namespace

bool numberValueSatisfiesSchema(const JSONValue& value, const JSONObject& schema) {
    std::optional<double> x;
    if (auto d = value.doubleValue()) x = d;
    else if (const std::string* s = value.stringValue()) x = text::parseDouble(*s);
    if (!x) return true;

    auto minimum = numberValue(schema.find("minimum"));
    auto maximum = numberValue(schema.find("maximum"));
    if (minimum && *x < *minimum) return false;
    if (maximum && *x > *maximum) return false;

    const JSONValue* exclusiveMinimum = schema.find("exclusiveMinimum");
    if (auto bound = numberValue(exclusiveMinimum); bound && *x <= *bound) return false;
    // The boolean form of exclusiveMinimum makes the minimum itself excluded; the numeric form is
    // handled on the line above.
    if (exclusiveMinimum && exclusiveMinimum->boolValue() == true && minimum && *x <= *minimum) return false;
    const JSONValue* exclusiveMaximum = schema.find("exclusiveMaximum");
    if (auto bound = numberValue(exclusiveMaximum); bound && *x >= *bound) return false;
    if (exclusiveMaximum && exclusiveMaximum->boolValue() == true && maximum && *x >= *maximum) return false;

    auto m = numberValue(schema.find("multipleOf"));
    // A missing, zero, negative or NaN multipleOf imposes nothing.
    if (!m || !(*m > 0)) return true;
    double q = *x / *m;
    if (std::isnan(q)) return true;
    // Allows for rounding in the division. Example: 0.3 / 0.1 gives 2.9999999999999996, which is
    // within the tolerance, so 0.3 passes multipleOf 0.1.
    return std::fabs(q - std::round(q)) <= 2.220446049250313e-14;
}

std::optional<std::int64_t> integerValue(const JSONValue& value) {
    if (const std::string* s = value.stringValue()) {
        // Strings are trimmed before parsing. Example: " 12 " gives 12, and a blank string gives
        // nothing.
        auto t = text::trim(*s);
        if (t.empty()) return std::nullopt;
        return text::parseInt(t);
    }
    if (auto d = value.doubleValue()) {
        // Outside [-2^63, 2^63), and for non-finite numbers, there is no integer.
        if (!std::isfinite(*d) || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return std::nullopt;
        // Fractions are truncated toward zero. Example: 2.9 gives 2 and −2.9 gives −2.
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    return std::nullopt;
}
std::optional<std::int64_t> integerValue(const JSONValue* value) {
    return value ? integerValue(*value) : std::nullopt;
}

std::optional<double> numberValue(const JSONValue& value) {
    if (auto d = value.doubleValue()) return d;
    if (const std::string* s = value.stringValue()) return text::parseDouble(*s);
    return std::nullopt;
}
std::optional<double> numberValue(const JSONValue* value) { return value ? numberValue(*value) : std::nullopt; }

std::optional<std::vector<std::string>> stringArrayValue(const JSONValue& value) {
    // A single string counts as a list of one.
    if (const std::string* s = value.stringValue()) return std::vector<std::string>{*s};
    if (const JSONArray* array = value.arrayValue()) {
        std::vector<std::string> out;
        for (const auto& element : *array)
            if (const std::string* s = element.stringValue()) out.push_back(*s);
        // Non-string elements are dropped, and an array left with none gives nullopt rather than
        // an empty list.
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}
std::optional<std::vector<std::string>> stringArrayValue(const JSONValue* value) {
    return value ? stringArrayValue(*value) : std::nullopt;
}

bool toolArgumentsSatisfySchema(const JSONObject& arguments, const OpenAIToolSpec& tool) {
    return withinBudget([&] { return toolArgumentsSatisfySchemaWithin(arguments, tool); });
}

namespace {

bool toolArgumentsSatisfySchemaWithin(const JSONObject& arguments, const OpenAIToolSpec& tool) {
    const JSONValue* parameters = tool.parameters ? &*tool.parameters : nullptr;
    const JSONValue value = arguments;
    // Conditionals are checked on their own first; any failure there rejects before the full
    // check.
    if (!conditionalSatisfied(value, parameters, ScopedSchema{parameters}, 0, 0)) return false;
    if (!satisfies(&value, ScopedSchema{parameters}, true, 0)) return false;

    const auto heldShape = toolShape(tool);
    const ParameterSchemaShape& shape = *heldShape;
    // With no declared properties, the full check above decides.
    if (shape.propertyOrder.empty()) return true;
    // The tool's own index when it has one; the shape's properties are held in its order.
    std::optional<PropertyNameIndex> own;
    // The shape's properties are in property order, so positions in this index match the members
    // of shape.properties.
    const PropertyNameIndex& names = shape.nameIndex ? *shape.nameIndex : own.emplace(namesOf(shape.properties));
    MemberIndex members(arguments);
    for (const auto& name : shape.required) {
        const JSONMember* p = declared(shape.properties, names, name);
        // Unlike objectSatisfies, a required name that matches no declared property fails
        // outright.
        if (!p) return false;
        if (!satisfies(members.find(p->key), ScopedSchema{&p->value}, true, 0)) return false;
    }
    for (const auto& member : arguments) {
        const JSONMember* p = declared(shape.properties, names, member.key);
        // Arguments that match no declared property are not rejected here.
        if (p && !satisfies(&member.value, ScopedSchema{&p->value}, false, 0)) return false;
    }
    return true;
}

}  // namespace

std::vector<const JSONValue*> patternPropertySchemas(std::string_view name, const JSONObject& patterns) {
    std::vector<const JSONValue*> out;
    for (const auto& entry : patterns) {
        // Alone, a search that cannot finish is no match.
        bool matched = withinBudget([&] { return searchPattern(entry.key, name) == PatternAnswer::match; }, false);
        if (matched) out.push_back(&entry.value);
    }
    return out;
}

}  // namespace relayden::OpenAICompatibility
