/*
 * Tests the pure helpers behind routing: path normalization, model id decoding, the health and
 * service objects for each key state and audience, the choice of session-affinity header, response
 * ids taken from paths, query parsing, paging of stored input items, and the rule for cross-origin
 * requests. Most tests run a table of cases through one helper.
 */
#include <gtest/gtest.h>

#include "http/HTTPParser.h"
#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "server/CrossOriginAccess.h"
#include "server/ResponsePaths.h"
#include "server/ServerPaths.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

namespace relayden {
namespace {

TEST(ServerPaths, NormalizedAPIPath) {
    // Known API paths without /v1 gain it. Trailing slashes and surrounding spaces are trimmed. A
    // path that only starts like a known one, such as /completions/x or /modelsx, is kept as it
    // is.
    const std::pair<const char*, const char*> cases[] = {
        {"/chat/completions", "/v1/chat/completions"}, {"/chat/completions///", "/v1/chat/completions"},
        {"/models/x.y", "/v1/models/x.y"},             {"/responses/r1/input_items", "/v1/responses/r1/input_items"},
        {"/responses", "/v1/responses"},               {"/completions", "/v1/completions"},
        {"/completions/x", "/completions/x"},          {"/v1/", "/v1"},
        {"/", "/"},                                    {"/health", "/health"},
        {" /health/ ", "/health"},                     {"/v1/models", "/v1/models"},
        {"/models", "/v1/models"},                     {"/modelsx", "/modelsx"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(LocalAPI::normalizedAPIPath(in), out) << in;
}

TEST(ServerPaths, ModelID) {
    // Percent escapes are decoded, a slash stays part of the id, an invalid escape leaves the text
    // undecoded, and a blank or absent id gives nullopt.
    EXPECT_EQ(LocalAPI::modelID("/v1/models/composer%2D2.5"), "composer-2.5");
    EXPECT_EQ(LocalAPI::modelID("/v1/models/a/b"), "a/b");
    EXPECT_EQ(LocalAPI::modelID("/v1/models/bad%zz"), "bad%zz");
    EXPECT_EQ(LocalAPI::modelID("/v1/models/ "), std::nullopt);
    EXPECT_EQ(LocalAPI::modelID("/v1/models"), std::nullopt);
}

TEST(ServerPaths, HealthAndServiceObjects) {
    // The values map in order onto the responses object checked below: sessions 3, stored 2,
    // inputItems 2, toolCallMemory 1, maxStored 512.
    LocalResponseSessionStore::Stats stats{3, 2, 2, 1, 512};
    RelaydenSettings inline_;
    inline_.relaydenKey = "k";
    RelaydenSettings keychain;
    keychain.keychainRelaydenKeyAvailable = true;
    RelaydenSettings none;
    struct Case {
        RelaydenSettings settings;
        const char* status;
        bool ready, configured;
        JSONArray missing;
        bool agentAvailable = true;
        // Defaults to ready, read at aggregate initialization since ready is declared earlier.
        // Only rows that pass unlocked explicitly break the tie.
        bool unlocked = ready;
    };
    // Rows: an inline key is ready; a key only in the keychain needs unlocking; no key needs one
    // and lists relaydenKey as missing. With no agent, an unlocked key reports bridge_unavailable,
    // while a locked one still reports needs_unlock.
    const Case cases[] = {{inline_, "ready", true, true, {}},
                          {keychain, "needs_unlock", false, true, {}},
                          {none, "needs_api_key", false, false, {"relaydenKey"}},
                          // A hung bridge that could not be replaced: the key is fine, the server is not ready.
                          {inline_, "bridge_unavailable", false, true, {}, false, true},
                          {keychain, "needs_unlock", false, true, {}, false, false}};
    for (const auto& c : cases) {
        auto health = LocalAPI::healthObject(c.settings, stats, c.agentAvailable);
        EXPECT_EQ(health.objectValue()->size(), 15u);
        EXPECT_EQ(*health.getString("status"), c.status);
        EXPECT_EQ(*health.getBool("ready"), c.ready);
        EXPECT_EQ(*health.getBool("apiKeyUnlocked"), c.unlocked);
        EXPECT_EQ(*health.getBool("apiKeyConfigured"), c.configured);
        EXPECT_EQ(*health.getArray("missing"), c.missing);
        EXPECT_EQ(*health.getString("baseUrl"), "http://127.0.0.1:8787/v1");
        EXPECT_EQ(*health.get("responses"), JSONReader::parse(
            R"({"sessions":3,"stored":2,"inputItems":2,"toolCallMemory":1,"maxStored":512})"));
        EXPECT_EQ(*health.get("routing")->getString("clientVersion"), "sdk-1.0.13");
        EXPECT_EQ(health.getArray("models")->size(), ComposerModels::all().size());
        // The service object is checked only when the agent is available.
        if (!c.agentAvailable) continue;
        auto service = LocalAPI::serviceObject(c.settings, stats);
        EXPECT_EQ(service.objectValue()->size(), 8u);
        EXPECT_EQ(*service.getString("object"), "api.service");
        EXPECT_EQ(*service.getString("status"), c.status);
        EXPECT_EQ(service.getObject("endpoints")->size(), 9u);
        EXPECT_EQ(*service.get("endpoints")->getString("cancel_response"), "POST /v1/responses/{response_id}/cancel");
        EXPECT_EQ(*service.get("features")->getBool("response_cancellation"), false);
        // A page of another origin gets the rest alone, the same whatever the key's state.
        auto foreign = LocalAPI::healthObject(c.settings, stats, true, LocalAPI::Audience::foreignPage);
        // The foreign view equals the one built from empty settings and empty stats, so none of
        // its eight members depends on the key or the store. Each also equals the same member of
        // the full object.
        EXPECT_EQ(foreign, LocalAPI::healthObject(none, {}, true, LocalAPI::Audience::foreignPage));
        EXPECT_EQ(foreign.objectValue()->size(), 8u);
        for (const auto& member : *foreign.objectValue()) EXPECT_EQ(member.value, *health.get(member.key)) << member.key;
        auto foreignService = LocalAPI::serviceObject(c.settings, stats, LocalAPI::Audience::foreignPage);
        EXPECT_EQ(foreignService.objectValue()->size(), 6u);
        EXPECT_FALSE(foreignService.get("status") || foreignService.get("ready"));
    }
}

TEST(ServerPaths, SessionAffinity) {
    auto r = HTTPParser::parse("GET / HTTP/1.1\r\nX-Session-Affinity:   \r\nX-Workspace-Path: /w\r\n"
                               "X-Working-Directory: /later\r\n\r\n");
    // The blank affinity header is skipped, and the workspace path is chosen over the working
    // directory that follows it.
    EXPECT_EQ(LocalAPI::sessionAffinity(*r), "/w");
    EXPECT_EQ(LocalAPI::sessionAffinity(*HTTPParser::parse("GET / HTTP/1.1\r\n\r\n")), std::nullopt);
}

TEST(ResponsePaths, IDs) {
    // An input_items path must hold exactly one id segment. responseID takes a bare fixed word as
    // an id but rejects a trailing slash.
    EXPECT_EQ(LocalAPI::responseInputItemsID("/v1/responses/r1/input_items"), "r1");
    EXPECT_EQ(LocalAPI::responseInputItemsID("/v1/responses/a/b/input_items"), std::nullopt);
    EXPECT_EQ(LocalAPI::responseInputItemsID("/v1/responses/input_items"), std::nullopt);
    EXPECT_EQ(LocalAPI::responseID("/v1/responses/input_items"), "input_items");
    EXPECT_EQ(LocalAPI::responseID("/v1/responses/r1"), "r1");
    EXPECT_EQ(LocalAPI::responseID("/v1/responses/r1/"), std::nullopt);
    EXPECT_EQ(LocalAPI::responseCancelID("/v1/responses/r1/cancel"), "r1");
}

TEST(ResponsePaths, QueryParameters) {
    EXPECT_TRUE(LocalAPI::queryParameters(std::nullopt).empty());
    // The later duplicate wins, keys are percent-decoded while + is kept, and a bare key gets an
    // empty value. One bad escape empties the whole map.
    auto p = LocalAPI::queryParameters(std::string("limit=1&limit=2&a%20b=c+d&flag"));
    EXPECT_EQ(p, (std::map<std::string, std::string>{{"limit", "2"}, {"a b", "c+d"}, {"flag", ""}}));
    EXPECT_TRUE(LocalAPI::queryParameters(std::string("a=%zz")).empty());
}

// Writes a stored list whose items are item1 to itemN.
std::string storedItems(int n) {
    JSONArray data;
    for (int i = 1; i <= n; ++i) data.push_back(JSONObject{{"id", "item" + std::to_string(i)}, {"type", "message"}});
    return *JSONWriter::write(JSONObject{{"object", "list"}, {"data", data}}, JSONStyle::prettySorted());
}

std::vector<std::string> ids(const JSONValue& page) {
    std::vector<std::string> out;
    for (const auto& item : *page.getArray("data")) out.push_back(*item.getString("id"));
    return out;
}

TEST(ResponsePaths, Paging) {
    struct Case {
        const char* query;
        std::vector<std::string> ids;
        bool hasMore;
    };
    // Limits below 1 become 1 and a non-number is ignored. order is matched case-insensitively. An
    // unknown after gives an empty page, while a blank after is ignored. When limit is repeated,
    // the last value wins.
    const Case cases[] = {
        {"", {"item1", "item2", "item3", "item4", "item5"}, false},
        {"limit=2", {"item1", "item2"}, true},
        {"limit=0", {"item1"}, true},
        {"limit=-3", {"item1"}, true},
        {"limit=1000", {"item1", "item2", "item3", "item4", "item5"}, false},
        {"limit=x", {"item1", "item2", "item3", "item4", "item5"}, false},
        {"order=DESC&limit=2", {"item5", "item4"}, true},
        {"after=item2", {"item3", "item4", "item5"}, false},
        {"after=nope", {}, false},
        {"after=%20", {"item1", "item2", "item3", "item4", "item5"}, false},
        {"before=item3", {"item1", "item2"}, false},
        {"limit=1&limit=3", {"item1", "item2", "item3"}, true},
    };
    auto stored = storedItems(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = JSONReader::parse(LocalAPI::paginatedInputItemsData(stored, std::string(c.query)));
        EXPECT_EQ(ids(page), c.ids);
        EXPECT_EQ(*page.getBool("has_more"), c.hasMore);
        EXPECT_EQ(*page.getString("object"), "list");
        if (c.ids.empty()) {
            EXPECT_TRUE(page.get("first_id")->isNull());
            EXPECT_TRUE(page.get("last_id")->isNull());
        } else {
            EXPECT_EQ(*page.getString("first_id"), c.ids.front());
            EXPECT_EQ(*page.getString("last_id"), c.ids.back());
        }
    }
    // The default page takes 100 of 150 items and reports more. A body without the list's object
    // member comes back unchanged, and text that is not JSON throws.
    auto big = JSONReader::parse(LocalAPI::paginatedInputItemsData(storedItems(150), std::nullopt));
    EXPECT_EQ(big.getArray("data")->size(), 100u);
    EXPECT_TRUE(*big.getBool("has_more"));
    EXPECT_EQ(LocalAPI::paginatedInputItemsData(R"({"data": [1]})", std::nullopt), R"({"data": [1]})");
    EXPECT_ANY_THROW(LocalAPI::paginatedInputItemsData("not json", std::nullopt));
}

TEST(CrossOriginAccess, KeyRule) {
    struct Case {
        const char* headers;
        bool passes;
    };
    // No origin or a loopback origin passes, but a loopback origin with an empty port or a path
    // fails, as do "null" and extension origins. A foreign origin passes with one Bearer value and
    // not the other, the scheme word matches in any case, and Basic never passes.
    const Case cases[] = {
        {"", true},
        {"Origin: http://localhost:3000\r\n", true},
        {"Origin: HTTPS://127.0.0.1\r\n", true},
        {"Origin: http://[::1]:8080\r\n", true},
        {"Origin: https://evil.example\r\n", false},
        {"Origin: http://localhost.evil.example\r\n", false},
        {"Origin: http://localhost:\r\n", false},
        {"Origin: http://localhost/path\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: chrome-extension://abc\r\n", false},
        {"Origin: https://evil.example\r\nAuthorization: Bearer sk-own\r\n", true},
        {"Origin: https://evil.example\r\nAuthorization: Bearer nimbus-quart\r\n", false},
        {"Origin: null\r\nAuthorization: bearer sk-own\r\n", true},
        {"Origin: null\r\nAuthorization: Basic abc\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        auto request = HTTPParser::parse(std::string("POST / HTTP/1.1\r\n") + c.headers + "\r\n");
        if (c.passes) EXPECT_NO_THROW(LocalAPI::requireOwnKeyForCrossOrigin(*request));
        else EXPECT_THROW(LocalAPI::requireOwnKeyForCrossOrigin(*request), RelaydenError);
    }
}

}  // namespace
}  // namespace relayden
