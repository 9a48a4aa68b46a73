/*
 * Checks that JSONValue keeps an integer exactly, whether it is read from text or built in code,
 * across the signed 64-bit range. Writing, doubleValue and equality must still behave as they did
 * for doubles. Text outside that range, or with a fraction or exponent, falls back to a double.
 * Each test parses or builds values and compares their compact written form or their accessors.
 */
#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "support/JSONWriter.h"

using namespace relayden;

namespace {

std::string compact(const JSONValue& v) { return *JSONWriter::write(v, JSONStyle::compact()); }

TEST(JSONExactInteger, ReadWriteRoundTrip) {
    // Each input, read and written compactly, gives the expected text.
    struct Case {
        const char* input;
        const char* expected;
    };
    // -0 has no integer sign, so it writes as 0. 9223372036854775808 is one past INT64_MAX, so it
    // becomes the double 2^63, which still prints every digit. 18446744073709551617 rounds to
    // 2^64, and 99999999999999999999 rounds to 1e20, which prints in exponent form.
    const Case cases[] = {
        {"[200000]", "[200000]"},
        {"[9007199254740993]", "[9007199254740993]"},
        {"[1234567890123456789]", "[1234567890123456789]"},
        {"[9223372036854775807]", "[9223372036854775807]"},
        {"[-9223372036854775808]", "[-9223372036854775808]"},
        {"[-9007199254740993]", "[-9007199254740993]"},
        {"[0,-0,7]", "[0,0,7]"},
        // Past the 64-bit range, and anything with a fraction or exponent, stays a double as before.
        {"[9223372036854775808]", "[9223372036854775808]"},
        {"[18446744073709551617]", "[18446744073709551616]"},
        {"[99999999999999999999]", "[1e+20]"},
        {"[9007199254740993.0]", "[9007199254740992]"},
        {"[1e2,1.5,2.50,1E3]", "[100,1.5,2.5,1000]"},
        {"[1e300]", "[1e+300]"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(JSONReader::parse(c.input)), c.expected) << c.input;
}

TEST(JSONExactInteger, KindAndAccessors) {
    JSONValue big = JSONReader::parse("[9007199254740993]").arrayValue()->front();
    EXPECT_TRUE(big.isNumber());
    // integerValue keeps 2^53+1 exactly, while doubleValue rounds it down to 2^53.
    EXPECT_EQ(big.integerValue(), 9007199254740993LL);
    EXPECT_EQ(big.doubleValue(), 9007199254740992.0);
    JSONValue fraction = JSONReader::parse("[2.0]").arrayValue()->front();
    // Only an integer written with no fraction, or built from an integer type, reports an
    // integerValue; 2.0 and 200000.0 give nullopt.
    EXPECT_EQ(fraction.integerValue(), std::nullopt);
    EXPECT_EQ(JSONValue(200000).integerValue(), 200000);
    EXPECT_EQ(JSONValue(200000.0).integerValue(), std::nullopt);
}

TEST(JSONExactInteger, EqualityIsExact) {
    EXPECT_EQ(JSONValue(3), JSONValue(3.0));
    EXPECT_EQ(JSONValue(200000LL), JSONReader::parse("[200000]").arrayValue()->front());
    // Two ids a double cannot tell apart are different values.
    EXPECT_NE(JSONValue(9007199254740993LL), JSONValue(9007199254740992LL));
    // Comparing an integer with a double is exact: 2^53+1 differs from the double 2^53, while 2^53
    // equals it.
    EXPECT_NE(JSONValue(9007199254740993LL), JSONValue(9007199254740992.0));
    EXPECT_EQ(JSONValue(9007199254740992LL), JSONValue(9007199254740992.0));
    EXPECT_NE(JSONValue(1), JSONValue(1.5));
    EXPECT_NE(JSONValue(1), JSONValue(true));
}

TEST(JSONExactInteger, BuiltIntegersWriteAsBefore) {
    // Values built in code write the bytes they always did.
    JSONArray values{0, -3, 120000, 65536LL, 4294967295U, 18446744073709551615ULL, 0.5, 1e21};
    // 18446744073709551615ULL comes out as ...616, the double nearest 2^64, and 1e21 comes out in
    // exponent form.
    EXPECT_EQ(compact(values), "[0,-3,120000,65536,4294967295,18446744073709551616,0.5,1e+21]");
}

}  // namespace
