/*
 * Checks the response helpers and the CORS merge. It covers the status phrase table with its
 * "Status" fallback, JSON responses with sorted keys, pretty printing and unescaped slashes, and
 * data responses that add only a content type. withCORS is shown to replace headers only under
 * their exact names and to give the same result when applied twice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "http/CORS.h"
#include "http/HTTPTypes.h"
#include "support/JSONReader.h"

namespace relayden {
namespace {

TEST(HTTPStatusText, Table) {
    const std::pair<int, const char*> cases[] = {
        {100, "Continue"}, {200, "OK"},          {201, "Created"},          {203, "Status"},
        {413, "Content Too Large"}, {422, "Unprocessable Content"}, {503, "Service Unavailable"},
        {599, "Status"},   {0, "Status"},        {-200, "Status"},          {1200, "Status"},
    };
    // 203 and 599 lie in the valid range but are unlisted, so they fall back to "Status", as do 0,
    // negative and four-digit codes.
    for (auto [code, phrase] : cases) EXPECT_STREQ(HTTPStatusText::text(code), phrase) << code;
}

TEST(HTTPResponse, JSONIsPrettySortedWithBareSlashes) {
    auto r = HTTPResponse::json(JSONObject{{"b", "x/y"}, {"a", 1}}, 201);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.headers, (HTTPHeaders{{"Content-Type", "application/json; charset=utf-8"}}));
    EXPECT_LT(r.body.find("\"a\""), r.body.find("\"b\""));
    EXPECT_NE(r.body.find("x/y"), std::string::npos);
    EXPECT_NE(r.body.find('\n'), std::string::npos);
    // A NaN value cannot be written as JSON, so building the response throws.
    EXPECT_THROW(HTTPResponse::json(JSONObject{{"n", std::nan("")}}, 200), std::runtime_error);
}

TEST(HTTPResponse, DataAddsOnlyTheContentType) {
    auto r = HTTPResponse::data("", 200, "text/plain");
    EXPECT_EQ(r.headers, (HTTPHeaders{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(r.body, "");
}

TEST(CORS, MergeReplacesExactNamesOnly) {
    HTTPResponse r{200, {{"Access-Control-Allow-Origin", "https://x"}, {"access-control-allow-origin", "y"}}, "b"};
    auto merged = withCORS(withCORS(r));
    EXPECT_EQ(merged.headers.at("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(merged.headers.at("access-control-allow-origin"), "y");
    EXPECT_EQ(merged.headers.at("Access-Control-Allow-Methods"), "GET, HEAD, POST, DELETE, OPTIONS");
    EXPECT_EQ(merged.headers.at("Access-Control-Max-Age"), "86400");
    EXPECT_TRUE(merged.headers.at("Access-Control-Allow-Headers").ends_with("X-Workspace-Path, X-Working-Directory"));
    // Five headers: the four from corsHeaders() plus the lowercase original, which the exact-name
    // merge leaves alone.
    EXPECT_EQ(merged.headers.size(), 5u);
    EXPECT_EQ(corsHeaders().size(), 4u);
}

}  // namespace
}  // namespace relayden
