/*
 * Tests parameterSchemaShape, which reads a tool's parameter schema into an ordered property list,
 * a set of normalised required names and an additional-properties flag. It follows wrappers, local
 * $ref pointers, compositions and conditionals, within depth and copy bounds. It also covers the
 * helpers around it: JSON pointer lookup, inherited definitions, merged property schemas, enum
 * name lookup, array detection and type names. A SchemaCopyAllowance created in a scope limits how
 * many reference copies the calls in that scope make. An allowance that runs out leaves properties
 * with their bare reference.
 */
#include <gtest/gtest.h>

#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "testlib/TestSupport.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/RequestBounds.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolSpecFacts.h"

namespace relayden {
namespace {

using testing::parse;

namespace OC = OpenAICompatibility;
using V = std::vector<std::string>;
using S = std::set<std::string>;

OC::ParameterSchemaShape shapeOf(std::string_view schema) {
    JSONValue value = parse(schema);
    return OC::parameterSchemaShape(&value);
}

TEST(ParameterSchemaShape, NothingToRead) {
    // Booleans, strings, arrays, null and an object without properties all give the empty shape,
    // as does a null pointer.
    for (const char* schema : {"true", "\"text\"", "[1]", "null", R"({"type":"object"})"})
        EXPECT_EQ(shapeOf(schema), OC::ParameterSchemaShape{}) << schema;
    EXPECT_EQ(OC::parameterSchemaShape(nullptr), OC::ParameterSchemaShape{});
}

// Each property keeps a copy of what it refers to, with the definitions it
// inherits: a small request could otherwise make gigabytes of copies. Past the
// request's allowance a property keeps its reference alone, which imposes nothing.
TEST(ParameterSchemaShape, CopiesDrawOnTheRequestsAllowance) {
    std::string properties;
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < 40; ++i) properties += (i ? "," : "") + std::string(R"("p)") + std::to_string(i) + R"(":{"$ref":"#/$defs/word"})";
    RELAYDEN_GCC12_STRING_INSERT_END
    JSONValue schema = parse(R"({"type":"object","properties":{)" + properties +
                            R"(},"$defs":{"word":{"type":"string","enum":["a"],"description":")" +
                            std::string(1000, 'x') + R"("}}})");
    // Counts the properties whose schema gained the definition's enum, which means their reference
    // was copied in.
    auto resolved = [](const OC::ParameterSchemaShape& shape) {
        int n = 0;
        for (const auto& name : shape.propertyOrder) n += shape.property(name)->getArray("enum") != nullptr;
        return n;
    };
    {
        // Without a copy allowance all 40 references resolve.
        OC::SchemaEvaluationBudget budget;
        EXPECT_EQ(resolved(OC::parameterSchemaShape(&schema)), 40);
    }
    {
        // Under a 20000 allowance the copies run out partway. Fewer than half resolve, and the
        // last, p39, keeps its bare $ref with no inherited $defs.
        OC::SchemaCopyAllowance copies(20'000);
        auto shape = OC::parameterSchemaShape(&schema);
        EXPECT_EQ(shape.propertyOrder.size(), 40u);
        int n = resolved(shape);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, 20);
        EXPECT_NE(shape.property("p39")->getString("$ref"), nullptr);
        EXPECT_EQ(shape.property("p39")->get("$defs"), nullptr);
    }
}

TEST(ParameterSchemaShape, Wrappers) {
    // Properties and required names are read from inside the input_schema wrapper.
    auto wrapped = shapeOf(R"({"input_schema":{"properties":{"a":{}},"required":["a"]}})");
    EXPECT_EQ(wrapped.propertyOrder, V{"a"});
    EXPECT_EQ(wrapped.required, S{"a"});

    // Own properties win over a wrapper.
    auto own = shapeOf(R"({"properties":{"b":{}},"input_schema":{"properties":{"a":{}}}})");
    EXPECT_EQ(own.propertyOrder, V{"b"});

    // A wrapper key holding a string is skipped for the next one.
    auto skipped = shapeOf(R"({"schema":"x","json_schema":{"properties":{"c":{}}}})");
    EXPECT_EQ(skipped.propertyOrder, V{"c"});
    // Wrapper keys are tried in their fixed order, not the object's.
    auto ordered = shapeOf(R"({"inputSchema":{"properties":{"late":{}}},"schema":{"properties":{"early":{}}}})");
    EXPECT_EQ(ordered.propertyOrder, V{"early"});
}

TEST(ParameterSchemaShape, RequiredAndAdditional) {
    auto shape = shapeOf(R"({"properties":{"file_path":{},"Old-String":{},"名前":{},"電話":{}},
                             "required":["file_path",3,"Old-String"," 名前"," "],"additionalProperties":{}})");
    // Names with nothing left once normalised are kept as they are compared; a blank one names nothing.
    EXPECT_EQ(shape.required, (S{"filepath", "oldstring", "名前"}));
    // isRequired normalises its argument the same way as the required names. 電話 is a property but
    // not required, and an empty name is never required.
    EXPECT_TRUE(shape.isRequired("名前"));
    EXPECT_FALSE(shape.isRequired("電話"));
    EXPECT_FALSE(shape.isRequired(""));
    // An object for additionalProperties counts as allowing them, as does true. A string does not.
    EXPECT_TRUE(shape.allowsAdditionalProperties);
    EXPECT_FALSE(shapeOf(R"({"properties":{},"additionalProperties":"yes"})").allowsAdditionalProperties);
    EXPECT_TRUE(shapeOf(R"({"properties":{},"additionalProperties":true})").allowsAdditionalProperties);
}

TEST(ParameterSchemaShape, Compositions) {
    auto allOf = shapeOf(R"({"allOf":[{"properties":{"a":{}},"required":["a"]},
                                       {"properties":{"b":{}},"required":["b"]}]})");
    // allOf members add their properties in order and union their required names.
    EXPECT_EQ(allOf.propertyOrder, (V{"a", "b"}));
    EXPECT_EQ(allOf.required, (S{"a", "b"}));

    auto anyOf = shapeOf(R"({"anyOf":[{"required":["a","b"]},{"required":["a","c"]}]})");
    // anyOf requirements are intersected: {a,b} with {a,c} leaves {a}.
    EXPECT_EQ(anyOf.required, S{"a"});

    // An alternative without requirements takes no part in the intersection.
    auto loose = shapeOf(R"({"anyOf":[{"properties":{"x":{}},"required":["a"]},{"properties":{"y":{}}}]})");
    EXPECT_EQ(loose.required, S{"a"});
    EXPECT_EQ(loose.propertyOrder, (V{"x", "y"}));

    // anyOf and oneOf members are pooled into one intersection.
    auto pooled = shapeOf(R"({"anyOf":[{"required":["a","b"]}],"oneOf":[{"required":["b","c"]}]})");
    EXPECT_EQ(pooled.required, S{"b"});

    auto conditional = shapeOf(R"({"properties":{"d":{}},
        "if":{"properties":{"i":{}},"required":["i"]},"then":{"properties":{"t":{}},"required":["t"]},
        "else":{"required":["e"]},"dependentSchemas":{"d":{"properties":{"x":{}},"required":["x"]}}})");
    // Properties come in this order: own d, then x from dependentSchemas, then i from if and t
    // from then. None of the conditional requirements are counted, and else adds no properties
    // here.
    EXPECT_EQ(conditional.propertyOrder, (V{"d", "x", "i", "t"}));
    EXPECT_TRUE(conditional.required.empty());
}

TEST(ParameterSchemaShape, AllOfDepthFiveKeptSixDropped) {
    // Level k declares property pk and nests level k+1 in its allOf.
    std::string schema = R"({"properties":{"p6":{}}})";
    // Builds nesting from the inside out, so p0 is outermost and p6 sits six allOf levels down,
    // past the depth the walk keeps.
    for (int k = 5; k >= 0; --k)
        schema = "{\"properties\":{\"p" + std::to_string(k) + "\":{}},\"allOf\":[" + schema + "]}";
    auto shape = shapeOf(schema);
    EXPECT_EQ(shape.propertyOrder, (V{"p0", "p1", "p2", "p3", "p4", "p5"}));
}

TEST(ParameterSchemaShape, References) {
    // A root $ref into $defs replaces the root with that definition.
    auto defs = shapeOf(R"({"$ref":"#/$defs/Args","$defs":{"Args":{"properties":{"q":{}},"required":["q"]}}})");
    EXPECT_EQ(defs.propertyOrder, V{"q"});
    EXPECT_EQ(defs.required, S{"q"});

    JSONValue root = parse(R"({"definitions":{"a/b":{"k":1},"a~b":{"k":2},"a~1b":{"k":3}},
                              "items":[{"first":true}],"": {"empty":true}})");
    // In a pointer, ~1 reads as "/" and ~0 as "~", so a~1b finds the key "a/b".
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/definitions/a~1b"), parse(R"({"k":1})"));
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/definitions/a~0b"), parse(R"({"k":2})"));
    // "~1" is replaced before "~0": "~01" reads as the key "~1", not as "/".
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/definitions/a~01b"), parse(R"({"k":3})"));
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/items/0"), parse(R"({"first":true})"));
    // An index written "+0" is accepted. "#/" names the empty key, and "#" alone is the root
    // itself.
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/items/+0"), parse(R"({"first":true})"));
    EXPECT_EQ(*OC::jsonPointerTarget(&root, "#/"), parse(R"({"empty":true})"));
    EXPECT_EQ(OC::jsonPointerTarget(&root, "#"), &root);
    // A negative, non-numeric or out-of-range index gives null. So do a file prefix, no slash
    // after #, and a missing key.
    for (const char* missing : {"#/items/-1", "#/items/x", "#/items/1", "file.json#/items/0", "#items", "#/nope/a"})
        EXPECT_EQ(OC::jsonPointerTarget(&root, missing), nullptr) << missing;

    // A reference that starts with a file name is not followed.
    auto external = shapeOf(R"({"$ref":"other.json#/$defs/A","properties":{"own":{}}})");
    EXPECT_EQ(external.propertyOrder, V{"own"});
    // Keywords beside a followed reference are dropped.
    auto replaced = shapeOf(R"({"$ref":"#/$defs/A","properties":{"own":{}},"$defs":{"A":{"properties":{"a":{}}}}})");
    EXPECT_EQ(replaced.propertyOrder, V{"a"});
}

TEST(ParameterSchemaShape, ReferenceCyclesEnd) {
    // A reference to the root, or a two-definition loop, ends with no properties instead of
    // recursing.
    EXPECT_EQ(shapeOf(R"({"$ref":"#"})").propertyOrder, V{});
    auto pair = shapeOf(R"({"$ref":"#/$defs/A","$defs":{"A":{"$ref":"#/$defs/B"},"B":{"$ref":"#/$defs/A"}}})");
    EXPECT_TRUE(pair.propertyOrder.empty());
    // A property that refers to the root is still listed by name. The allOf self reference adds
    // nothing.
    auto selfProperty = shapeOf(R"({"properties":{"next":{"$ref":"#"}},"allOf":[{"$ref":"#"}]})");
    EXPECT_EQ(selfProperty.propertyOrder, V{"next"});
}

TEST(ParameterSchemaShape, DefinitionsAreInherited) {
    // Resolving p copies in the root's $defs, and also the definitions inside the schema wrapper,
    // so p's own nested reference to Q can still resolve.
    auto shape = shapeOf(R"({"properties":{"p":{"$ref":"#/$defs/P"}},
                             "$defs":{"P":{"type":"object","properties":{"q":{"$ref":"#/$defs/Q"}}},"Q":{}},
                             "schema":{"definitions":{"W":{}}}})");
    const JSONValue* p = shape.property("p");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p->get("type"), JSONValue("object"));
    ASSERT_TRUE(p->get("$defs"));
    EXPECT_TRUE(p->get("$defs")->get("Q"));
    ASSERT_TRUE(p->get("definitions"));
    EXPECT_TRUE(p->get("definitions")->get("W"));

    // The schema's own definitions win over the root's.
    JSONValue root = parse(R"({"$defs":{"A":1}})");
    JSONValue own = parse(R"({"$defs":{"B":2}})");
    // A schema with its own $defs comes back unchanged, without the root's A. A non-object also
    // comes back unchanged, and a null schema gives null.
    EXPECT_EQ(*OC::schemaWithInheritedDefinitions(&own, &root), own);
    JSONValue text = parse("\"x\"");
    EXPECT_EQ(*OC::schemaWithInheritedDefinitions(&text, &root), text);
    EXPECT_FALSE(OC::schemaWithInheritedDefinitions(nullptr, &root));
}

TEST(ParameterSchemaShape, MergedPropertySchemas) {
    auto described = shapeOf(R"({"properties":{"a":{"type":"string","description":"D1"}},
                                 "allOf":[{"properties":{"a":{"description":"D2","minLength":2}}}]})");
    // For a property declared twice, the first schema's keys win, so description stays D1, and
    // keys it lacks, such as minLength, are added.
    EXPECT_EQ(*described.property("a"), parse(R"({"type":"string","description":"D1","minLength":2})"));

    auto enums = shapeOf(R"({"properties":{"m":{"enum":["r"]}},"allOf":[{"properties":{"m":{"const":"w"}}}]})");
    // An enum and a const merge into one enum union. Two equal consts keep the const and gain a
    // single-value enum.
    EXPECT_EQ(*enums.property("m"), parse(R"({"enum":["r","w"]})"));

    auto same = shapeOf(R"({"properties":{"m":{"const":"w"}},"allOf":[{"properties":{"m":{"const":"w"}}}]})");
    EXPECT_EQ(*same.property("m"), parse(R"({"const":"w","enum":["w"]})"));

    // A first schema of true comes back as it is.
    EXPECT_EQ(OC::mergedPropertySchema(parse("true"), parse(R"({"a":1})")), parse("true"));
    JSONValue e = parse(R"(["x",1,"y"])"), c = parse("\"x\""), n = parse("2");
    // Gathers string values from enum arrays and consts, in order. Null entries and non-strings
    // are skipped, and the repeated "x" appears once.
    EXPECT_EQ(OC::unionStringEnumValues({&e, nullptr, &c, &n}), (V{"x", "y"}));
}

TEST(ParameterSchemaShape, PropertyLookupAndEnums) {
    OpenAIToolSpec tool = OC::withToolFacts({"t", {}, parse(R"({"properties":{
        "file_path":{"enum":["Read-File",1,"read_file","b"],"const":"c"}, "filePath2":{}}})")});
    // Lookup goes by normalised name, so filePath finds file_path rather than filePath2.
    EXPECT_EQ(*OC::parameterPropertySchema("filePath", tool),
              parse(R"({"enum":["Read-File",1,"read_file","b"],"const":"c"})"));
    EXPECT_FALSE(OC::parameterPropertySchema("missing", tool));
    // Property names come back as written, in schema order.
    EXPECT_EQ(OC::toolPropertyNames(tool), (V{"file_path", "filePath2"}));

    // Found by normalised name, the first of the values that normalise alike, "const" after "enum".
    auto names = OC::stringEnumNames("FILE_PATH", tool);
    // readfile maps to Read-File, the first of the values that normalise to it. Numbers such as 1
    // never enter the map.
    EXPECT_EQ(*names->find("readfile"), "Read-File");
    EXPECT_EQ(*names->find("c"), "c");
    EXPECT_EQ(names->find("a"), nullptr);
    EXPECT_EQ(names->find("1"), nullptr);
    auto modes = OC::stringEnumNames(
        "mode", OC::withToolFacts({"m", {}, parse(R"({"properties":{"mode":{"enum":["開始","停止"]}}})")}));
    // The lookup key is trimmed. Non-Latin values match only as they are, so an absent one gives
    // null.
    EXPECT_EQ(*modes->find(" 停止 "), "停止");
    EXPECT_EQ(modes->find("終了"), nullptr);
    // A property without an enum, or a missing property, gives an empty map rather than null.
    EXPECT_TRUE(OC::stringEnumNames("filePath2", tool)->empty());
    EXPECT_TRUE(OC::stringEnumNames("missing", tool)->empty());
    // Worked out once per tool and property, and a copy of the tool shares its schema.
    OpenAIToolSpec copy = tool;
    // The copy returns the same cached map, and its parameters point at the same schema object.
    EXPECT_EQ(OC::stringEnumNames("FILE_PATH", copy), names);
    EXPECT_EQ(copy.parameters.get(), tool.parameters.get());

    // A tool of many properties answers through its shape's index, alike.
    JSONObject properties;
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    for (int i = 0; i < 100; ++i) properties.append("p" + std::to_string(i), JSONObject{{"minLength", i}});
    RELAYDEN_GCC12_STRING_INSERT_END
    properties.append("file_path", JSONObject{{"enum", JSONArray{"Read-File"}}});
    OpenAIToolSpec wide = OC::withToolFacts({"wide", {}, JSONObject{{"properties", properties}}});
    EXPECT_TRUE(OC::toolShape(wide)->nameIndex);
    EXPECT_EQ(*OC::parameterPropertySchema("p42", wide), parse(R"({"minLength":42})"));
    EXPECT_EQ(*OC::parameterPropertySchema("FILE_PATH", wide), parse(R"({"enum":["Read-File"]})"));
    EXPECT_FALSE(OC::parameterPropertySchema("p100", wide));
    EXPECT_EQ(*OC::stringEnumNames("filePath", wide)->find("readfile"), "Read-File");
}

TEST(ParameterSchemaShape, ArraySchemas) {
    JSONValue composed = parse(R"({"anyOf":[{"type":"string"},{"type":"array","items":{}}]})");
    // Of the string and array alternatives under anyOf, the array one is chosen.
    const JSONObject* preferred = OC::preferredArraySchema(*composed.objectValue());
    ASSERT_TRUE(preferred);
    EXPECT_TRUE(preferred->contains("items"));
    // A type list containing array counts, and prefixItems alone also counts. A lone null type
    // does not.
    EXPECT_TRUE(OC::directSchemaLooksArray(*parse(R"({"type":["array","null"]})").objectValue()));
    EXPECT_FALSE(OC::directSchemaLooksArray(*parse(R"({"type":"null"})").objectValue()));
    EXPECT_TRUE(OC::directSchemaLooksArray(*parse(R"({"prefixItems":1})").objectValue()));
    JSONValue byTypes = parse(R"({"oneOf":[{"allOf":[{"type":"array"}]}]})");
    // Array types are also found inside oneOf holding allOf.
    EXPECT_TRUE(OC::preferredArraySchema(*byTypes.objectValue()));
}

TEST(ParameterSchemaShape, TypeNames) {
    auto types = [](std::string_view s) { return OC::schemaJSONTypes(*parse(s).objectValue()); };
    // Type names are kept as written, not lowercased. Non-string entries are dropped.
    EXPECT_EQ(types(R"({"type":"String"})"), V{"String"});
    EXPECT_EQ(types(R"({"type":["string",1,"null"]})"), (V{"string", "null"}));
    EXPECT_EQ(types(R"({"type":[1]})"), V{});
    // Types are gathered through anyOf and allOf without duplicates. A $ref alternative adds none.
    EXPECT_EQ(types(R"({"anyOf":[{"type":"string"},{"$ref":"#/x"}],"allOf":[{"type":["null","string"]}]})"),
              (V{"string", "null"}));
    EXPECT_EQ(types("{}"), V{});
}

TEST(ParameterSchemaShape, DeepCompositionDoesNotExhaustTheStack) {
    // Far deeper than any real schema: the walks stop at their bounds.
    std::string schema = R"({"type":"array"})";
    // Wraps the array type in 200 levels of anyOf. It lies beyond the walks' bound, so neither the
    // types nor the shape find anything.
    for (int i = 0; i < 200; ++i) schema = "{\"anyOf\":[" + schema + "]}";
    JSONValue value = JSONReader::parse(schema);
    EXPECT_TRUE(OC::schemaJSONTypes(*value.objectValue()).empty());
    EXPECT_TRUE(OC::parameterSchemaShape(&value).propertyOrder.empty());
}

}  // namespace
}  // namespace relayden
