#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "support/LooseJSON.h"

using namespace relayden;

namespace {

// Each row: one JSON value ("" for no value) and what every reader makes of it.
struct Row {
    const char* json;
    std::optional<std::string> scalarText;
    std::optional<std::string> trimmedScalarText;
    std::optional<std::string> trimmedString;
    std::optional<bool> boolOrZeroOne;
    std::optional<std::int64_t> clampedInteger;
    std::optional<std::int64_t> truncatedInteger;
};

const std::nullopt_t none = std::nullopt;

const std::vector<Row> rows = {
    {"", none, none, none, none, none, none},
    {"null", none, none, none, none, none, none},
    {"{}", none, none, none, none, none, none},
    {"[1]", none, none, none, none, none, none},
    {R"(" 42 ")", " 42 ", "42", "42", none, 42, 42},
    {R"("+7")", "+7", "+7", "+7", none, 7, 7},
    {R"("4.5")", "4.5", "4.5", "4.5", none, none, none},
    {R"("4x")", "4x", "4x", "4x", none, none, none},
    {R"("")", "", none, none, none, none, none},
    {R"(" \n\t")", " \n\t", none, none, none, none, none},
    {R"("9223372036854775808")", "9223372036854775808", "9223372036854775808", "9223372036854775808", none, none,
     none},
    {"true", "1", "1", none, true, 1, none},
    {"false", "0", "0", none, false, 0, none},
    {"0", "0", "0", none, false, 0, 0},
    {"1", "1", "1", none, true, 1, 1},
    {"2", "2", "2", none, none, 2, 2},
    {"4.9", "4.9", "4.9", none, none, 4, 4},
    {"-3.5", "-3.5", "-3.5", none, none, -3, -3},
    {"1e300", none, none, none, none, INT64_MAX, none},
    {"-1e300", none, none, none, none, INT64_MIN, none},
    {"-9223372036854775808", none, none, none, none, INT64_MIN, INT64_MIN},
    {"120000", "120000", "120000", none, none, 120000, 120000},
};

TEST(LooseJSON, EveryReaderOverOneTable) {
    for (const auto& row : rows) {
        std::string json = row.json;
        JSONValue holder = json.empty() ? JSONValue() : JSONReader::parse("[" + json + "]");
        const JSONValue* value = json.empty() ? nullptr : holder.arrayValue()->data();
        // Numbers far out of range are written in exponent form; only the integer readers are of interest there.
        bool huge = json.find("e300") != std::string::npos || json == "-9223372036854775808";
        if (!huge) {
            EXPECT_EQ(LooseJSON::scalarText(value), row.scalarText) << json;
            EXPECT_EQ(LooseJSON::trimmedScalarText(value), row.trimmedScalarText) << json;
        }
        EXPECT_EQ(LooseJSON::trimmedString(value), row.trimmedString) << json;
        EXPECT_EQ(LooseJSON::boolOrZeroOne(value), row.boolOrZeroOne) << json;
        EXPECT_EQ(LooseJSON::clampedInteger(value), row.clampedInteger) << json;
        EXPECT_EQ(LooseJSON::truncatedInteger(value), row.truncatedInteger) << json;
    }
}

TEST(LooseJSON, AllObjects) {
    auto array = [](const char* json) { return *JSONReader::parse(json).arrayValue(); };
    EXPECT_TRUE(LooseJSON::allObjects(array("[]")));
    EXPECT_TRUE(LooseJSON::allObjects(array(R"([{}, {"a": 1}])")));
    EXPECT_FALSE(LooseJSON::allObjects(array(R"([{}, "x"])")));
    EXPECT_FALSE(LooseJSON::allObjects(array("[null]")));
}

}  // namespace
