/*
 * Checks how errors become HTTP answers. errorResponse turns an exception, or a status and
 * message, into a JSON error body with JSON and open CORS headers. openAIErrorAnswers gives the
 * listener the same wording, plus a server-sent error event to end streams. A default
 * HTTPErrorAnswers answers in plain text instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/RelaydenError.h"
#include "server/ErrorAnswers.h"
#include "support/JSONReader.h"

namespace relayden {
namespace {

TEST(ErrorAnswers, WholeAnswers) {
    struct Case {
        std::exception_ptr error;
        int status;
        const char* code;
    };
    // Known RelaydenError kinds keep their own status and code, while any other exception becomes
    // 500 with code relayden_error.
    const Case cases[] = {
        {std::make_exception_ptr(RelaydenError::keychainLocked()), 401, "keychain_locked"},
        {std::make_exception_ptr(RelaydenError::notFound()), 404, "not_found"},
        {std::make_exception_ptr(RelaydenError::badRequest("Could not parse HTTP request.")), 400, "invalid_request"},
        {std::make_exception_ptr(std::runtime_error("boom")), 500, "relayden_error"},
    };
    for (const auto& c : cases) {
        auto r = errorResponse(c.error);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.at("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r.headers.at("Access-Control-Allow-Origin"), "*");
        auto body = JSONReader::parse(r.body);
        EXPECT_EQ(*body.get("error")->getString("code"), c.code);
        // The type field is relayden_error in every case, whatever the code.
        EXPECT_EQ(*body.get("error")->getString("type"), "relayden_error");
    }
    // The status-and-message form takes the status as given and puts the message in the body.
    auto bound = errorResponse(413, "too large");
    EXPECT_EQ(bound.status, 413);
    EXPECT_EQ(*JSONReader::parse(bound.body).get("error")->getString("message"), "too large");
}

TEST(ErrorAnswers, TheListenersOwnAnswersInTheSameWords) {
    auto answers = openAIErrorAnswers();
    // Status 0 asks for the status derived from the exception, which here is 400.
    auto own = answers.answer(0, std::make_exception_ptr(RelaydenError::badRequest("Could not parse HTTP request.")));
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(*JSONReader::parse(own.body).get("error")->getString("code"), "invalid_request");
    auto bound = answers.answer(503, "Too many open connections.");
    EXPECT_EQ(bound.status, 503);
    EXPECT_EQ(*JSONReader::parse(bound.body).get("error")->getString("message"), "Too many open connections.");
    // The stream end is one SSE event named error whose data is the same JSON error body.
    EXPECT_EQ(answers.streamEnd(std::make_exception_ptr(RelaydenError::upstream("agent failed"))),
              "event: error\ndata: {\"error\":{\"message\":\"agent failed\",\"type\":\"relayden_error\","
              "\"code\":\"upstream_error\"}}\n\n");
}

TEST(ErrorAnswers, WithoutWordingTheListenerAnswersInPlainText) {
    // Without JSON wording the body is the error's message text, and statuses follow the same
    // mapping.
    HTTPErrorAnswers plain;
    auto own = plain.answer(0, std::make_exception_ptr(RelaydenError::badRequest("Could not parse HTTP request.")));
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(own.body, "Could not parse HTTP request.");
    auto other = plain.answer(0, std::make_exception_ptr(std::runtime_error("read")));
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(plain.answer(413, "too large").body, "too large");
}

}  // namespace
}  // namespace relayden
