/*
 * Runs the JSON fixture cases found under the fixture root's tools/cases folder. fixtureFiles
 * collects the sorted relative paths of all .json files, and googletest makes one
 * CasesHoldAsWritten test per file. That test reads the file, settles each case's kind, tools and
 * context, with the case's own values winning over the file's, and hands a ToolFixtureCase to the
 * handler registered for the kind. Handlers live in a map from name to function, filled by static
 * RELAYDEN_TOOL_FIXTURE_KIND registrations in this and other test files while the program loads.
 * The kinds defined here call the resolution, compatibility, scoring, availability, explicit-name
 * and argument checks and compare the results with each case's expect object.
 */
#include "unit/tools/ToolFixtureDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "testlib/TestSupport.h"
#include "tools/OpenAICompatibilityTools.h"

namespace relayden::testing {

namespace OC = OpenAICompatibility;

namespace {

// A function-local static makes the map exist before any static registrar in another translation
// unit calls into it, whatever the order in which files are initialised.
std::map<std::string, ToolFixtureKindHandler>& kinds() {
    static std::map<std::string, ToolFixtureKindHandler> registry;
    return registry;
}

std::string show(const JSONValue& value) { return JSONWriter::write(value, JSONStyle::compactSorted()).value_or("?"); }

// Expected tool name: a string, or null for "no tool".
std::optional<std::string> expectedToolName(const JSONValue& expected) {
    // Any value that is not a string, null included, means that no tool is expected.
    if (const std::string* s = expected.stringValue()) return *s;
    return std::nullopt;
}

// A missing or non-array value gives an empty list, and items that are not strings are skipped.
std::vector<std::string> stringList(const JSONValue* value) {
    std::vector<std::string> out;
    if (const JSONArray* array = value ? value->arrayValue() : nullptr)
        for (const auto& item : *array)
            if (const std::string* s = item.stringValue()) out.push_back(*s);
    return out;
}

std::optional<std::string> nameOf(const std::optional<OpenAIToolSpec>& tool) {
    if (!tool) return std::nullopt;
    return tool->name;
}

// {"call": {"name", "arguments"}, "expect": {"tool": name | null}}
void resolveKind(const ToolFixtureCase& c) {
    // The call is resolved as written, without normalisation. Each resolve case's expect must have
    // a tool key.
    CursorToolCall call = c.agentCall();
    auto tool = OC::resolveToolSpec(call.name, call.arguments, c.tools, c.context);
    EXPECT_EQ(nameOf(tool), expectedToolName(*c.expect().get("tool"))) << "call " << show(c.call());
}

// The fifteen routing samples, each resolved after normalisation:
// {"expect": {"<sample name>": name | null, ... all fifteen}}
void routingSamplesKind(const ToolFixtureCase& c) {
    forEachRoutingSample(c, [&](const CursorToolCall& sample, const JSONValue& want) {
        // Unlike resolveKind, each sample first goes through normalizeSDKToolCall, so this checks
        // the route taken after normalisation.
        CursorToolCall call = OC::normalizeSDKToolCall(sample);
        auto tool = OC::resolveToolSpec(call.name, call.arguments, c.tools, c.context);
        EXPECT_EQ(nameOf(tool), expectedToolName(want)) << "sample " << sample.name;
    });
}

// {"call": {"name": agent tool}, "expect": {"compatible": [client tool names, in order]}}
void compatibleKind(const ToolFixtureCase& c) {
    std::string sdkName = *c.call().getString("name");
    std::vector<std::string> got;
    // got follows the order of the client tool list, and the expected list must match that order
    // exactly.
    for (const auto& tool : c.tools)
        if (OC::schemaLooksCompatible(sdkName, tool)) got.push_back(tool.name);
    EXPECT_EQ(got, stringList(c.expect().get("compatible"))) << "agent tool " << sdkName;
}

// {"call": {"name": agent tool}, "expect": {"scores": {client tool: score}}}
void scoreKind(const ToolFixtureCase& c) {
    std::string sdkName = *c.call().getString("name");
    const JSONObject* scores = c.expect().getObject("scores");
    ASSERT_TRUE(scores);
    for (const auto& entry : *scores) {
        // Every scored name must exist among the case's tools. Expected scores are JSON numbers
        // cast to int, so 3.9 compares as 3.
        auto tool = std::find_if(c.tools.begin(), c.tools.end(), [&](const auto& t) { return t.name == entry.key; });
        ASSERT_NE(tool, c.tools.end()) << entry.key;
        EXPECT_EQ(OC::schemaCompatibilityScore(sdkName, *tool), static_cast<int>(*entry.value.doubleValue()))
            << sdkName << " on " << entry.key;
    }
}

// {"call": {"names": [agent tools]}, "expect": {"compatible"?, "any"?, "dedicated"?}}
void availabilityKind(const ToolFixtureCase& c) {
    auto names = stringList(c.call().get("names"));
    // Each of the three checks runs only when its key in expect is a boolean. compatible also
    // needs exactly one name.
    if (auto want = c.expect().getBool("compatible")) {
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(OC::hasCompatibleTool(names[0], c.tools), *want) << names[0];
    }
    if (auto want = c.expect().getBool("any")) {
        EXPECT_EQ(OC::hasAnyCompatibleTool(names, c.tools), *want);
    }
    if (auto want = c.expect().getBool("dedicated")) {
        EXPECT_EQ(OC::hasDedicatedCompatibleTool(names, c.tools), *want);
    }
}

// {"call": {"text": user text}, "expect": {"tool": name | null}}
void explicitKind(const ToolFixtureCase& c) {
    // The user text is searched for a client tool name. The result is compared with the expected
    // name, or with nothing when tool is null.
    auto got = OC::explicitlyRequestedToolName(*c.call().getString("text"), c.tools);
    EXPECT_EQ(got, expectedToolName(*c.expect().get("tool")));
}

// {"call": {"arguments": agent arguments}, "expect": {"valid": bool}} against the one client tool.
void argumentsKind(const ToolFixtureCase& c) {
    // This kind checks against exactly one client tool, so the case or file must supply one.
    ASSERT_EQ(c.tools.size(), 1u);
    const JSONObject* arguments = c.call().getObject("arguments");
    ASSERT_TRUE(arguments);
    EXPECT_EQ(OC::toolArgumentsSatisfySchema(*arguments, c.tools[0]), *c.expect().getBool("valid"))
        << show(c.call());
}

}  // namespace

// toolsFrom comes before tools. With neither, the fallback is used, or an empty list, so a case
// without tools inherits its file's tools.
std::vector<OpenAIToolSpec> fixtureToolList(const JSONValue& object, const std::vector<OpenAIToolSpec>* fallback) {
    if (const std::string* capture = object.getString("toolsFrom")) return toolsOfCapture(*capture);
    if (const JSONValue* tools = object.get("tools")) return OC::parseTools(tools, false);
    return fallback ? *fallback : std::vector<OpenAIToolSpec>{};
}

void forEachRoutingSample(const ToolFixtureCase& c,
                          const std::function<void(const CursorToolCall& sample, const JSONValue& want)>& check) {
    // The expect object must cover exactly the sample set: the size check catches extra names and
    // the lookup by name catches missing ones.
    const JSONObject* expected = c.expect().objectValue();
    ASSERT_TRUE(expected);
    auto samples = OC::sdkRoutingSamples();
    ASSERT_EQ(expected->size(), samples.size()) << "every sample needs an expectation";
    for (const auto& sample : samples) {
        const JSONValue* want = expected->find(sample.name);
        ASSERT_TRUE(want) << "no expectation for " << sample.name;
        check(sample, *want);
    }
}

namespace {

// Registers the built-in kinds. Each bool result is kept in a static constant only so that the
// call is made while the program loads.
RELAYDEN_TOOL_FIXTURE_KIND("resolve", resolveKind);
RELAYDEN_TOOL_FIXTURE_KIND("routingSamples", routingSamplesKind);
RELAYDEN_TOOL_FIXTURE_KIND("compatible", compatibleKind);
RELAYDEN_TOOL_FIXTURE_KIND("score", scoreKind);
RELAYDEN_TOOL_FIXTURE_KIND("availability", availabilityKind);
RELAYDEN_TOOL_FIXTURE_KIND("explicitTool", explicitKind);
RELAYDEN_TOOL_FIXTURE_KIND("arguments", argumentsKind);

// A case's context, when present, replaces the file's whole context rather than merging with it. A
// workingDirectory that is not a string leaves the field unset.
std::optional<ToolCallContext> contextFor(const JSONValue& object, const std::optional<ToolCallContext>& fallback) {
    const JSONObject* context = object.getObject("context");
    if (!context) return fallback;
    ToolCallContext out;
    if (const JSONValue* dir = context->find("workingDirectory"); dir && dir->isString())
        out.workingDirectory = *dir->stringValue();
    return out;
}

std::vector<std::string> fixtureFiles() {
    std::vector<std::string> out;
    auto root = fixturePath("tools/cases");
    // An error in the directory walk ends the scan quietly with whatever was found, and a missing
    // folder gives no files.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".json")
            out.push_back(std::filesystem::relative(it->path(), root).string());
    // Sorting gives a stable test order and stable names whatever order the directory is read in.
    std::sort(out.begin(), out.end());
    return out;
}

class ToolFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ToolFixture, CasesHoldAsWritten) {
    const JSONValue fixture = readJSONFixture("tools/cases/" + GetParam());
    const JSONArray* cases = fixture.getArray("cases");
    // A missing or empty cases array fails the whole file.
    ASSERT_TRUE(cases && !cases->empty()) << "a fixture needs cases";
    const auto fileTools = fixtureToolList(fixture);
    const auto fileContext = contextFor(fixture, std::nullopt);
    // Files without a kind default to resolve.
    const std::string fileKind = fixture.getString("kind") ? *fixture.getString("kind") : "resolve";

    for (std::size_t i = 0; i < cases->size(); ++i) {
        const JSONValue& testCase = (*cases)[i];
        // A case without a name is labelled by its position, such as #3.
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        std::string name = testCase.getString("name") ? *testCase.getString("name") : "#" + std::to_string(i);
        RELAYDEN_GCC12_STRING_INSERT_END
        SCOPED_TRACE(GetParam() + ": " + name);
        // A case's kind overrides the file's. An unregistered kind stops the remaining cases of
        // this file.
        std::string kind = testCase.getString("kind") ? *testCase.getString("kind") : fileKind;
        auto handler = kinds().find(kind);
        ASSERT_NE(handler, kinds().end()) << "unknown case kind " << kind;
        // c holds references to fixture and testCase, which outlive the handler call. Its tools
        // are copied from the file's list when the case has none.
        ToolFixtureCase c{GetParam(),
                          name,
                          fixture,
                          testCase,
                          fixtureToolList(testCase, &fileTools),
                          contextFor(testCase, fileContext)};
        handler->second(c);
    }
}

// googletest accepts only letters, digits and underscores in parameter names, so every other
// character of the relative path becomes _, for example emission/read.json becomes
// emission_read_json.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string out;
    for (char ch : info.param) out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out;
}

// One test per fixture file, named from its relative path by testName.
INSTANTIATE_TEST_SUITE_P(Tools, ToolFixture, ::testing::ValuesIn(fixtureFiles()), testName);

}  // namespace

const JSONValue& ToolFixtureCase::call() const {
    // When the case has no call, a static empty object is returned, so handlers can call getters
    // on the result without checking for null.
    static const JSONValue empty = JSONObject{};
    const JSONValue* value = testCase.get("call");
    return value ? *value : empty;
}

const JSONValue& ToolFixtureCase::expect() const {
    static const JSONValue empty = JSONObject{};
    const JSONValue* value = testCase.get("expect");
    return value ? *value : empty;
}

// A missing name or missing arguments leave those fields default-constructed.
CursorToolCall ToolFixtureCase::agentCall() const {
    CursorToolCall out;
    if (const std::string* n = call().getString("name")) out.name = *n;
    if (const JSONObject* arguments = call().getObject("arguments")) out.arguments = *arguments;
    return out;
}

// A later registration of the same kind replaces the earlier one. The true result exists only to
// initialise the static constant in the macro.
bool registerToolFixtureKind(const std::string& kind, ToolFixtureKindHandler handler) {
    kinds()[kind] = std::move(handler);
    return true;
}

// Requests are tried in capture order, and a tool_choice of none is passed to parseTools. The
// first non-empty result wins; if there is none, the list is empty.
std::vector<OpenAIToolSpec> toolsOfCapture(const std::string& file) {
    for (const auto& request : readCapture(file)) {
        const JSONValue* body = request.get("body");
        const JSONValue* tools = body ? body->get("tools") : nullptr;
        const std::string* choice = body ? body->getString("tool_choice") : nullptr;
        auto parsed = OC::parseTools(tools, choice && *choice == "none");
        if (!parsed.empty()) return parsed;
    }
    return {};
}

}  // namespace relayden::testing
