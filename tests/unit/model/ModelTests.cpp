/*
 * Tests model-layer types: the settings' JSON decoding and derived values, the status, code and
 * message of each RelaydenError, and model name resolution. It also covers OpenAI error and model
 * list objects, agent integration status, the tool call memory, the key rules for incoming
 * requests, and how CursorSDKHarness::complete gathers a scripted stream. Most tests are tables
 * run through one call, with the input streamed on failure.
 */
#include <gtest/gtest.h>

#include "agent/CursorSDKHarness.h"
#include "model/AgentRecords.h"
#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "model/RelaydenSettings.h"
#include "model/SDKToolCallMemory.h"
#include "openai/ModelList.h"
#include "model/PreparedChatRequest.h"
#include "openai/OpenAIError.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

using namespace relayden;

namespace {

TEST(RelaydenSettings, DecodeTable) {
    auto decode = [](const char* json) { return RelaydenSettings::fromJSON(JSONReader::parse(json)); };
    auto d = decode("{}");
    EXPECT_EQ(d, RelaydenSettings{});
    EXPECT_EQ(d.port, 8787);
    EXPECT_EQ(d.clientVersion, "sdk-1.0.13");

    // Unknown keys are ignored and null reads as false. keychainRelaydenKeyAvailable is not read
    // from JSON, so true in the input still gives false; the encoded object has 8 keys.
    auto p = decode(R"({"port": 9000, "keychainRelaydenKeyAvailable": true, "unknown": [1], "menuBarOnly": null})");
    EXPECT_EQ(p.port, 9000);
    EXPECT_FALSE(p.keychainRelaydenKeyAvailable);
    EXPECT_FALSE(p.menuBarOnly);
    EXPECT_EQ(p.toJSON().objectValue()->size(), 8u);

    // Each of these throws: a port out of range, fractional or given as a string, a launchAtLogin
    // that is not a boolean, a relaydenKey that is not a string, or a top-level array.
    for (auto bad : {R"({"port": 70000})", R"({"port": -1})", R"({"port": 1.5})", R"({"port": "80"})",
                     R"({"launchAtLogin": "yes"})", R"({"launchAtLogin": 1})", R"({"relaydenKey": 5})", "[]"})
        EXPECT_THROW(decode(bad), RelaydenSettingsDecodeError) << bad;

    RelaydenSettings s;
    s.keychainRelaydenKeyAvailable = true;
    s.relaydenKey = "k";
    // The keychain flag is not written, so a round trip drops it while the inline key survives.
    auto written = *JSONWriter::write(s.toJSON(), JSONStyle::prettySorted());
    EXPECT_EQ(written.find("keychain"), std::string::npos);
    auto back = RelaydenSettings::fromJSON(JSONReader::parse(written));
    EXPECT_FALSE(back.keychainRelaydenKeyAvailable);
    EXPECT_EQ(back.relaydenKey, "k");
}

TEST(RelaydenSettings, DerivedValues) {
    RelaydenSettings s;
    EXPECT_EQ(s.baseURL(), "http://127.0.0.1:8787/v1");
    // The base URL is built from the port as it is, even 0.
    s.port = 0;
    EXPECT_EQ(s.baseURL(), "http://127.0.0.1:0/v1");
    // Whitespace, including a no-break space, counts as no inline key; the keychain flag alone
    // then makes hasRelaydenKey true.
    s.relaydenKey = " \n\u00a0";
    EXPECT_FALSE(s.hasInlineRelaydenKey());
    EXPECT_FALSE(s.hasRelaydenKey());
    s.keychainRelaydenKeyAvailable = true;
    EXPECT_TRUE(s.hasRelaydenKey());
    // The legacy base URL, even padded with whitespace, counts as no exchange configuration.
    s.relaydenBaseURL = std::string("  ") + RelaydenSettings::legacyRelaydenBaseURL + "\n";
    EXPECT_FALSE(s.hasRelaydenExchangeConfiguration());
    s.relaydenBaseURL = "https://example.invalid";
    EXPECT_TRUE(s.hasRelaydenExchangeConfiguration());
}

TEST(RelaydenError, StatusCodeAndMessageOfEveryCase) {
    struct Case {
        RelaydenError error;
        int status;
        std::string code;
        std::string message;
    };
    std::vector<Case> cases = {
        {RelaydenError::badRequest(""), 400, "invalid_request", ""},
        {RelaydenError::invalidConfiguration("cfg"), 500, "invalid_configuration", "cfg"},
        {RelaydenError::upstream("up"), 502, "upstream_error", "up"},
        {RelaydenError::transport("tr"), 502, "transport_error", "tr"},
        {RelaydenError::notFound(), 404, "not_found", "Not found"},
        {RelaydenError::unauthorized(), 401, "unauthorized", "Missing or invalid authorization"},
        {RelaydenError::keychainLocked(), 401, "keychain_locked",
         "Saved Cursor API key is locked. Open Relayden and click Unlock Key before using one-click agent configs."},
        // Nothing to unlock while the keyring does not answer.
        {RelaydenError::keyringNotAnswering(), 401, "keychain_locked",
         "Saved Cursor API key cannot be read yet: Relayden waits for the system keyring to answer."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.statusCode(), c.status);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_EQ(std::string(c.error.what()), c.message);
    }
    // Equality takes the case into account, not just the message.
    EXPECT_NE(RelaydenError::upstream("x"), RelaydenError::transport("x"));
}

// Names are trimmed and lower-cased, and a leading "relayden/" is dropped. For example,
// "GROK-4-6-FAST" becomes "grok-4.6-fast" and "grok-4-5-sdk" becomes "grok-4.5". An absent or
// blank name gives composer-2.5, and an unknown name throws.
TEST(ComposerModels, ResolutionTable) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> expected;  // nullopt: notFound
    };
    std::vector<Case> cases = {
        {" Composer-2.5 \n", "composer-2.5"},
        {"relayden/composer-2.5-fast", "composer-2.5-fast"},
        {"composer-2-5", "composer-2.5"},
        {"GROK-4-6-FAST", "grok-4.6-fast"},
        {"grok-4.5-sdk", "grok-4.5"},
        {"grok-4-5-sdk", "grok-4.5"},
        {"composer", std::nullopt},
        {"gpt-4o", std::nullopt},
        {"///", std::nullopt},
        {"composer-2.5-sdk-fast", std::nullopt},
        {std::nullopt, "composer-2.5"},
        {" \t", "composer-2.5"},
    };
    for (const auto& c : cases) {
        auto arg = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
        if (c.expected) {
            EXPECT_EQ(ComposerModels::resolvedModelID(arg), *c.expected) << c.name.value_or("<none>");
        } else {
            EXPECT_THROW(ComposerModels::resolvedModelID(arg), RelaydenError) << *c.name;
        }
    }
    // model() gives nullptr for an unknown name instead of throwing.
    EXPECT_EQ(ComposerModels::model(""), nullptr);
}

TEST(OpenAIObjects, ErrorBodiesAndModelList) {
    auto nf = *JSONWriter::write(OpenAICompatibility::openAIError(RelaydenError::notFound()), JSONStyle::compactSorted());
    EXPECT_EQ(nf, R"({"error":{"code":"not_found","message":"Not found","type":"relayden_error"}})");
    // Any other exception becomes code relayden_error, with its what() text as the message.
    auto other = OpenAICompatibility::openAIError(std::runtime_error("disk gone"));
    EXPECT_EQ(*other.get("error")->getString("code"), "relayden_error");
    EXPECT_EQ(*other.get("error")->getString("message"), "disk gone");

    auto list = OpenAICompatibility::modelList();
    ASSERT_EQ(list.getArray("data")->size(), 6u);
    // The first model is written in its own field order, not sorted.
    EXPECT_EQ(*JSONWriter::write((*list.getArray("data"))[0], JSONStyle::compact()),
              R"({"id":"composer-2.5","object":"model","created":1779148800,"owned_by":"cursor"})");
    auto codex = OpenAICompatibility::codexModelObject(ComposerModels::all()[0]);
    // The Codex object of the first model has 32 fields, with auto_compact_token_limit 180000 and
    // priority 10.
    EXPECT_EQ(codex.objectValue()->size(), 32u);
    EXPECT_EQ(codex.getDouble("auto_compact_token_limit"), 180000);
    EXPECT_EQ(codex.getDouble("priority"), 10);
}

TEST(AgentRecords, IntegrationStatusAndIds) {
    // Raw values must match exactly: neither another case nor the enum's own name is accepted.
    EXPECT_EQ(AgentIntegration::fromRawValue("continue"), AgentIntegrationID::continueDev);
    EXPECT_FALSE(AgentIntegration::fromRawValue("Continue"));
    EXPECT_FALSE(AgentIntegration::fromRawValue("continueDev"));
    EXPECT_EQ(AgentIntegration::allCases().size(), 9u);

    // An installed integration shows "Installed" and no update. Once not installed, the detail
    // "Provider needs update" gives "Update"; the lower-case form with a period gives "Install",
    // so the match is exact. With canInstall false the title is "Unavailable".
    AgentIntegrationStatus s{AgentIntegrationID::codex, true, std::nullopt, "Provider needs update", true};
    EXPECT_EQ(s.actionTitle(), "Installed");
    EXPECT_FALSE(s.needsUpdate());
    s.installed = false;
    EXPECT_EQ(s.actionTitle(), "Update");
    EXPECT_TRUE(s.needsUpdate());
    s.detail = "provider needs update.";
    EXPECT_EQ(s.actionTitle(), "Install");
    s.canInstall = false;
    EXPECT_EQ(s.actionTitle(), "Unavailable");

    // Tool calls compare their arguments by content, so key order does not matter.
    CursorToolCall a{"shell", JSONReader::parse(R"({"a":1,"b":2})").objectValue()[0]};
    CursorToolCall b{"shell", JSONReader::parse(R"({"b":2,"a":1})").objectValue()[0]};
    EXPECT_EQ(a, b);
}

// The store holds 2048 ids and drops the one remembered first. Remembering "A" again replaces its
// call but keeps its place, so after 2047 others and the update, "new" evicts "A" while "id0"
// stays.
TEST(SDKToolCallMemory, KeepsTheNewest2048ByFirstRemembering) {
    SDKToolCallMemoryStore store;
    store.remember("A", "shell", {});
    for (int i = 0; i < 2047; ++i) store.remember("id" + std::to_string(i), "read", {});
    store.remember("A", "write", JSONObject{{"path", "x"}});
    EXPECT_EQ(store.lookup("A")->name, "write");
    EXPECT_EQ(store.size(), 2048u);
    store.remember("new", "ls", {});
    EXPECT_FALSE(store.lookup("A"));
    EXPECT_TRUE(store.lookup("id0"));
    EXPECT_EQ(store.size(), 2048u);
    EXPECT_FALSE(store.lookup("never"));
}

TEST(AgentKeys, KeyRuleTable) {
    RelaydenSettings stored;
    // The spaces show that the stored key is returned as it is, untrimmed.
    stored.relaydenKey = " stored ";
    RelaydenSettings none;
    RelaydenSettings locked;
    locked.keychainRelaydenKeyAvailable = true;
    RelaydenSettings awaited = locked;
    awaited.keyringNotAnswering = true;
    struct Case {
        std::optional<std::string> header;
        const RelaydenSettings* settings;
        std::string expected;  // "!locked" / "!awaited" / "!unauthorized" for errors
    };
    // The "Bearer" scheme matches in any case and yields the text after "Bearer " untouched, so
    // "Bearer  real" keeps a leading space. Other schemes, a bare "Bearer", and empty or absent
    // headers fall back to the stored key. The listed values "nimbus-quart", "CGOWOHSJ_FWB" and
    // the braced one also fall back, even when padded, while "cgowohsj_fwb" is taken, so that
    // check is case-sensitive.
    std::vector<Case> cases = {
        {"Bearer real", &stored, "real"},
        {"bEaReR real", &stored, "real"},
        {"Basic real", &stored, " stored "},
        {"Bearer", &stored, " stored "},
        {"", &stored, " stored "},
        {std::nullopt, &stored, " stored "},
        {"Bearer nimbus-quart", &stored, " stored "},
        {"Bearer CGOWOHSJ_FWB", &stored, " stored "},
        {"Bearer {duy:GDKPBCIZ_XWR}", &stored, " stored "},
        {"Bearer cgowohsj_fwb", &stored, "cgowohsj_fwb"},
        {"Bearer  nimbus-quart ", &stored, " stored "},
        {"Bearer  real", &stored, " real"},
        {"Bearer a b", &stored, "a b"},
        {"Bearer nimbus-quart", &none, "!unauthorized"},
        {std::nullopt, &locked, "!locked"},
        {"Bearer real", &locked, "real"},
        {"Bearer nimbus-quart", &awaited, "!awaited"},
        {"Bearer real", &awaited, "real"},
    };
    for (const auto& c : cases) {
        try {
            auto key = AgentKeys::resolveKey(*c.settings, c.header);
            AgentKeys::validate(*c.settings, c.header);
            EXPECT_EQ(key, c.expected) << c.header.value_or("<none>");
        } catch (const RelaydenError& e) {
            // The equality check against keyringNotAnswering comes first, since that error carries
            // the same keychain_locked code as a locked keychain.
            std::string got = e == RelaydenError::keyringNotAnswering() ? "!awaited"
                              : e.errorCase() == RelaydenError::Case::keychainLocked ? "!locked"
                                                                                       : "!unauthorized";
            EXPECT_EQ(c.expected, got) << c.header.value_or("<none>");
        }
    }
}

// Replays the scripted events into a queue that is already closed, or failed with error, and
// ignores the request, settings and key.
struct ScriptedHarness : CursorSDKHarness {
    std::vector<CursorSDKStreamEvent> events;
    std::exception_ptr error;
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        auto q = std::make_shared<CursorSDKEventQueue>();
        for (const auto& e : events) q->push(e);
        if (error) q->fail(error);
        else q->close();
        return q;
    }
};

TEST(CursorSDKHarness, CompleteGathersTheRun) {
    CursorToolCall c1{"read", {}}, c2{"ls", {}}, c3{"shell", {}};
    ScriptedHarness h;
    h.events = {CursorSDKStreamEvent::text("Hel"), CursorSDKStreamEvent::text("lo"),
                CursorSDKStreamEvent::toolCall(c1), CursorSDKStreamEvent::toolCall(c2),
                CursorSDKStreamEvent::done({"", {}, "a1", "r1"})};
    // Text pieces are joined and tool calls gathered in order; the agent and run ids come from the
    // done event.
    auto out = h.complete({}, {}, std::nullopt);
    EXPECT_EQ(out, (CursorSDKOutput{"Hello", {c1, c2}, "a1", "r1"}));

    // The done event's own text and calls are ignored here, and the ids of a later done event
    // replace earlier ones.
    h.events.back() = CursorSDKStreamEvent::done({"Hi", {c3}, "a", "r"});
    h.events.push_back(CursorSDKStreamEvent::done({"", {}, "a2", "r2"}));
    EXPECT_EQ(h.complete({}, {}, std::nullopt), (CursorSDKOutput{"Hello", {c1, c2}, "a2", "r2"}));

    h.events = {CursorSDKStreamEvent::text("x")};
    // Without a done event the ids stay empty.
    EXPECT_EQ(h.complete({}, {}, std::nullopt), (CursorSDKOutput{"x", {}, "", ""}));

    h.error = std::make_exception_ptr(RelaydenError::upstream("bad"));
    // A failed queue makes complete throw the queued error.
    EXPECT_THROW(h.complete({}, {}, std::nullopt), RelaydenError);
    EXPECT_NO_THROW(h.validate({}, std::nullopt));
}

}  // namespace
