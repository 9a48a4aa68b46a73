/*
 * Tests the Responses API input handling. normalizedResponseInputItems turns the input into a list
 * of items: strings, scalars and part arrays become user messages, and objects stay as they are.
 * Items without an id get "item_" plus their position. The list is then read as text, wrapped in a
 * list object, extended with a response's output, or written back into a request body.
 */
#include <gtest/gtest.h>

#include "openai/RequestBodyHelpers.h"

#include "model/RelaydenError.h"
#include "openai/ResponsesInputItems.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::parse;

// The text and id go into the JSON unescaped, so they must not hold quotes or backslashes.
JSONValue message(const char* text, const char* id) {
    return parse(std::string(R"({"id":")") + id + R"(","type":"message","role":"user","content":[{"type":"input_text","text":")" +
                 text + R"("}]})");
}

TEST(ResponsesInputItems, NormalisedItems) {
    struct Case {
        const char* input;  // nullptr: absent
        const char* expected;
    };
    const Case cases[] = {
        {R"("hello")",
         R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":"hello"}]}])"},
        {R"("")", R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":""}]}])"},
        {nullptr, "[]"},
        {"null", "[]"},
        {"[]", "[]"},
        {"42", R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":"42"}]}])"},
        {"true", R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":"1"}]}])"},
        {R"(["a", {"role":"user","content":"b"}])",
         R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":"a"}]},
             {"role":"user","content":"b","id":"item_1"}])"},
        {R"([{"role":"user","content":"x"}, {"id":"mine","type":"message"}, {"type":"function_call_output"}])",
         R"([{"role":"user","content":"x","id":"item_0"}, {"id":"mine","type":"message"},
             {"type":"function_call_output","id":"item_2"}])"},
        {R"([{"id":null,"role":"user"}])", R"([{"id":null,"role":"user"}])"},
        {R"([[{"type":"input_text","text":"p"},{"type":"input_image"}], 7])",
         R"([{"id":"item_0","type":"message","role":"user","content":[{"type":"input_text","text":"p\n[image omitted]"}]},
             {"id":"item_1","type":"message","role":"user","content":[{"type":"input_text","text":"7"}]}])"},
    };
    for (const auto& c : cases) {
        JSONValue input;
        if (c.input) input = parse(c.input);
        auto items = normalizedResponseInputItems(c.input ? &input : nullptr);
        EXPECT_EQ(JSONValue(JSONArray(items)), parse(c.expected)) << (c.input ? c.input : "(absent)");
    }
}

TEST(ResponsesInputItems, GeneratedItemsKeepOrderAndIds) {
    auto input = parse(R"(["first", {"role":"user","content":"second"}])");
    auto items = normalizedResponseInputItems(&input);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], message("first", "item_0"));
    EXPECT_EQ(*items[1].getString("id"), "item_1");
    // The generated id is appended as the object's last member.
    EXPECT_EQ(items[1].objectValue()->members().back().key, "id");
}

TEST(ResponsesInputItems, InputText) {
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {R"("as is ")", "as is "},
        {R"([{"type":"input_image","image_url":"x"}])", "[image omitted]"},
        {R"([{"type":"input_text","text":"hi"}])", "hi"},
        {R"([{"type":"reasoning","summary":[]}])", ""},
        {R"([{"type":"input_text"}, {"type":"input_text","text":"b"}])", "b"},
        {R"([{"role":"assistant","content":null}, {"content":null}])", "\n[empty]"},
        {R"([{"type":"text_image","text":5}])", ""},
        {R"(["a", ["b", "c"], null, 1.5])", "a\nb\nc\n\n1.5"},
        {"[]", ""},
        {"null", ""},
        {"false", "0"},
        {R"({"k":"v/w"})", R"({"k":"v/w"})"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.value);
        EXPECT_EQ(responseInputText(&v), c.text) << c.value;
    }
    EXPECT_EQ(responseInputText(nullptr), "");
}

TEST(ResponsesInputItems, ListObjects) {
    // The cast binds the parsed temporary to a const reference so its address can be taken; it
    // lives until the end of the statement.
    auto items = normalizedResponseInputItems(&static_cast<const JSONValue&>(parse(R"(["a", {"id":7}])")));
    auto list = responseInputItemsObject(items);
    EXPECT_EQ(*list.getString("object"), "list");
    EXPECT_EQ(*list.getString("first_id"), "item_0");
    // first_id and last_id come from the first and last items' ids; the numeric id 7 gives null.
    EXPECT_TRUE(list.get("last_id")->isNull());  // a non-string id gives null
    EXPECT_EQ(list.getBool("has_more"), false);
    EXPECT_EQ(list.getArray("data")->size(), 2u);

    // An empty list has null for both ids.
    auto empty = responseInputItemsObject({});
    EXPECT_TRUE(empty.get("first_id")->isNull());
    EXPECT_TRUE(empty.get("last_id")->isNull());

    auto response = parse(R"({"id":"resp_1","output":[
        {"id":"msg_1","type":"message","role":"assistant","content":[]},
        {"id":"fc_1","type":"function_call","call_id":"call_1","name":"bash","arguments":"{}"}]})");
    auto context = responseContextItems(items, response);
    // The two input items come first, then the two output items in order.
    ASSERT_EQ(context.size(), 4u);
    EXPECT_EQ(*context.front().getString("id"), "item_0");
    EXPECT_EQ(*context.back().getString("id"), "fc_1");
    EXPECT_EQ(context[2], (*response.getArray("output"))[0]);

    // An output that is not an array, that holds a non-object, or that is missing adds nothing.
    for (auto odd : {R"({"output":"x"})", R"({"output":[{"a":1}, 2]})", R"({})"})
        EXPECT_EQ(responseContextItems(items, parse(odd)), items) << odd;
}

TEST(ResponsesInputItems, RequestBodyWithNewInput) {
    auto items = normalizedResponseInputItems(&static_cast<const JSONValue&>(parse(R"("x/y")")));
    auto body = responseRequestBody(R"({"model":"m","input":"old","stream":true})", items);
    // The body is compact JSON with no spaces, and slashes are not escaped.
    EXPECT_NE(body.find("x/y"), std::string::npos);  // slashes bare
    EXPECT_EQ(body.find(' '), std::string::npos);
    auto parsed = parse(body);
    EXPECT_EQ(*parsed.getString("model"), "m");
    EXPECT_EQ(parsed.getBool("stream"), true);
    // input is replaced by the items while model and stream stay; a body without input gains one.
    EXPECT_EQ(*parsed.getArray("input"), JSONArray(items));
    EXPECT_EQ(*parse(responseRequestBody(R"({"model":"m"})", items)).getArray("input"), JSONArray(items));

    // The body is parsed like a request body, with the same errors for empty, non-object and
    // malformed text.
    EXPECT_THROW(responseRequestBody("", items), RelaydenError);
    EXPECT_THROW(responseRequestBody("[1]", items), RelaydenError);
    EXPECT_THROW(responseRequestBody("{", items), RequestBodyNotJSON);
    // responseInputItems also needs an object body; its input string gives one item.
    EXPECT_THROW(responseInputItems("[]"), RelaydenError);
    EXPECT_EQ(responseInputItems(R"({"input":"q"})").size(), 1u);
}

}  // namespace
