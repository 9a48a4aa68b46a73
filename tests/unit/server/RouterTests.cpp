/*
 * Tests request routing for the local API server. RouteTable.Order checks matchRoute's mapping of
 * method and path to a route, an id and whether the body is prepared. The Router fixture sends raw
 * HTTP text through LocalAPIServer::route and checks the answers: preflight, models, health and
 * service objects, the body size bound, stored responses, and the events reported to the observer.
 * NoAgent makes any agent stream fail with an upstream error, so no test here depends on a live
 * agent. whole expects a complete HTTPResponse, not a stream, for every request it sends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "http/CORS.h"
#include "http/HTTPParser.h"
#include "model/RelaydenError.h"
#include "openai/ModelList.h"
#include "server/LocalAPIServer.h"
#include "server/RouteTable.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

namespace relayden {
namespace {

// Returns a queue that has already failed, so any route that would run the agent ends in an
// upstream error.
struct NoAgent : CursorSDKHarness {
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        auto queue = std::make_shared<CursorSDKEventQueue>();
        queue->fail(std::make_exception_ptr(RelaydenError::upstream("no agent here")));
        return queue;
    }
};

TEST(RouteTable, Order) {
    struct Case {
        const char* method;
        const char* path;
        Route route;
        std::optional<std::string> id;
    };
    // The fixed words compact and input_tokens are routes only under POST; under GET or HEAD they
    // are read as response ids. OPTIONS routes to preflight on any path, HEAD routes like GET, and
    // a method a path does not take gives notFound.
    const Case cases[] = {
        {"OPTIONS", "/anything/at/all", Route::preflight, std::nullopt},
        {"GET", "/", Route::service, std::nullopt},
        {"HEAD", "/v1", Route::service, std::nullopt},
        {"GET", "/health", Route::health, std::nullopt},
        {"GET", "/v1/models", Route::models, std::nullopt},
        {"PUT", "/v1/models", Route::notFound, std::nullopt},
        {"GET", "/v1/models/composer-2.5", Route::model, "composer-2.5"},
        {"POST", "/v1/responses/input_tokens", Route::inputTokens, std::nullopt},
        {"POST", "/v1/responses/compact", Route::compact, std::nullopt},
        {"GET", "/v1/responses/compact", Route::retrieveResponse, "compact"},
        {"GET", "/v1/responses/input_tokens", Route::retrieveResponse, "input_tokens"},
        {"POST", "/v1/completions", Route::completions, std::nullopt},
        {"POST", "/v1/chat/completions", Route::chatCompletions, std::nullopt},
        {"GET", "/v1/chat/completions", Route::notFound, std::nullopt},
        {"POST", "/v1/responses", Route::createResponse, std::nullopt},
        {"GET", "/v1/responses/r1/input_items", Route::listInputItems, "r1"},
        {"GET", "/v1/responses/input_items", Route::retrieveResponse, "input_items"},
        {"POST", "/v1/responses/r1/cancel", Route::cancelResponse, "r1"},
        {"GET", "/v1/responses/r1/cancel", Route::notFound, std::nullopt},
        {"DELETE", "/v1/responses/r1", Route::deleteResponse, "r1"},
        {"HEAD", "/v1/responses/r1", Route::retrieveResponse, "r1"},
        {"DELETE", "/v1/responses/r1/x", Route::notFound, std::nullopt},
        {"POST", "/v1/responses/r1", Route::notFound, std::nullopt},
    };
    for (const auto& c : cases) {
        auto match = matchRoute(c.method, c.path);
        EXPECT_EQ(routeName(match.route), std::string(routeName(c.route))) << c.method << " " << c.path;
        EXPECT_EQ(match.id, c.id) << c.method << " " << c.path;
        // The rows that read the body as JSON and work on it, where a request can grow the heap.
        const Route preparing[] = {Route::inputTokens, Route::compact, Route::completions, Route::chatCompletions,
                                   Route::createResponse};
        // preparesBody must be true for exactly the five routes listed above and false for every
        // other row.
        EXPECT_EQ(match.preparesBody, std::find(std::begin(preparing), std::end(preparing), c.route) != std::end(preparing))
            << c.method << " " << c.path;
    }
}

class Router : public ::testing::Test {
protected:
    // The settings lambda returns the fixture's current settings, so a test may change them before
    // calling whole, as the health test does with port 9999. The 4 reappears as maxStored in
    // health. The observer appends each event under the mutex.
    Router()
        : server([this] { return settings; }, std::make_shared<NoAgent>(), 4,
                 [this](const LocalAPIRequestEvent& e) {
                     std::lock_guard guard(lock);
                     events.push_back(e);
                 }) {}

    // Both the parse and the whole-response variant are checked, so a malformed raw request or a
    // streamed answer fails the test here.
    HTTPResponse whole(const std::string& raw) {
        auto request = HTTPParser::parse(raw);
        EXPECT_TRUE(request) << raw;
        auto routed = server.route(*request);
        EXPECT_TRUE(std::holds_alternative<HTTPResponse>(routed));
        return std::get<HTTPResponse>(routed);
    }

    RelaydenSettings settings;
    std::mutex lock;
    std::vector<LocalAPIRequestEvent> events;
    // Declared last, so under declaration-order initialization it is built after the settings,
    // lock and events its lambdas reach through this.
    LocalAPIServer server;
};

TEST_F(Router, PreflightOnAnyPath) {
    // Preflight answers 204 with the CORS headers and an empty body, whatever the origin or path.
    auto r = whole("OPTIONS /nowhere HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.headers, corsHeaders());
    EXPECT_EQ(r.body, "");
}

TEST_F(Router, ModelsAndHead) {
    auto get = whole("GET /v1/models HTTP/1.1\r\n\r\n");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(JSONReader::parse(get.body), OpenAICompatibility::modelList());
    EXPECT_EQ(get.headers.at("Access-Control-Allow-Origin"), "*");
    // A lowercase method and "/models/" are normalized to the models route. HEAD drops the body
    // but keeps GET's Content-Length, and this holds for a 404 too.
    auto head = whole("head /models/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers.at("Content-Length"), std::to_string(get.body.size()));
    auto missing = whole("HEAD /nope HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    EXPECT_EQ(missing.headers.at("Content-Length"), std::to_string(whole("GET /nope HTTP/1.1\r\n\r\n").body.size()));
}

TEST_F(Router, OneModel) {
    // The id is percent-decoded before lookup. An unknown model gives 404 not_found, and a
    // trailing slash with no id lists the models.
    auto found = whole("GET /v1/models/composer%2D2.5 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(*JSONReader::parse(found.body).getString("id"), "composer-2.5");
    auto missing = whole("GET /v1/models/gpt-9 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(*JSONReader::parse(missing.body).get("error")->getString("code"), "not_found");
    auto list = whole("GET /v1/models/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(JSONReader::parse(list.body), OpenAICompatibility::modelList());
}

TEST_F(Router, ServiceAndHealthReadSettingsAndStore) {
    settings.relaydenKey = "key";
    settings.port = 9999;
    // This opens one session, which health reports as sessions 1; maxStored is the fixture's 4.
    server.responseSessions()->sessionKey("resp_1", std::nullopt, std::nullopt);
    auto health = JSONReader::parse(whole("GET /health/ HTTP/1.1\r\n\r\n").body);
    EXPECT_EQ(*health.getString("status"), "ready");
    EXPECT_EQ(*health.getString("baseUrl"), "http://127.0.0.1:9999/v1");
    EXPECT_EQ(*health.get("responses")->getDouble("sessions"), 1);
    EXPECT_EQ(*health.get("responses")->getDouble("maxStored"), 4);
    EXPECT_EQ(*JSONReader::parse(whole("GET /v1 HTTP/1.1\r\n\r\n").body).getString("object"), "api.service");
}

// A page of another origin is not told whether a key is saved or unlocked, nor how much the
// store holds; a loopback page is, as a client without an origin.
TEST_F(Router, ServiceAndHealthTellAForeignPageNothingOfTheKeyOrTheStore) {
    settings.relaydenKey = "key";
    const char* privateHealth[] = {"ready", "status", "apiKeyConfigured", "apiKeyUnlocked", "keychainKeyAvailable",
                                   "missing", "responses"};
    const char* privateService[] = {"ready", "status"};
    // Both a foreign site and the literal origin "null" count as foreign. A localhost origin is
    // answered in full. baseUrl shows port 8787 here, since these settings leave the port
    // unchanged.
    for (const auto& [origin, foreign] : {std::pair{"https://pages.example", true}, std::pair{"null", true},
                                          std::pair{"http://localhost:3000", false}}) {
        SCOPED_TRACE(origin);
        std::string head = std::string(" HTTP/1.1\r\nOrigin: ") + origin + "\r\n\r\n";
        auto health = JSONReader::parse(whole("GET /health" + head).body);
        auto service = JSONReader::parse(whole("GET /" + head).body);
        for (const char* key : privateHealth) EXPECT_EQ(health.get(key) == nullptr, foreign) << key;
        for (const char* key : privateService) EXPECT_EQ(service.get(key) == nullptr, foreign) << key;
        EXPECT_EQ(*health.getString("baseUrl"), "http://127.0.0.1:8787/v1");
        EXPECT_EQ(*service.getString("object"), "api.service");
    }
}

// A body of millions of small values, in a member no route reads, is refused once what it
// builds passes its bound, long before the tens of times its size it would take.
TEST_F(Router, ABodyThatBuildsTooMuchIs413) {
    std::string zeros = "[0";
    // Builds "[0,0,...]" with 600000 zeros: a body of about 1.2 million bytes that must yield 413
    // on each route that prepares its body.
    for (int i = 1; i < 600'000; ++i) zeros += ",0";
    const std::string body = R"({"model":"composer-2.5","messages":[{"role":"user","content":"hi"}],"padding":)" + zeros + "]}";
    for (const char* path : {"/v1/chat/completions", "/v1/responses/input_tokens", "/v1/responses"}) {
        auto answer = whole(std::string("POST ") + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
        EXPECT_EQ(answer.status, 413) << path;
        EXPECT_EQ(*JSONReader::parse(answer.body).get("error")->getString("message"),
                  "The JSON text holds more than may be read at once.");
    }
}

// The stored body is returned byte for byte. input_items pages with limit and order, so desc with
// limit 2 starts at in2 and leaves more. Cancel on a stored response is 400, cancel on an unknown
// one is 404, and GET compact is looked up as an id and found missing.
TEST_F(Router, StoredResponses) {
    auto store = server.responseSessions();
    store->sessionKey("resp_a", std::nullopt, std::nullopt);
    std::string body = "{\n  \"id\" : \"resp_a\"\n}";
    JSONArray items;
    for (int i = 0; i < 3; ++i) items.push_back(JSONObject{{"id", "in" + std::to_string(i)}});
    store->storeResponse(body, *JSONWriter::write(JSONObject{{"object", "list"}, {"data", items}}, JSONStyle::prettySorted()),
                         "resp_a");
    EXPECT_EQ(whole("GET /v1/responses/resp_a HTTP/1.1\r\n\r\n").body, body);
    EXPECT_EQ(whole("HEAD /responses/resp_a HTTP/1.1\r\n\r\n").headers.at("Content-Length"), std::to_string(body.size()));
    auto page = JSONReader::parse(whole("GET /v1/responses/resp_a/input_items?limit=2&order=desc HTTP/1.1\r\n\r\n").body);
    EXPECT_EQ(*page.getString("first_id"), "in2");
    EXPECT_TRUE(*page.getBool("has_more"));
    auto cancel = whole("POST /v1/responses/resp_a/cancel HTTP/1.1\r\n\r\n");
    EXPECT_EQ(cancel.status, 400);
    EXPECT_EQ(*JSONReader::parse(cancel.body).get("error")->getString("message"),
              "Only background responses can be cancelled. Relayden runs local responses synchronously.");
    EXPECT_EQ(whole("POST /v1/responses/unknown/cancel HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_EQ(whole("GET /v1/responses/compact HTTP/1.1\r\n\r\n").status, 404);
    // Once deleted, both the response and its input items answer 404.
    auto deleted = whole("DELETE /v1/responses/resp_a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(JSONReader::parse(deleted.body), JSONReader::parse(R"({"id":"resp_a","object":"response","deleted":true})"));
    EXPECT_EQ(whole("DELETE /v1/responses/resp_a HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_EQ(whole("GET /v1/responses/resp_a/input_items HTTP/1.1\r\n\r\n").status, 404);
}

TEST_F(Router, EveryWholeAnswerIsReportedWithNormalisedMethodAndPath) {
    // Lowercase methods and paths lacking /v1 or carrying trailing slashes are reported
    // normalized. The GET gets 404 since the route takes only POST, yet it is still reported.
    whole("get /chat/completions/ HTTP/1.1\r\n\r\n");
    whole("post /chat/completions HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    whole("GET /v1/models HTTP/1.1\r\n\r\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].method, "GET");
    EXPECT_EQ(events[0].path, "/v1/chat/completions");
    EXPECT_EQ(events[0].status, 404);
    EXPECT_EQ(events[1].method, "POST");
    EXPECT_EQ(events[1].path, "/v1/chat/completions");
    EXPECT_EQ(events[2].status, 200);
    for (const auto& e : events) {
        EXPECT_FALSE(e.streaming);
        EXPECT_FALSE(e.usage);
        EXPECT_GE(e.durationMilliseconds, 0);
    }
}

TEST(RouterWithoutObserver, AnswersAll) {
    // A null observer is allowed and requests are still answered; 512 is the store bound.
    LocalAPIServer server([] { return RelaydenSettings{}; }, std::make_shared<NoAgent>(), 512, nullptr);
    auto routed = server.route(*HTTPParser::parse("GET /health HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(std::get<HTTPResponse>(routed).status, 200);
}

}  // namespace
}  // namespace relayden
