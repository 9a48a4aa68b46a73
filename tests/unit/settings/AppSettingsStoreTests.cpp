// The settings store over settings kept in memory and a secret store in memory:
// which source wins for each setting, what counts as unusable, and what happens
// to the key item when the Secret Service is locked, absent or unreachable.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "settings/AppSettingsStore.h"
#include "support/JSONReader.h"
#include "support/Text.h"

using namespace relayden;

namespace {

// Keys are written under the current service; the legacy service is only searched and moved from,
// as the key tests below show.
constexpr const char* service = "app.test.Current";
constexpr const char* legacy = "app.test.Legacy";
constexpr const char* account = "relayden-key";
constexpr const char* testKey = "sk-test-0123456789abcdef";

// The in-memory file and secret store sit behind shared pointers, so each call to store() builds a
// new AppSettingsStore over the same data, which the tests use as the next run of the application.
struct Rig {
    std::shared_ptr<MemorySettingsBytesStore> bytes = std::make_shared<MemorySettingsBytesStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    Environment environment;
    AppSettingsStore::TransportDefaults transport;
    std::vector<std::string> legacyServices{legacy};

    AppSettingsStore store() {
        // The transport defaults are copied into the callback when the store is built, so changing
        // rig.transport afterwards does not reach a store already made; set them before calling
        // store().
        auto defaults = transport;
        return AppSettingsStore(bytes, environment, [defaults] { return defaults; }, secrets, service, legacyServices,
                                account);
    }
    // Replaces the whole settings file content, which is how the tests both seed a file and make a
    // hand edit while a store is live.
    void storeJSON(const std::string& json) { bytes->writeBytes(json); }
    // Reads the item for the given service under the fixed account, giving nullopt when there is
    // none.
    std::optional<std::string> secret(const std::string& name) {
        auto item = secrets->item(name, account);
        return item ? std::optional<std::string>(item->secret) : std::nullopt;
    }
    // A missing file is read as the JSON text null, and a scalar top level is allowed so that case
    // parses to a null value instead of failing.
    JSONValue storedJSON() { return JSONReader::parse(bytes->readBytes().value_or("null"), {.allowScalarTopLevel = true}); }
};

// Runs key resolution expecting it to throw and returns the thrown case; if nothing is thrown the
// test is failed and missingRelaydenKey is returned only so the function has a value.
AppSettingsStoreError::Case resolveError(AppSettingsStore& store, const RelaydenSettings& settings, bool prompt) {
    try {
        store.resolvingRelaydenKey(settings, prompt);
    } catch (const AppSettingsStoreError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no error";
    return AppSettingsStoreError::Case::missingRelaydenKey;
}

}  // namespace

// Precedence for the four text settings, as the rows set it out: a usable stored value wins; a
// file whose value counts as missing lets a transport default win over the environment; with no
// file the environment wins over the transport; a set but empty variable still counts and gives an
// empty result; otherwise the built-in value applies.
TEST(SettingsPrecedence, TextFieldsTable) {
    enum class Stored { nothing, missingValue, ownValue };
    enum class Env { set, empty, unset };
    enum class Expect { stored, transport, env, empty, builtIn };
    struct Row {
        Stored stored;
        bool transport;
        Env env;
        Expect expected;
    };
    const Row rows[] = {
        {Stored::nothing, true, Env::set, Expect::env},
        {Stored::nothing, true, Env::empty, Expect::empty},
        {Stored::nothing, true, Env::unset, Expect::transport},
        {Stored::nothing, false, Env::set, Expect::env},
        {Stored::nothing, false, Env::empty, Expect::empty},
        {Stored::nothing, false, Env::unset, Expect::builtIn},
        // A transport default hides the environment when something is stored.
        {Stored::missingValue, true, Env::set, Expect::transport},
        {Stored::missingValue, true, Env::empty, Expect::transport},
        {Stored::missingValue, true, Env::unset, Expect::transport},
        {Stored::missingValue, false, Env::set, Expect::env},
        {Stored::missingValue, false, Env::empty, Expect::empty},
        {Stored::missingValue, false, Env::unset, Expect::builtIn},
        {Stored::ownValue, true, Env::set, Expect::stored},
        {Stored::ownValue, true, Env::empty, Expect::stored},
        {Stored::ownValue, false, Env::set, Expect::stored},
        {Stored::ownValue, false, Env::unset, Expect::stored},
    };
    // One entry per setting ties its JSON key, transport key, environment variable, built-in value
    // and member together, so the same sixteen rows run against all four fields.
    struct Field {
        const char* jsonKey;
        const char* transportKey;
        const char* variable;
        const char* builtIn;  // also the stored value that counts as missing
        std::string RelaydenSettings::*member;
    };
    const Field fields[] = {
        {"relaydenBaseURL", "relaydenBaseURL", "RELAYDEN_BASE", "", &RelaydenSettings::relaydenBaseURL},
        {"backendBaseURL", "backendBaseURL", "CURSOR_BACKEND_BASE_URL", "", &RelaydenSettings::backendBaseURL},
        {"localAgentEndpoint", "localAgentEndpoint", "CURSOR_LOCAL_AGENT_ENDPOINT", "",
         &RelaydenSettings::localAgentEndpoint},
        {"clientVersion", "clientVersion", "CURSOR_SDK_CLIENT_VERSION", "sdk-1.0.13", &RelaydenSettings::clientVersion},
    };
    for (const auto& field : fields) {
        for (const auto& row : rows) {
            Rig rig;
            // Storing the built-in value itself gives the missingValue case; for clientVersion
            // that is "sdk-1.0.13", for the others an empty string.
            if (row.stored == Stored::missingValue) rig.storeJSON(std::string("{\"") + field.jsonKey + "\":\"" + field.builtIn + "\"}");
            if (row.stored == Stored::ownValue) rig.storeJSON(std::string("{\"") + field.jsonKey + "\":\"stored-value\"}");
            // The transport value carries surrounding whitespace and the transport expectation has
            // none, so transport values are trimmed, unlike the environment value.
            if (row.transport) rig.transport[field.transportKey] = "  transport-value\n";
            if (row.env == Env::set) rig.environment.set(field.variable, " env-value ");
            if (row.env == Env::empty) rig.environment.set(field.variable, "");
            std::string expected;
            switch (row.expected) {
                case Expect::stored: expected = "stored-value"; break;
                case Expect::transport: expected = "transport-value"; break;
                case Expect::env: expected = " env-value "; break;  // taken untrimmed
                case Expect::empty: expected = ""; break;
                case Expect::builtIn: expected = field.builtIn; break;
            }
            // The member pointer picks the field under test out of the loaded settings.
            EXPECT_EQ(rig.store().load().*field.member, expected)
                << field.jsonKey << " stored=" << int(row.stored) << " transport=" << row.transport
                << " env=" << int(row.env);
        }
    }
}

// Each text setting has a second transport key. relaydenBaseURL is absent, so RELAYDEN_BASE is
// used; backendBaseURL is blank after trimming, so it falls through to its second key as well;
// localAgentEndpoint is set, so its second key is ignored.
TEST(SettingsPrecedence, TransportSecondKeyAndBlankValues) {
    Rig rig;
    rig.transport = {{"RELAYDEN_BASE", "https://second.example"},
                     {"backendBaseURL", "   "},
                     {"CURSOR_BACKEND_BASE_URL", "https://backend.example"},
                     {"localAgentEndpoint", "https://first.example"},
                     {"CURSOR_LOCAL_AGENT_ENDPOINT", "https://not-this.example"}};
    auto settings = rig.store().load();
    EXPECT_EQ(settings.relaydenBaseURL, "https://second.example");
    EXPECT_EQ(settings.backendBaseURL, "https://backend.example");
    EXPECT_EQ(settings.localAgentEndpoint, "https://first.example");
}

// The built-in port is 8787, and a stored 8787 counts as nothing stored, so a valid RELAYDEN_PORT
// overrides it; any other stored port wins over the variable. An empty, non-numeric or
// out-of-range variable is ignored.
TEST(SettingsPrecedence, PortTable) {
    struct Row {
        std::optional<int> storedPort;  // nullopt: nothing stored
        std::optional<std::string> variable;
        int expected;
    };
    const Row rows[] = {
        {std::nullopt, "9100", 9100}, {std::nullopt, "", 8787},   {std::nullopt, std::nullopt, 8787},
        {std::nullopt, "abc", 8787},  {8787, "9100", 9100},       {8787, "", 8787},
        {8787, std::nullopt, 8787},   {8787, "70000", 8787},      {9000, "9100", 9000},
        {9000, std::nullopt, 9000},   {9000, "", 9000},
    };
    for (const auto& row : rows) {
        Rig rig;
        if (row.storedPort) rig.storeJSON("{\"port\":" + std::to_string(*row.storedPort) + "}");
        if (row.variable) rig.environment.set("RELAYDEN_PORT", *row.variable);
        EXPECT_EQ(rig.store().load().port, row.expected)
            << (row.storedPort ? std::to_string(*row.storedPort) : "nothing") << " / " << row.variable.value_or("(unset)");
    }
}

// RELAYDEN_PORT is accepted only as ASCII digits with at most one leading sign, leading zeros
// allowed, in the range 0 to 65535, and "-0" gives 0. Spaces, hex, exponents, decimals,
// underscores, non-ASCII digits, a bare sign and a 23-digit value all leave the built-in 8787.
TEST(SettingsPrecedence, RelaydenPortParseTable) {
    struct Row {
        const char* value;
        int expected;  // 8787: ignored
    };
    const Row rows[] = {
        {"0", 0},          {"80", 80},         {"65535", 65535},   {"65536", 8787},   {"0080", 80},
        {"+80", 80},       {"-0", 0},          {"-1", 8787},       {"-80", 8787},     {" 80", 8787},
        {"80 ", 8787},     {"8o", 8787},       {"0x50", 8787},     {"8_0", 8787},     {"+", 8787},
        {"-", 8787},       {"1e3", 8787},      {"80.0", 8787},     {"\xd9\xa8\xd9\xa0", 8787},
        {"99999999999999999999999", 8787},
    };
    for (const auto& row : rows) {
        Rig rig;
        rig.environment.set("RELAYDEN_PORT", row.value);
        EXPECT_EQ(rig.store().load().port, row.expected) << '"' << row.value << '"';
    }
}

// The legacy base URL counts as no value when it comes from the file, even with surrounding
// whitespace, or from the transport defaults, but is kept when it comes from RELAYDEN_BASE. Other
// stored values are not trimmed, as the last row shows.
TEST(SettingsPrecedence, LegacyBaseURLIsBlanked) {
    const std::string legacyURL = RelaydenSettings::legacyRelaydenBaseURL;
    struct Row {
        std::optional<std::string> stored;
        std::optional<std::string> transport;
        std::optional<std::string> variable;
        std::string expected;
    };
    const Row rows[] = {
        {legacyURL, std::nullopt, std::nullopt, ""},
        {"  " + legacyURL + "\n", std::nullopt, std::nullopt, ""},
        {legacyURL, "https://transport.example", std::nullopt, "https://transport.example"},
        {legacyURL, std::nullopt, "https://env.example", "https://env.example"},
        {legacyURL, std::nullopt, legacyURL, legacyURL},
        {std::nullopt, legacyURL, std::nullopt, ""},
        {std::nullopt, std::nullopt, legacyURL, legacyURL},
        {"  https://own.example  ", std::nullopt, std::nullopt, "  https://own.example  "},
    };
    for (const auto& row : rows) {
        Rig rig;
        // A raw newline would make the JSON invalid, so it is written as the escape sequence.
        if (row.stored) rig.storeJSON("{\"relaydenBaseURL\":\"" + text::replaceAll(*row.stored, "\n", "\\n") + "\"}");
        if (row.transport) rig.transport["relaydenBaseURL"] = *row.transport;
        if (row.variable) rig.environment.set("RELAYDEN_BASE", *row.variable);
        auto store = rig.store();
        auto loaded = store.load();
        EXPECT_EQ(loaded.relaydenBaseURL, row.expected) << row.stored.value_or("-") << " / " << row.transport.value_or("-");
        // Saved once, the legacy value is gone from storage too.
        store.save(loaded);
        // After the save the file holds exactly what was loaded, so a blanked legacy URL is
        // written back as an empty string.
        EXPECT_EQ(*rig.storedJSON().getString("relaydenBaseURL"), row.expected);
    }
}

// With no file, no transport defaults, no variables and no secret item, load() equals a
// default-constructed RelaydenSettings.
TEST(SettingsPrecedence, EmptyEverythingGivesTheBuiltInDefaults) {
    Rig rig;
    RelaydenSettings expected;
    EXPECT_EQ(rig.store().load(), expected);
}

// One bad member makes the whole file unusable: a port that is a string, out of range, negative,
// fractional or boolean, a numeric menuBarOnly, a wrong-typed text field, invalid UTF-8 or
// truncated JSON. The menuBarOnly true beside them is therefore not loaded.
TEST(StoredSettings, UnusableValuesCountAsNothingStored) {
    const char* unusable[] = {
        "",
        "not json",
        "[]",
        "\"text\"",
        "{\"menuBarOnly\":true,\"port\":\"9000\"}",
        "{\"menuBarOnly\":true,\"port\":70000}",
        "{\"menuBarOnly\":true,\"port\":-1}",
        "{\"menuBarOnly\":true,\"port\":80.5}",
        "{\"menuBarOnly\":true,\"port\":true}",
        "{\"menuBarOnly\":1}",
        "{\"menuBarOnly\":true,\"clientVersion\":5}",
        "{\"menuBarOnly\":true,\"relaydenBaseURL\":[]}",
        "{\"menuBarOnly\":true,\"relaydenKey\":\"\xff\xfe\"}",
        "{\"menuBarOnly\":true",
    };
    for (const char* bytes : unusable) {
        Rig rig;
        rig.storeJSON(bytes);
        rig.environment.set("RELAYDEN_BASE", "https://env.example");
        auto store = rig.store();
        auto loaded = store.load();
        // As with nothing stored, the environment overrides.
        EXPECT_FALSE(loaded.menuBarOnly) << bytes;
        EXPECT_EQ(loaded.relaydenBaseURL, "https://env.example") << bytes;
        // The first save over them keeps their bytes apart first, and says where.
        EXPECT_EQ(store.save(loaded).unreadableSettingsCopy, "copy 1") << bytes;
        // The copy holds the unreadable bytes exactly as they were.
        EXPECT_EQ(rig.bytes->copies(), std::vector<std::string>{bytes});
        // The second save finds the readable file written by the first, so no further copy is made
        // and the name is empty.
        EXPECT_EQ(store.save(loaded).unreadableSettingsCopy, "") << bytes;
        EXPECT_EQ(rig.bytes->copies().size(), 1u);
    }
}

// Null members load as their defaults, and unknown members such as future are skipped without
// making the file unusable.
TEST(StoredSettings, ExtraAndNullMembersAreFine) {
    Rig rig;
    rig.storeJSON(R"({"port": 9001, "menuBarOnly": true, "launchAtLogin": null, "clientVersion": null, "future": {"x": 1}})");
    auto loaded = rig.store().load();
    EXPECT_EQ(loaded.port, 9001);
    EXPECT_TRUE(loaded.menuBarOnly);
    EXPECT_FALSE(loaded.launchAtLogin);
    EXPECT_EQ(loaded.clientVersion, "sdk-1.0.13");
}

// The file lists every member under sorted keys with " : " spacing and a final newline; the key
// goes to the secret store, so relaydenKey is written empty and keyKeptInMemoryOnly is false.
TEST(StoredSettings, SavedFormHasAllMembersSortedAndNoKey) {
    Rig rig;
    auto store = rig.store();
    RelaydenSettings settings;
    settings.port = 9002;
    settings.relaydenKey = testKey;
    settings.backendBaseURL = "https://backend.example/a/b";
    settings.menuBarOnly = true;
    EXPECT_FALSE(store.save(settings).keyKeptInMemoryOnly);
    std::string bytes = *rig.bytes->readBytes();
    EXPECT_EQ(bytes,
              "{\n"
              "  \"backendBaseURL\" : \"https://backend.example/a/b\",\n"
              "  \"clientVersion\" : \"sdk-1.0.13\",\n"
              "  \"launchAtLogin\" : false,\n"
              "  \"localAgentEndpoint\" : \"\",\n"
              "  \"menuBarOnly\" : true,\n"
              "  \"port\" : 9002,\n"
              "  \"relaydenBaseURL\" : \"\",\n"
              "  \"relaydenKey\" : \"\"\n"
              "}\n");
    auto loaded = store.load();
    EXPECT_EQ(loaded.relaydenKey, "");
    // Load reports the key as available without putting it in the settings; the key itself is
    // fetched by resolvingRelaydenKey.
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(loaded.port, 9002);
}

// A key found in the file is taken as is and marks the key available, and load makes no secret
// store call in that case.
TEST(StoredSettings, AKeyWrittenByHandIsAnInlineKey) {
    Rig rig;
    rig.storeJSON(std::string("{\"relaydenKey\":\"") + testKey + "\"}");
    auto loaded = rig.store().load();
    EXPECT_EQ(loaded.relaydenKey, testKey);
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(rig.secrets->calls().total(), 0);
}

// Only string members of a JSON object count; those blank after trimming are dropped and the rest
// are trimmed. Anything that is not a JSON object, including empty or malformed text, gives an
// empty map.
TEST(TransportDefaults, OnlyNonBlankStringsOfAnObjectCount) {
    EXPECT_EQ(AppSettingsStore::parseTransportDefaults(
                  R"({"a": " x ", "b": "", "c": "  \n", "d": 5, "e": true, "f": null, "g": {"h": "i"}, "j": "y"})"),
              (AppSettingsStore::TransportDefaults{{"a", "x"}, {"j", "y"}}));
    for (const char* bad : {"", "[\"a\"]", "\"a\"", "{", "nonsense"}) {
        EXPECT_TRUE(AppSettingsStore::parseTransportDefaults(bad).empty()) << bad;
    }
}

// A key already in the settings, even with leading spaces, is returned unchanged in both prompt
// modes, with no secret store call.
TEST(SettingsKey, InlineKeyResolvesWithoutTouchingTheSecretStore) {
    Rig rig;
    auto store = rig.store();
    RelaydenSettings settings;
    settings.relaydenKey = std::string("  ") + testKey;
    EXPECT_EQ(store.resolvingRelaydenKey(settings, true), settings);
    EXPECT_EQ(store.resolvingRelaydenKey(settings, false), settings);
    EXPECT_EQ(rig.secrets->calls().total(), 0);
}

// With no key in the file and no secret item, load flags no saved key and resolution throws
// missingRelaydenKey with the message shown to the user.
TEST(SettingsKey, NoKeyAnywhereIsMissing) {
    Rig rig;
    auto store = rig.store();
    auto loaded = store.load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    try {
        store.resolvingRelaydenKey(loaded, true);
        FAIL() << "no error";
    } catch (const AppSettingsStoreError& error) {
        EXPECT_EQ(error.errorCase(), AppSettingsStoreError::Case::missingRelaydenKey);
        EXPECT_STREQ(error.what(), "Enter a Cursor API key to start the local API.");
    }
    EXPECT_STREQ(AppSettingsStoreError::keychainPermissionRequired().what(),
                 "The keyring must be unlocked before Relayden can read the saved API key.");
}

// The key is trimmed before it is written under the current service, and resolution later returns
// that trimmed value.
TEST(SettingsKey, SavedKeyIsTrimmedAndResolved) {
    Rig rig;
    auto store = rig.store();
    RelaydenSettings settings;
    settings.relaydenKey = std::string(" \t") + testKey + "\n";
    store.save(settings);
    EXPECT_EQ(rig.secret(service), testKey);
    auto loaded = store.load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    auto resolved = store.resolvingRelaydenKey(loaded, false);
    EXPECT_EQ(resolved.relaydenKey, testKey);
    EXPECT_TRUE(resolved.keychainRelaydenKeyAvailable);
}

// A locked item still counts as present at load. Reading it gives keychainPermissionRequired both
// without a prompt and with a prompt the user declines, not missingRelaydenKey.
TEST(SettingsKey, LockedItemNeedsPermissionAndIsNeverMissing) {
    Rig rig;
    rig.secrets->put(service, account, testKey, /*locked=*/true);
    rig.secrets->setUserAcceptsUnlock(false);
    auto store = rig.store();
    auto loaded = store.load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    using Case = AppSettingsStoreError::Case;
    EXPECT_EQ(resolveError(store, loaded, false), Case::keychainPermissionRequired);
    // The user dismisses the unlock prompt: still only locked.
    EXPECT_EQ(resolveError(store, loaded, true), Case::keychainPermissionRequired);
    // What the application saves next (the flag kept) leaves the item alone.
    loaded.menuBarOnly = true;
    // This save carries an empty key with the flag still true, which leaves the secret item in
    // place.
    store.save(loaded);
    EXPECT_TRUE(rig.secrets->item(service, account).has_value());
    // Once the user accepts, the key comes back.
    rig.secrets->setUserAcceptsUnlock(true);
    EXPECT_EQ(store.resolvingRelaydenKey(loaded, true).relaydenKey, testKey);
}

// When the Secret Service cannot be reached, load reports no saved key, and resolution throws
// secretServiceUnavailable whatever the flag and prompt mode, not missingRelaydenKey.
TEST(SettingsKey, UnreachableSecretServiceIsNeverMissingAndNeverDeletes) {
    Rig rig;
    rig.secrets->put(service, account, testKey);
    rig.secrets->setAvailable(false);
    auto store = rig.store();
    // The keyring daemon is not up yet at login.
    auto loaded = store.load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    RelaydenSettings flagged = loaded;
    flagged.keychainRelaydenKeyAvailable = true;
    for (const auto& settings : {loaded, flagged}) {
        for (bool prompt : {false, true}) {
            EXPECT_EQ(resolveError(store, settings, prompt), AppSettingsStoreError::Case::secretServiceUnavailable);
        }
    }
    // It comes up; the next save (say, menu-bar-only toggled) must not take the key with it.
    rig.secrets->setAvailable(true);
    loaded.menuBarOnly = true;
    // This save carries an empty key and a false flag, the pair that removes items in the clearing
    // test below, yet the item is expected to survive here, the flag having come from a load that
    // could not reach the Secret Service.
    store.save(loaded);
    EXPECT_EQ(rig.secret(service), testKey);
    // A later load sees the key.
    EXPECT_TRUE(store.load().keychainRelaydenKeyAvailable);
}

// Saving with no key and the flag true leaves both the current and legacy items; the same save
// with the flag false removes both.
TEST(SettingsKey, ClearingRemovesCurrentAndLegacyItemsOnlyWithoutTheFlag) {
    Rig rig;
    rig.secrets->put(service, account, testKey);
    rig.secrets->put(legacy, account, "old-key-0123456789");
    auto store = rig.store();
    RelaydenSettings settings;
    settings.keychainRelaydenKeyAvailable = true;
    store.save(settings);
    EXPECT_TRUE(rig.secrets->item(service, account).has_value());
    EXPECT_TRUE(rig.secrets->item(legacy, account).has_value());
    settings.keychainRelaydenKeyAvailable = false;
    store.save(settings);
    EXPECT_FALSE(rig.secrets->item(service, account).has_value());
    EXPECT_FALSE(rig.secrets->item(legacy, account).has_value());
}

// An empty item, or one whose bytes are not valid UTF-8, counts as present at load but resolves as
// missingRelaydenKey.
TEST(SettingsKey, BadItemDataIsMissing) {
    for (std::string data : {std::string(), std::string("\xff\xfe\x80")}) {
        Rig rig;
        rig.secrets->put(service, account, data);
        auto store = rig.store();
        auto loaded = store.load();
        EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
        EXPECT_EQ(resolveError(store, loaded, true), AppSettingsStoreError::Case::missingRelaydenKey);
    }
}

// A key found only under the legacy service is returned, written under the current service and
// removed from the legacy one.
TEST(SettingsKey, LegacyItemMovesToTheCurrentService) {
    Rig rig;
    rig.secrets->put(legacy, account, testKey);
    auto store = rig.store();
    auto loaded = store.load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(store.resolvingRelaydenKey(loaded, false).relaydenKey, testKey);
    EXPECT_EQ(rig.secret(service), testKey);
    EXPECT_FALSE(rig.secrets->item(legacy, account).has_value());
}

// If the write under the current service is refused, the key is still returned and the legacy item
// is kept, so the key is not lost.
TEST(SettingsKey, LegacyItemStaysWhenTheMoveCannotBeWritten) {
    Rig rig;
    rig.secrets->put(legacy, account, testKey);
    rig.secrets->setRefusesWrites(true);
    auto store = rig.store();
    EXPECT_EQ(store.resolvingRelaydenKey(store.load(), false).relaydenKey, testKey);
    EXPECT_EQ(rig.secret(legacy), testKey);
}

// Legacy names are trimmed, blank ones dropped and copies of the current service removed, so here
// load asks find only once.
TEST(SettingsKey, LookupServicesAreTrimmedAndAskedOnce) {
    Rig rig;
    rig.legacyServices = {service, std::string("  ") + service + " ", "", "  "};
    auto store = rig.store();
    store.load();
    EXPECT_EQ(rig.secrets->calls().find, 1);
}

// With no Secret Service the key is kept in this store's memory and not written to the file;
// resolution can still use it after the caller clears its own copy, and a new store does not have
// it.
TEST(SettingsKey, WithoutASecretServiceTheKeyStaysInMemoryOnly) {
    Rig rig;
    rig.secrets->setAvailable(false);
    auto store = rig.store();
    auto loaded = store.load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    RelaydenSettings settings = loaded;
    settings.relaydenKey = testKey;
    auto result = store.save(settings);
    EXPECT_TRUE(result.keyKeptInMemoryOnly);
    EXPECT_EQ(rig.bytes->readBytes()->find(testKey), std::string::npos);
    // This run can still use it, though the caller dropped its copy.
    RelaydenSettings withoutKey = settings;
    withoutKey.relaydenKey.clear();
    withoutKey.keychainRelaydenKeyAvailable = true;
    EXPECT_EQ(store.resolvingRelaydenKey(withoutKey, false).relaydenKey, testKey);
    // The next run (a new store) starts without it.
    EXPECT_FALSE(rig.store().load().keychainRelaydenKeyAvailable);
}

// A key that came from the file stays in the file while there is no Secret Service, beside the
// other saved members; once one is reachable, the next save moves it there and blanks it in the
// file.
TEST(SettingsKey, WithoutASecretServiceAHandWrittenKeyStaysInTheFile) {
    Rig rig;
    rig.secrets->setAvailable(false);
    rig.storeJSON(R"({"relaydenKey": "hand-written-key-0123"})");
    auto store = rig.store();
    auto loaded = store.load();
    EXPECT_EQ(loaded.relaydenKey, "hand-written-key-0123");
    loaded.menuBarOnly = true;
    EXPECT_TRUE(store.save(loaded).keyKeptInMemoryOnly);
    EXPECT_EQ(*rig.storedJSON().getString("relaydenKey"), "hand-written-key-0123");
    EXPECT_EQ(rig.storedJSON().getBool("menuBarOnly"), true);
    // With a Secret Service the key moves there and leaves the file.
    rig.secrets->setAvailable(true);
    EXPECT_FALSE(store.save(loaded).keyKeptInMemoryOnly);
    EXPECT_EQ(*rig.storedJSON().getString("relaydenKey"), "");
    EXPECT_EQ(rig.secret(service), "hand-written-key-0123");
}

namespace {

// Passes every call on, noting how many are under way at once.
class OverlapWatchingSecretStore : public SecretStore {
    template <typename F>
    auto watch(F f) -> decltype(f()) {
        int now = ++active_;
        int seen = most_.load();
        // Raises most_ to now unless another thread already raised it at least that far; a failed
        // compare_exchange_weak reloads seen, so the loop retries against the latest value.
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        // Yielding while the call is counted gives other threads time to enter, so an overlap, if
        // the store allowed one, is more likely to show.
        std::this_thread::yield();
        auto result = f();
        --active_;
        return result;
    }

public:
    explicit OverlapWatchingSecretStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
    SecretLookupStatus find(const std::string& s, const std::string& a) override {
        return watch([&] { return inner_->find(s, a); });
    }
    SecretLookup read(const std::string& s, const std::string& a, bool p) override {
        return watch([&] { return inner_->read(s, a, p); });
    }
    SecretWriteStatus write(const std::string& s, const std::string& a, std::string_view v) override {
        return watch([&] { return inner_->write(s, a, v); });
    }
    bool remove(const std::string& s, const std::string& a) override {
        return watch([&] { return inner_->remove(s, a); });
    }
    int mostAtOnce() const { return most_; }

private:
    std::shared_ptr<SecretStore> inner_;
    std::atomic<int> active_{0}, most_{0};
};

}  // namespace

// Four threads each run 200 rounds of save, load and resolve against one store, with saves
// alternating between a key and none; a peak of 1 shows the store lets only one secret store call
// run at a time.
TEST(SettingsStoreConcurrency, OperationsNeverOverlap) {
    auto memory = std::make_shared<MemorySecretStore>();
    auto watching = std::make_shared<OverlapWatchingSecretStore>(memory);
    AppSettingsStore store(std::make_shared<MemorySettingsBytesStore>(), Environment(),
                           [] { return AppSettingsStore::TransportDefaults(); }, watching, service, {legacy}, account);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                RelaydenSettings settings;
                settings.port = static_cast<std::uint16_t>(9000 + t);
                settings.relaydenKey = (i % 2) ? std::string(testKey) : std::string();
                settings.keychainRelaydenKeyAvailable = true;
                store.save(settings);
                auto loaded = store.load();
                try {
                    store.resolvingRelaydenKey(loaded, false);
                } catch (const AppSettingsStoreError&) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(watching->mostAtOnce(), 1);
}

// One thread waits at an unanswered unlock prompt while the main thread saves, loads and resolves
// silently; all of these finish while outcome is still -1, so the open prompt holds up no other
// operation.
TEST(SettingsStoreConcurrency, AnOpenUnlockPromptHoldsNobody) {
    Rig rig;
    rig.secrets->put(service, account, testKey, /*locked=*/true);
    rig.secrets->setPromptNeverAnswered(true);
    auto store = rig.store();
    auto loaded = store.load();
    std::atomic<int> outcome{-1};
    std::thread unlock([&] { outcome = static_cast<int>(resolveError(store, loaded, true)); });
    while (rig.secrets->openPrompts() == 0) std::this_thread::yield();
    // Meanwhile the application saves and loads, and a silent read answers at once.
    loaded.menuBarOnly = true;
    EXPECT_FALSE(store.save(loaded).keyKeptInMemoryOnly);
    EXPECT_TRUE(store.load().menuBarOnly);
    EXPECT_EQ(resolveError(store, loaded, false), AppSettingsStoreError::Case::keychainPermissionRequired);
    EXPECT_EQ(outcome.load(), -1);
    // The user declines at last: still only locked.
    rig.secrets->setUserAcceptsUnlock(false);
    rig.secrets->setPromptNeverAnswered(false);
    unlock.join();
    // The declined prompt ends in keychainPermissionRequired and the item stays locked.
    EXPECT_EQ(outcome.load(), static_cast<int>(AppSettingsStoreError::Case::keychainPermissionRequired));
    EXPECT_TRUE(rig.secrets->item(service, account)->locked);
}

// What the application reads before anything else: nothing of the Secret Service,
// which may be slow to answer or hung.
TEST(SettingsStoreLocalLoad, AsksNoSecretServiceAndTellsWhetherAKeyMayBeSaved) {
    // loadLocal makes no Secret Service call. Without a settings file it says no key may be saved,
    // even though an item exists; a file, readable or not, says one may be. The key-available flag
    // comes only from a key written in the file.
    Rig rig;
    rig.secrets->put(service, account, testKey);
    EXPECT_FALSE(rig.store().loadLocal().keyMayBeSaved);
    rig.storeJSON(R"({"port": 9100})");
    auto local = rig.store().loadLocal();
    EXPECT_TRUE(local.keyMayBeSaved);
    EXPECT_EQ(local.settings.port, 9100);
    EXPECT_FALSE(local.settings.keychainRelaydenKeyAvailable);
    // Unreadable settings were saved all the same: a key may well be in the Secret Service.
    rig.storeJSON("not JSON");
    EXPECT_TRUE(rig.store().loadLocal().keyMayBeSaved);
    rig.storeJSON(R"({"relaydenKey": "hand-written-key-0123"})");
    EXPECT_TRUE(rig.store().loadLocal().settings.keychainRelaydenKeyAvailable);
    EXPECT_EQ(rig.secrets->calls().total(), 0);
    // load() is the same with the existence test.
    rig.storeJSON(R"({"port": 9100})");
    // load() on the same file also asks the Secret Service, so the existing item sets the flag.
    EXPECT_TRUE(rig.store().load().keychainRelaydenKeyAvailable);
}

// Saved settings are a sign of a saved key unless the last key save left none in the
// Secret Service; a save that stored nothing proves nothing about what it holds. Each row
// is one run's key save, and the next run's load.
TEST(SettingsStoreLocalLoad, OnlyAKeySaveThatRemovedTheKeyLeavesNoSignOfASavedKey) {
    struct Row {
        const char* name;
        bool secretServiceThere;
        bool withKey;  // else no key and none known saved: the item is removed
        bool keyMayBeSaved;
    };
    const Row rows[] = {
        {"a key stored", true, true, true},
        {"no Secret Service: the key kept for that run only, the older one still there", false, true, true},
        {"a key stored again", true, true, true},
        {"no Secret Service: nothing removed", false, false, true},
        {"the key removed", true, false, false},
    };
    // One rig is shared by all rows, so each row's store sees what earlier rows left; only a
    // removal made with the Secret Service present clears keyMayBeSaved.
    Rig rig;
    rig.storeJSON(R"({"port": 9100})");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.secrets->setAvailable(row.secretServiceThere);
        RelaydenSettings settings;
        if (row.withKey) settings.relaydenKey = testKey;
        auto store = rig.store();
        store.saveKey(settings);
        // A fresh store plays the next run, reading only local state.
        EXPECT_EQ(rig.store().loadLocal().keyMayBeSaved, row.keyMayBeSaved);
    }
}

// A member edited by hand in the file while the application ran stays as edited,
// unless the application changed it too; every other member is the application's.
TEST(StoredSettings, ASaveKeepsWhatWasEditedInTheFileMeanwhile) {
    struct Case {
        const char* name;
        bool editedByHand;
        bool changedByApplication;
        int expectedPort;
    };
    const Case cases[] = {
        {"neither", false, false, 9000},
        {"by hand only", true, false, 9100},
        {"by the application only", false, true, 9200},
        {"both: the application's", true, true, 9200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.storeJSON(R"({"port": 9000, "backendBaseURL": "https://backend.example", "menuBarOnly": false})");
        auto store = rig.store();
        RelaydenSettings settings = store.load();
        // The file changes after load, as a hand edit would, before the application saves.
        if (c.editedByHand) {
            rig.storeJSON(R"({"port": 9100, "backendBaseURL": "https://by-hand.example", "menuBarOnly": false})");
        }
        if (c.changedByApplication) settings.port = 9200;
        // menuBarOnly is changed by the application in every case, so true is written whatever
        // happened to port.
        settings.menuBarOnly = true;
        store.save(settings);
        JSONValue stored = rig.storedJSON();
        EXPECT_EQ(stored.getDouble("port"), c.expectedPort);
        EXPECT_EQ(*stored.getString("backendBaseURL"),
                  c.editedByHand ? "https://by-hand.example" : "https://backend.example");
        EXPECT_EQ(stored.getBool("menuBarOnly"), true);
        // The next save, with nothing new on either side, keeps the result; a later change
        // of the application's own wins over a hand edit.
        store.save(settings);
        // Saving the same settings again leaves the stored JSON equal to the first result.
        EXPECT_EQ(rig.storedJSON(), stored);
        settings.backendBaseURL = "https://changed-here.example";
        store.save(settings);
        EXPECT_EQ(*rig.storedJSON().getString("backendBaseURL"), "https://changed-here.example");
        // port keeps its result from the first save, as the application did not change it again.
        EXPECT_EQ(rig.storedJSON().getDouble("port"), c.expectedPort);
    }
}

namespace {

// A store whose key save waits at the keyring's prompt until released.
struct PromptRig : Rig {
    // A locked item is already saved and prompts are never answered, so a key save that needs the
    // unlock blocks until the test releases it.
    PromptRig() {
        secrets->put(service, account, "sk-saved-before-0123456789", /*locked=*/true);
        secrets->setPromptNeverAnswered(true);
    }
};

}  // namespace

// A key save waiting at the keyring's prompt holds up no load or save of the settings
// file; were the run to end meanwhile, the next one is told that the key was not stored.
TEST(SettingsKey, AKeySaveWaitingAtThePromptHoldsUpNothingAndIsToldIfNeverAnswered) {
    PromptRig rig;
    auto store = rig.store();
    RelaydenSettings settings = store.load();
    settings.relaydenKey = testKey;
    // The key save runs on its own thread and blocks at the prompt; once released it reports the
    // key as stored.
    std::thread save([&] { EXPECT_FALSE(store.saveKey(settings).keyKeptInMemoryOnly); });
    while (rig.secrets->openPrompts() == 0) std::this_thread::yield();
    settings.menuBarOnly = true;
    // The settings file write completes and reports no error while the key save is still waiting.
    EXPECT_EQ(store.saveSettingsFile(settings).settingsWriteError, "");
    EXPECT_EQ(rig.storedJSON().getBool("menuBarOnly"), true);
    // The pending mark comes from this store's own save, so its own loadLocal does not report it.
    EXPECT_FALSE(store.loadLocal().keyOfLastRunNotStored);  // this run's own save
    // The next runs, had this one ended now: each told, naming the key, until one acts on it.
    auto next = rig.store();
    // A new store sees the pending mark and is told which key it was for; the mark lets the key be
    // matched but does not contain its text.
    auto told = next.loadLocal().keyOfLastRunNotStored;
    ASSERT_TRUE(told && told->key);
    EXPECT_TRUE(told->key->matches(testKey));
    EXPECT_FALSE(told->key->matches("sk-saved-before-0123456789"));
    EXPECT_EQ(rig.bytes->readMark(SettingsBytesStore::Mark::keySavePending)->find(testKey), std::string::npos);
    // Each new run is told again until one calls keyOfLastRunSettled.
    EXPECT_TRUE(rig.store().loadLocal().keyOfLastRunNotStored);
    next.keyOfLastRunSettled();
    EXPECT_FALSE(rig.store().loadLocal().keyOfLastRunNotStored);
    // The user unlocks: the key is stored, and no mark is left.
    rig.secrets->setPromptNeverAnswered(false);
    // Once the prompt is answered the key is written under the current service and the pending
    // mark is cleared.
    save.join();
    EXPECT_EQ(rig.secret(service), testKey);
    EXPECT_FALSE(rig.bytes->hasMark(SettingsBytesStore::Mark::keySavePending));
}

// The Secret Service ends while the save's prompt is open: the key is kept for this run.
TEST(SettingsKey, AKeySaveWhosePromptVanishesIsKeptForThisRun) {
    // The Secret Service goes away while the save waits at its prompt, so saveKey returns with the
    // key kept in memory only.
    PromptRig rig;
    auto store = rig.store();
    RelaydenSettings settings = store.load();
    settings.relaydenKey = testKey;
    std::thread vanish([&] {
        while (rig.secrets->openPrompts() == 0) std::this_thread::yield();
        rig.secrets->setAvailable(false);
    });
    EXPECT_TRUE(store.saveKey(settings).keyKeptInMemoryOnly);
    vanish.join();
    // The next run is told, and the key there still counts as stored.
    EXPECT_TRUE(rig.store().loadLocal().keyOfLastRunNotStored);
    // The noKeyStored mark is not set, so the key saved before still counts as possibly stored.
    EXPECT_FALSE(rig.bytes->hasMark(SettingsBytesStore::Mark::noKeyStored));
    settings.relaydenKey.clear();
    // This store still resolves the in-memory key after the caller's copy is cleared.
    EXPECT_EQ(store.resolvingRelaydenKey(settings, false).relaydenKey, testKey);
}
