#pragma once
// A lenient JSON-Schema evaluator for client tool parameter schemas: what it
// cannot read imposes nothing, and it only answers yes or no. Client
// "pattern"s are searched in linear time where RE2 can express them, and the
// time all searches of a request take, compiling included, is bounded; nesting
// of schemas and values is bounded so no input can exhaust the stack, and the
// number of evaluation steps is bounded by a budget. A check that cannot finish
// (its steps or the matching time spent, a pattern search given up) passes as a
// whole: a part left undecided under "not", "oneOf" or "if" must not reject a
// valid value.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"
#include "tools/ParameterSchemaShape.h"

namespace relayden {
class Cancellation;
}

namespace relayden::OpenAICompatibility {

// The evaluation steps one request may spend on client schemas. While one is
// alive on a thread, every evaluation on that thread draws from it; without
// one, each top-level evaluation gets a budget of its own. Once spent, every
// further evaluation under it answers that the schema imposes nothing.
// The time pattern searches take (CPU time of the thread) is counted by the
// outermost budget alive on the thread, for all budgets inside it.
class SchemaEvaluationBudget {
public:
    static constexpr long defaultSteps = 100'000;
    static constexpr std::chrono::milliseconds defaultMatchingTime{250};

    // What a budget draws from. A request keeps one for all the threads that work
    // for it (RequestBounds), entering it on one thread at a time.
    struct Account {
        long steps = defaultSteps;
        long used = 0;
        std::chrono::nanoseconds matchingLeft = defaultMatchingTime;
        std::shared_ptr<Cancellation> clientGone{};
    };

    explicit SchemaEvaluationBudget(long steps = defaultSteps);
    // A request's outermost budget: evaluations under it stop, throwing, once its client has gone.
    SchemaEvaluationBudget(std::shared_ptr<Cancellation> clientGone,
                           std::chrono::nanoseconds matchingTime = defaultMatchingTime);
    // An outermost budget that draws everything from `kept`, which outlives it.
    explicit SchemaEvaluationBudget(Account& kept);
    ~SchemaEvaluationBudget();
    SchemaEvaluationBudget(const SchemaEvaluationBudget&) = delete;
    SchemaEvaluationBudget& operator=(const SchemaEvaluationBudget&) = delete;

    long stepsUsed() const { return account_->used; }
    bool exhausted() const { return account_->used > account_->steps; }
    // Counts one step; false once the budget is spent.
    bool spend();
    static SchemaEvaluationBudget* current();

    // Pattern search time left to the outermost budget.
    std::chrono::nanoseconds matchingTimeLeft() const;
    void chargeMatching(std::chrono::nanoseconds spent);
    // Throws when the request's client has gone.
    void checkClient() const;

private:
    Account own_;
    Account* account_;
    SchemaEvaluationBudget* outermost_;
    SchemaEvaluationBudget* previous_;
};

// value nullptr: absent (the property is not there). schema nullptr: absent.
bool argumentValueSatisfiesSchema(const JSONValue* value, const JSONValue* schema, bool required);
inline bool argumentValueSatisfiesSchema(const JSONValue& value, const JSONValue& schema, bool required) {
    return argumentValueSatisfiesSchema(&value, &schema, required);
}

bool schemaAllowsJSONType(const JSONObject& schema, std::string_view type);
bool jsonValueMatchesType(const JSONValue& value, std::string_view type);
inline bool jsonValue(const JSONValue& value, std::string_view matchesType) {
    return jsonValueMatchesType(value, matchesType);
}
bool objectConstraintsApply(const JSONObject& schema, const JSONValue& value, const std::vector<std::string>& types);
bool arrayConstraintsApply(const JSONObject& schema, const JSONValue& value, const std::vector<std::string>& types);
bool stringValueSatisfiesSchema(const JSONValue& value, const JSONObject& schema);
bool numberValueSatisfiesSchema(const JSONValue& value, const JSONObject& schema);

// Keyword readers. A nullptr reads as absent.
std::optional<std::int64_t> integerValue(const JSONValue& value);
std::optional<std::int64_t> integerValue(const JSONValue* value);
std::optional<double> numberValue(const JSONValue& value);
std::optional<double> numberValue(const JSONValue* value);
// A string as one element, or the string members of an array; nullopt when none.
std::optional<std::vector<std::string>> stringArrayValue(const JSONValue& value);
std::optional<std::vector<std::string>> stringArrayValue(const JSONValue* value);

// The last gate before a call reaches the client.
bool toolArgumentsSatisfySchema(const JSONObject& arguments, const OpenAIToolSpec& tool);
// The schemas of "patternProperties" whose pattern finds a match in name (a search that
// cannot finish is no match here; inside a check it makes the whole check pass).
std::vector<const JSONValue*> patternPropertySchemas(std::string_view name, const JSONObject& patterns);

}  // namespace relayden::OpenAICompatibility
