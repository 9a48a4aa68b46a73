/*
 * Runs the schema evaluator against fixture suites and against cases built here. Each fixture file
 * becomes one parameterised case, named after the file, whose groups are checked either as one
 * value or as a whole tool-argument object. The remaining cases show how a SchemaEvaluationBudget
 * bounds evaluation. Its step count and matching time limit the work, a cancelled client makes
 * evaluation throw, and a spent budget or an unfinished pattern search makes a check pass instead
 * of fail. The last cases check the type, number, integer and string-array accessors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/Cancellation.h"
#include "support/ClientPattern.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/SchemaEvaluator.h"

namespace relayden {
namespace {

using testing::parse;

namespace OC = OpenAICompatibility;
using testing::fixturePath;
using testing::readJSONFixture;

// Groups in the layout of the JSON-Schema-Test-Suite: [{description, schema, tests: [{description, data, valid}]}].
// "entry": "toolArguments" checks the data as a whole argument object of a tool with that schema.
std::vector<std::string> suiteFiles() {
    // Sorting keeps the order of the parameterised cases the same however the directory lists its
    // files.
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixturePath("tools/schema-suite")))
        if (entry.path().extension() == ".json") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class SchemaSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(SchemaSuite, GroupsHold) {
    JSONValue groups = readJSONFixture("tools/schema-suite/" + GetParam());
    ASSERT_TRUE(groups.isArray());
    for (const auto& group : *groups.arrayValue()) {
        const JSONValue* schema = group.get("schema");
        ASSERT_TRUE(schema);
        // Groups marked "entry": "toolArguments" are checked through toolArgumentsSatisfySchema,
        // so their data must be an object.
        bool toolArguments = group.getString("entry") && *group.getString("entry") == "toolArguments";
        for (const auto& test : *group.getArray("tests")) {
            SCOPED_TRACE(*group.getString("description") + " / " + *test.getString("description"));
            const JSONValue* data = test.get("data");
            bool valid = *test.getBool("valid");
            if (toolArguments) {
                ASSERT_TRUE(data->isObject());
                OpenAIToolSpec tool{"t", {}, *schema};
                EXPECT_EQ(OC::toolArgumentsSatisfySchema(*data->objectValue(), tool), valid);
            } else {
                EXPECT_EQ(OC::argumentValueSatisfiesSchema(data, schema, true), valid);
            }
        }
    }
}

// Each case is named after its file without the extension, with '-' replaced by '_', since
// parameter names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, SchemaSuite, ::testing::ValuesIn(suiteFiles()),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SchemaEvaluator, AbsentValues) {
    JSONValue f = parse("false"), s = parse(R"({"type":"string"})");
    // With false as the third argument, an absent value or a null passes, even against the schema
    // false or a plain string as schema. With true, absence and null fail.
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(nullptr, &f, false));
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(nullptr, &s, true));
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(nullptr, nullptr, true));
    JSONValue null;
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&null, nullptr, false));
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&null, nullptr, true));
    JSONValue text = parse("\"uninterpretable\"");
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&null, &text, false));
}

TEST(SchemaEvaluator, ToolWithoutSchemaAcceptsEverything) {
    OpenAIToolSpec tool{"t", {}, {}};
    EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*parse(R"({"anything":[1,2]})").objectValue(), tool));
}

TEST(SchemaEvaluator, RunawayPatternImposesNothingAndIsNoPropertyMatch) {
    JSONValue subject(std::string(40, 'a') + "!");
    // What RE2 can express it answers, however far ICU's backtracking would run.
    JSONValue linear = parse(R"({"pattern":"^(a+)+$"})");
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&subject, &linear, true));
    // A look-ahead stays with ICU, whose search past the time limit imposes nothing.
    const int saved = text::Regex::timeLimit();
    text::Regex::setTimeLimit(5);
    JSONValue schema = parse(R"({"pattern":"^(?=a)(a+)+$"})");
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&subject, &schema, true));
    JSONValue patterns = parse(R"({"^(?=a)(a+)+$":{"type":"string"}})");
    // A search that runs out of time also matches no property name, so no pattern property schema
    // applies.
    EXPECT_TRUE(OC::patternPropertySchemas(*subject.stringValue(), *patterns.objectValue()).empty());
    text::Regex::setTimeLimit(saved);
    JSONValue plain("aaa");
    // Once the limit is restored, "aaa" passes the look-ahead pattern.
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&plain, &schema, true));
}

// Once the request's matching time is spent, patterns impose nothing and match no name; once
// its client has gone, evaluation stops.
TEST(SchemaEvaluator, ARequestsMatchingTimeAndItsClientBoundItsPatterns) {
    JSONValue schema = parse(R"({"pattern":"^b"})");
    JSONValue patterns = parse(R"({"^b":{"type":"string"}})");
    JSONValue a("a");
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&a, &schema, true));
    EXPECT_EQ(OC::patternPropertySchemas("b", *patterns.objectValue()).size(), 1u);
    {
        // A zero-millisecond budget leaves no matching time, so "^b" no longer rejects "a" and no
        // name matches.
        OC::SchemaEvaluationBudget spent(nullptr, std::chrono::milliseconds(0));
        OC::SchemaEvaluationBudget inner;  // a preparation's own budget draws from the request's time
        EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&a, &schema, true));
        EXPECT_TRUE(OC::patternPropertySchemas("b", *patterns.objectValue()).empty());
    }
    auto clientGone = Cancellation::make();
    // Made with a Cancellation, this budget evaluates normally until the client is cancelled.
    OC::SchemaEvaluationBudget request(clientGone);
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&a, &schema, true));
    clientGone->cancel();
    EXPECT_THROW(OC::argumentValueSatisfiesSchema(&a, &schema, true), std::runtime_error);
}

// A pattern search that cannot finish (here: a text longer than any search takes) leaves the
// whole check passing, wherever the pattern stands; the same schemas still judge values they
// can finish.
TEST(SchemaEvaluator, APatternSearchThatCannotFinishPassesTheWholeCheck) {
    // One byte past ClientPattern::maxTextBytes, so no pattern search over it can finish.
    const std::string longText(text::ClientPattern::maxTextBytes + 1, 'a');
    struct Case {
        const char* schema;
        const char* finished;  // arguments whose checks finish
        bool expected;
        const char* unfinished;  // "LONG" stands for the long text
    };
    // Each schema rejects its finished arguments. The unfinished search then passes the check even
    // under not, oneOf, if, anyOf, patternProperties and propertyNames.
    const std::vector<Case> cases = {
        {R"({"properties":{"p":{"pattern":"^b"}}})", R"({"p":"a"})", false, R"({"p":"LONG"})"},
        {R"({"properties":{"p":{"not":{"pattern":"a"}}}})", R"({"p":"a"})", false, R"({"p":"LONG"})"},
        {R"({"properties":{"p":{"oneOf":[{"pattern":"a"},{"type":"string"}]}}})", R"({"p":"a"})", false,
         R"({"p":"LONG"})"},
        {R"({"properties":{"p":{"if":{"pattern":"a"},"then":{"type":"number"}}}})", R"({"p":"a"})", false,
         R"({"p":"LONG"})"},
        {R"({"properties":{"p":{"anyOf":[{"pattern":"^b"},{"type":"number"}]}}})", R"({"p":"a"})", false,
         R"({"p":"LONG"})"},
        {R"({"patternProperties":{"^a":{"type":"string"}},"additionalProperties":false})", R"({"b":"x"})", false,
         R"({"LONG":"x"})"},
        {R"({"patternProperties":{"^a":{"type":"number"}}})", R"({"a":"x"})", false, R"({"LONG":"x"})"},
        {R"({"propertyNames":{"pattern":"^b"}})", R"({"a":1})", false, R"({"LONG":1})"},
        {R"({"not":{"patternProperties":{"^a":true},"additionalProperties":false}})", R"({"a":1})", false,
         R"({"LONG":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        JSONValue schema = parse(c.schema);
        OpenAIToolSpec tool{"t", {}, schema};
        JSONValue finished = parse(c.finished);
        EXPECT_EQ(OC::toolArgumentsSatisfySchema(*finished.objectValue(), tool), c.expected);
        EXPECT_EQ(OC::argumentValueSatisfiesSchema(&finished, &schema, true), c.expected);
        std::string unfinishedText = c.unfinished;
        unfinishedText.replace(unfinishedText.find("LONG"), 4, longText);
        JSONValue unfinished = parse(unfinishedText);
        // Each case gets a request budget of its own, so one case's abandoned search cannot affect
        // the next.
        OC::SchemaEvaluationBudget request(nullptr);
        EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*unfinished.objectValue(), tool));
        EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&unfinished, &schema, true));
        // Giving up spends nothing that a later call needs.
        EXPECT_EQ(OC::toolArgumentsSatisfySchema(*finished.objectValue(), tool), c.expected);
    }
}

// A request whose matching time others spent still gets its valid calls through.
TEST(SchemaEvaluator, SpentMatchingTimeNeverRejectsAValidCall) {
    // The path must be a string containing no "..".
    OpenAIToolSpec readFile{"read_file", {}, parse(R"({"type":"object","required":["path"],
        "properties":{"path":{"type":"string","not":{"pattern":"\\.\\."}}}})")};
    JSONValue valid = parse(R"({"path":"src/App.tsx"})"), escaping = parse(R"({"path":"../etc/passwd"})");
    {
        OC::SchemaEvaluationBudget request(nullptr);
        EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*valid.objectValue(), readFile));
        EXPECT_FALSE(OC::toolArgumentsSatisfySchema(*escaping.objectValue(), readFile));
    }
    // With the matching time spent, the valid path still passes.
    OC::SchemaEvaluationBudget spent(nullptr, std::chrono::milliseconds(0));
    EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*valid.objectValue(), readFile));
    // Without a search nothing is known of the path: the check passes rather than guessing.
    EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*escaping.objectValue(), readFile));
}

TEST(SchemaEvaluator, CompilingAPatternIsChargedToTheMatchingTime) {
    // Ten seconds leaves room to compile and match, so the drop in time left comes from work
    // actually done.
    OC::SchemaEvaluationBudget request(nullptr, std::chrono::seconds(10));
    JSONValue schema = parse(R"({"pattern":"^[a-z]+_charged_\\w{1,9}$"})");
    JSONValue value("abc_charged_x");
    const auto before = request.matchingTimeLeft();
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
    EXPECT_LT(request.matchingTimeLeft(), before);
}

// Work that grows with the size of a value or a keyword is counted, and grows linearly.
TEST(SchemaEvaluator, LargeKeywordsAndValuesCostLinearSteps) {
    constexpr long many = 50'000;
    JSONArray numbers;
    for (long i = 0; i < many; ++i) numbers.emplace_back(static_cast<double>(i));
    JSONValue unique = parse(R"({"uniqueItems":true})");
    {
        // Ten steps per element as room; checking 50,000 distinct numbers must take at most two
        // steps each.
        OC::SchemaEvaluationBudget budget(10 * many);
        JSONValue distinct(numbers);
        EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&distinct, &unique, true));
        EXPECT_LE(budget.stepsUsed(), 2 * many);
        // A repeated 1.0 is found without spending the budget.
        numbers.emplace_back(1.0);
        JSONValue repeated(numbers);
        EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&repeated, &unique, true));
        EXPECT_FALSE(budget.exhausted());
    }
    // Objects compare equal regardless of key order and of 2 versus 2.0. Values of different JSON
    // types never equal each other, so 1, "1", [1] and {"1":1} are unique.
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(parse(R"([{"a":1,"b":[2]},{"b":[2.0],"a":1}])"), unique, true));
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(parse(R"([1,"1",[1],{"1":1}])"), unique, true));

    // Required names against as many declared properties and arguments.
    constexpr long names = 30'000;
    JSONObject properties, arguments;
    JSONArray required;
    for (long i = 0; i < names; ++i) {
        std::string name = "property_" + std::to_string(i);
        properties.append(name, parse(R"({"type":"integer"})"));
        required.emplace_back(name);
        arguments.append(name, JSONValue(static_cast<double>(i)));
    }
    JSONValue schema = JSONObject{{"type", "object"}, {"properties", properties}, {"required", required},
                                  {"additionalProperties", false}};
    OpenAIToolSpec tool{"t", {}, schema};
    {
        // 30,000 required, declared and present names must cost at most twelve steps each, not one
        // pass per pair.
        OC::SchemaEvaluationBudget budget(100 * names);
        EXPECT_TRUE(OC::toolArgumentsSatisfySchema(arguments, tool));
        EXPECT_LE(budget.stepsUsed(), 12 * names);
        // Making one of the 30,000 values a string is caught within the budget.
        arguments.set("property_7", JSONValue("seven"));
        EXPECT_FALSE(OC::toolArgumentsSatisfySchema(arguments, tool));
        EXPECT_FALSE(budget.exhausted());
    }

    // A long "enum" is read within the steps, then imposes nothing.
    JSONArray options;
    for (long i = 0; i < 300'000; ++i) options.emplace_back("option " + std::to_string(i));
    JSONValue enumeration = JSONObject{{"enum", std::move(options)}};
    JSONValue absent("not an option"), last("option 299999");
    // 5000 steps cannot read 300,000 options, so the check passes with the budget exhausted,
    // overshooting by at most one step.
    OC::SchemaEvaluationBudget budget(5'000);
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&absent, &enumeration, true));
    EXPECT_TRUE(budget.exhausted());
    EXPECT_LE(budget.stepsUsed(), 5'001);
}

// Each level is a oneOf/anyOf of two references to the level below, held in the level's own "$defs":
// without a bound the work doubles with every level.
JSONValue twoReferenceSchema(int levels, const std::string& keyword) {
    // The bottom level requires a string, and each level wraps the one below it in its own
    // "$defs".
    std::string level = R"({"type":"string"})";
    for (int i = 0; i < levels; ++i)
        level = "{\"" + keyword + R"(":[{"$ref":"#/$defs/n"},{"$ref":"#/$defs/n"}],"$defs":{"n":)" + level + "}}";
    return JSONReader::parse(R"({"type":"object","properties":{"x":)" + level + "}}");
}

TEST(SchemaEvaluator, TwoReferenceNestingKeepsItsAnswersWithinTheBudget) {
    struct Case {
        std::string keyword;
        int levels;
        const char* value;
        bool expected;
    };
    // Two passing oneOf members fail the level; an integer passes no member.
    const std::vector<Case> cases = {
        {"oneOf", 0, R"({"x":"hi"})", true},  {"oneOf", 1, R"({"x":"hi"})", false},
        {"oneOf", 6, R"({"x":"hi"})", false}, {"anyOf", 1, R"({"x":"hi"})", true},
        {"anyOf", 6, R"({"x":"hi"})", true},  {"anyOf", 6, R"({"x":5})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword + " " + std::to_string(c.levels) + " " + c.value);
        JSONValue schema = twoReferenceSchema(c.levels, c.keyword);
        JSONValue value = parse(c.value);
        // A default budget of its own must give every case's answer without being exhausted.
        OC::SchemaEvaluationBudget budget;
        EXPECT_EQ(OC::argumentValueSatisfiesSchema(&value, &schema, true), c.expected);
        EXPECT_FALSE(budget.exhausted());
    }
}

TEST(SchemaEvaluator, SpentBudgetLeavesTheSchemaImposingNothing) {
    for (const char* keyword : {"oneOf", "anyOf"}) {
        SCOPED_TRACE(keyword);
        // 24 levels would mean about 2^24 string checks, far beyond 5000 steps.
        JSONValue schema = twoReferenceSchema(24, keyword);
        JSONValue value = parse(R"({"x":5})");
        constexpr long steps = 5000;
        OC::SchemaEvaluationBudget budget(steps);
        EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
        EXPECT_TRUE(budget.exhausted());
        EXPECT_LE(budget.stepsUsed(), steps + 1);
        // The rest of the request's evaluations impose nothing either, at no cost.
        OpenAIToolSpec tool{"t", {}, schema};
        // The exhausted budget still applies, so this whole-object check also passes, spending at
        // most one more step.
        EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*value.objectValue(), tool));
        EXPECT_LE(budget.stepsUsed(), steps + 2);
    }
    // Without a request's budget, each evaluation gets its own.
    JSONValue small = twoReferenceSchema(2, "anyOf");
    JSONValue wrong = parse(R"({"x":5})");
    // Outside any request budget, the two-level schema gets its own and rejects 5.
    EXPECT_FALSE(OC::argumentValueSatisfiesSchema(&wrong, &small, true));
}

TEST(SchemaEvaluator, DeepNestingDoesNotCrash) {
    // Values and schemas nested as deep as the reader allows.
    std::string deepValue = "1", deepSchema = R"({"type":"number"})";
    // 120 levels of objects holding arrays, matched level for level by properties and items.
    for (int i = 0; i < 120; ++i) {
        deepValue = "{\"a\":[" + deepValue + "]}";
        deepSchema = "{\"properties\":{\"a\":{\"items\":" + deepSchema + "}}}";
    }
    JSONValue value = JSONReader::parse(deepValue), schema = JSONReader::parse(deepSchema);
    EXPECT_TRUE(OC::argumentValueSatisfiesSchema(&value, &schema, true));
    OpenAIToolSpec tool{"t", {}, schema};
    EXPECT_TRUE(OC::toolArgumentsSatisfySchema(*value.objectValue(), tool));

    std::string nested = R"({"type":"string"})";
    // 250 levels, each with an allOf and a double not. Only returning is checked here, not the
    // answer.
    for (int i = 0; i < 250; ++i) nested = "{\"allOf\":[" + nested + "],\"not\":{\"not\":{}}}";
    JSONValue nestedSchema = JSONReader::parse(nested);
    JSONValue number(1);
    OC::argumentValueSatisfiesSchema(&number, &nestedSchema, true);
}

TEST(SchemaEvaluator, SchemaTypeTests) {
    JSONValue nullable = parse(R"({"type":"string","nullable":true})");
    // "nullable": true adds null to the allowed types, and an empty schema allows any type.
    EXPECT_TRUE(OC::schemaAllowsJSONType(*nullable.objectValue(), "null"));
    EXPECT_FALSE(OC::schemaAllowsJSONType(*nullable.objectValue(), "number"));
    EXPECT_TRUE(OC::schemaAllowsJSONType(*parse("{}").objectValue(), "number"));
    // 2.0 counts as an integer and the string "2" is not a number, yet the string satisfies the
    // capitalised type name Number.
    EXPECT_TRUE(OC::jsonValue(JSONValue(2.0), "integer"));
    EXPECT_FALSE(OC::jsonValue(JSONValue("2"), "number"));
    EXPECT_TRUE(OC::jsonValue(JSONValue("2"), "Number"));
    EXPECT_FALSE(OC::jsonValue(JSONValue(true), "integer"));
}

TEST(SchemaEvaluator, Accessors) {
    // Strings are trimmed and may carry a "+". Text that is not a whole number or that overflows
    // int64 gives nothing.
    EXPECT_EQ(OC::integerValue(JSONValue(" 42 ")), 42);
    EXPECT_FALSE(OC::integerValue(JSONValue("4 2")));
    EXPECT_EQ(OC::integerValue(JSONValue("+7")), 7);
    EXPECT_FALSE(OC::integerValue(JSONValue("-")));
    EXPECT_FALSE(OC::integerValue(JSONValue("99999999999999999999")));
    // Doubles are cut toward zero. 2^63 is out of range, but -2^63 is exactly INT64_MIN and is
    // kept.
    EXPECT_EQ(OC::integerValue(JSONValue(3.9)), 3);
    EXPECT_EQ(OC::integerValue(JSONValue(-3.9)), -3);
    EXPECT_FALSE(OC::integerValue(JSONValue(1e300)));
    EXPECT_FALSE(OC::integerValue(JSONValue(9223372036854775808.0)));
    EXPECT_EQ(OC::integerValue(JSONValue(-9223372036854775808.0)), INT64_MIN);
    EXPECT_FALSE(OC::integerValue(JSONValue(true)));
    EXPECT_FALSE(OC::integerValue(nullptr));

    // Numeric strings are trimmed and accept exponents and signed hexadecimal, as "-0x10" gives
    // -16. A comma, an empty string and booleans give nothing.
    EXPECT_EQ(OC::numberValue(JSONValue(" 1.5e1 ")), 15.0);
    EXPECT_EQ(OC::numberValue(JSONValue("-0x10")), -16.0);
    EXPECT_FALSE(OC::numberValue(JSONValue("1,5")));
    EXPECT_FALSE(OC::numberValue(JSONValue("")));
    EXPECT_FALSE(OC::numberValue(JSONValue(false)));

    // A single string becomes a one-element list and non-strings in a mixed array are skipped. An
    // array with no strings, or an object, gives nothing.
    EXPECT_FALSE(OC::stringArrayValue(parse("[1,2]")));
    EXPECT_EQ(OC::stringArrayValue(JSONValue("a")), std::vector<std::string>{"a"});
    EXPECT_EQ(OC::stringArrayValue(parse(R"(["a",1,"b"])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(OC::stringArrayValue(parse("{}")));
}

}  // namespace
}  // namespace relayden
