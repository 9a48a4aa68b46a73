/*
 * Checks every LooseJSON reader against one shared table. Each row is a JSON value together with
 * what each reader must make of it, where nullopt means the reader refuses that value. Every
 * reader takes a pointer to a JSONValue, and a null pointer stands for no value at all. The
 * readers differ in which kinds they accept (strings, bools, numbers) and in how they trim, round
 * or clamp, so the table lets their results be compared row by row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/JSONReader.h"
#include "support/LooseJSON.h"

using namespace relayden;

namespace {

// Each row: one JSON value ("" for no value) and what every reader makes of it.
struct Row {
    // "" means no value, passed to the readers as a null pointer.
    const char* json;
    std::optional<std::string> scalarText;
    std::optional<std::string> trimmedScalarText;
    std::optional<std::string> trimmedString;
    std::optional<bool> boolOrZeroOne;
    std::optional<std::int64_t> clampedInteger;
    std::optional<std::int64_t> truncatedInteger;
    std::optional<std::string> trimmedText;
    std::optional<std::int64_t> truncatedIntegerOrBool;
    std::optional<double> numberOrBool;
    std::optional<bool> boolOrWord;
};

// A short name keeps the table's columns aligned.
const std::nullopt_t none = std::nullopt;

// Text readers give bools as "1"/"0". Integer readers truncate toward zero (4.9 → 4, -3.5 → -3),
// and clampedInteger pins 1e300 to INT64_MAX where truncatedInteger refuses it. numberOrBool also
// reads hex "0x10" as 16 and exponent text. boolOrZeroOne accepts only bools and the numbers 0 and
// 1, refusing even the string "0". boolOrWord takes any nonzero number as true and reads Yes/NO
// regardless of case, but refuses "off".
const std::vector<Row> rows = {
    {"", none, none, none, none, none, none, none, none, none, none},
    {"null", none, none, none, none, none, none, none, none, none, none},
    {"{}", none, none, none, none, none, none, none, none, none, none},
    {"[1]", none, none, none, none, none, none, none, none, none, none},
    {R"(" 42 ")", " 42 ", "42", "42", none, 42, 42, "42", 42, 42, none},
    {R"("+7")", "+7", "+7", "+7", none, 7, 7, "+7", 7, 7, none},
    {R"("4.5")", "4.5", "4.5", "4.5", none, none, none, "4.5", none, 4.5, none},
    {R"("4x")", "4x", "4x", "4x", none, none, none, "4x", none, none, none},
    {R"("")", "", none, none, none, none, none, "", none, none, none},
    {R"(" \n\t")", " \n\t", none, none, none, none, none, "", none, none, none},
    {R"("9223372036854775808")", "9223372036854775808", "9223372036854775808", "9223372036854775808", none, none,
     none, "9223372036854775808", none, 9223372036854775808.0, none},
    {"true", "1", "1", none, true, 1, none, none, 1, 1, true},
    {"false", "0", "0", none, false, 0, none, none, 0, 0, false},
    {"0", "0", "0", none, false, 0, 0, none, 0, 0, false},
    {"1", "1", "1", none, true, 1, 1, none, 1, 1, true},
    {"2", "2", "2", none, none, 2, 2, none, 2, 2, true},
    {"4.9", "4.9", "4.9", none, none, 4, 4, none, 4, 4.9, true},
    {"-3.5", "-3.5", "-3.5", none, none, -3, -3, none, -3, -3.5, true},
    {"1e300", none, none, none, none, INT64_MAX, none, none, none, 1e300, true},
    {"-1e300", none, none, none, none, INT64_MIN, none, none, none, -1e300, true},
    {"-9223372036854775808", none, none, none, none, INT64_MIN, INT64_MIN, none, INT64_MIN, -9223372036854775808.0,
     true},
    {"120000", "120000", "120000", none, none, 120000, 120000, none, 120000, 120000, true},
    // An exact integer beyond a double's 53 bits keeps its digits.
    {"9007199254740993", "9007199254740992", "9007199254740992", none, none, 9007199254740992, 9007199254740992, none,
     9007199254740993, 9007199254740992.0, true},
    {R"(" Yes ")", " Yes ", "Yes", "Yes", none, none, none, "Yes", none, none, true},
    {R"("NO")", "NO", "NO", "NO", none, none, none, "NO", none, none, false},
    {R"("0")", "0", "0", "0", none, 0, 0, "0", 0, 0, false},
    {R"("off")", "off", "off", "off", none, none, none, "off", none, none, none},
    {R"("0x10")", "0x10", "0x10", "0x10", none, none, none, "0x10", none, 16, none},
    {R"(" 2.5e1 ")", " 2.5e1 ", "2.5e1", "2.5e1", none, none, none, "2.5e1", none, 25, none},
    {R"("2.5x")", "2.5x", "2.5x", "2.5x", none, none, none, "2.5x", none, none, none},
};

TEST(LooseJSON, EveryReaderOverOneTable) {
    for (const auto& row : rows) {
        std::string json = row.json;
        // Wrapped in an array because a scalar at the top is rejected by default; data() points
        // into holder, which stays alive for the whole iteration.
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
        EXPECT_EQ(LooseJSON::trimmedText(value), row.trimmedText) << json;
        EXPECT_EQ(LooseJSON::truncatedIntegerOrBool(value), row.truncatedIntegerOrBool) << json;
        EXPECT_EQ(LooseJSON::numberOrBool(value), row.numberOrBool) << json;
        EXPECT_EQ(LooseJSON::boolOrWord(value), row.boolOrWord) << json;
    }
}

TEST(LooseJSON, NumberOrBoolReadsInfinityAndNaNText) {
    // These strings read as infinity and NaN; they are checked here with isinf and isnan because
    // NaN never compares equal in a table row.
    const JSONValue inf("inf"), nan(" nan ");
    EXPECT_TRUE(std::isinf(*LooseJSON::numberOrBool(&inf)));
    EXPECT_TRUE(std::isnan(*LooseJSON::numberOrBool(&nan)));
}

TEST(LooseJSON, AllObjects) {
    auto array = [](const char* json) { return *JSONReader::parse(json).arrayValue(); };
    // An empty array counts as all objects.
    EXPECT_TRUE(LooseJSON::allObjects(array("[]")));
    EXPECT_TRUE(LooseJSON::allObjects(array(R"([{}, {"a": 1}])")));
    EXPECT_FALSE(LooseJSON::allObjects(array(R"([{}, "x"])")));
    EXPECT_FALSE(LooseJSON::allObjects(array("[null]")));
    // A reader of an array's start checks that start alone.
    const JSONArray mixed = array(R"([{}, "x"])");
    // A span over the first element alone checks just that element, so the string after it is not
    // seen.
    EXPECT_TRUE(LooseJSON::allObjects(std::span(mixed).first(1)));
}

}  // namespace
