#pragma once
// The user's settings between runs, and the settings the application starts
// with. Four sources take part:
//   - the stored settings: one JSON object in a bytes store, by default the file
//     ${XDG_CONFIG_HOME:-~/.config}/relayden/settings.v1.json (mode 0600);
//   - the transport defaults: string members of RelaydenTransportDefaults.json
//     among the application's resources (support/ResourceFolders.h);
//   - the environment: RELAYDEN_PORT, RELAYDEN_BASE, CURSOR_BACKEND_BASE_URL,
//     CURSOR_LOCAL_AGENT_ENDPOINT, CURSOR_SDK_CLIENT_VERSION;
//   - the API key: one item of the Secret Service (service = the application id,
//     account "relayden-key"), never the settings file.
// With nothing usable stored, the environment wins over the transport defaults,
// which win over the built-in defaults. With stored settings, a missing value is
// filled from the transport defaults first and from the environment only if still
// missing; the port takes RELAYDEN_PORT whenever the stored port is 8787.
//
// The settings file and the key have a lock each: a Secret Service that is slow, or
// waits for the user at its prompt, holds up no load or save of the file. The key's
// operations never overlap, except while an unlock prompt waits for the user: the
// store is free for the others meanwhile. The store calls nothing back, and never
// cancels a Secret Service call: a caller that stops waiting abandons it.
//
// A save writes only what the application changed: a member edited by hand in the file
// while the application ran, and left alone by the application, stays as edited.
//
//   auto store = AppSettingsStore::forUser();
//   RelaydenSettings settings = store->load();           // never prompts, never fails
//   auto local = store->loadLocal();                      // the same without the Secret Service
//   auto saved = store->save(settings);                   // never throws
//   if (saved.keyKeptInMemoryOnly) ...                     // tell the user the key is not stored
//   settings = store->resolvingRelaydenKey(settings, true);  // throws AppSettingsStoreError

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/RelaydenSettings.h"
#include "settings/AppSettingsStoreError.h"
#include "settings/KeySaveMarks.h"
#include "settings/SecretStore.h"
#include "settings/SettingsBytesStore.h"
#include "support/Environment.h"

namespace relayden {

struct AppSettingsSaveResult {
    // The settings held an inline key that could not be put into the Secret
    // Service (none running, or it refused): the store keeps it in memory for this
    // run only and wrote it nowhere.
    bool keyKeptInMemoryOnly = false;
    // Why the settings file could not be written; empty when it was.
    std::string settingsWriteError;
    // The stored settings could not be read (not JSON, a member of the wrong type):
    // where their bytes were kept before this save replaced them; empty otherwise.
    std::string unreadableSettingsCopy;
};

// The settings as far as they are known without the Secret Service.
struct LocalSettings {
    // keychainRelaydenKeyAvailable holds only for an inline key or one kept for this run.
    RelaydenSettings settings;
    // A key may be in the Secret Service, worth waiting for: the last key save stored one
    // or a read found one; or, where neither that nor the contrary is known (settings left
    // by earlier versions), settings were saved before (readable or not).
    bool keyMayBeSaved = false;
    // The key typed last in an earlier run was not seen stored (its save failed, or had not
    // ended when that run did): a key in the Secret Service may be an older one. It names
    // the key typed last, where the mark does.
    std::optional<KeySaveMarks::Unstored> keyOfLastRunNotStored;
};

class AppSettingsStore {
public:
    using TransportDefaults = std::map<std::string, std::string>;

    static constexpr const char* defaultKeychainService = RelaydenBrand::applicationID;
    // The id of earlier versions; a key saved under it moves to the current one when first read.
    static constexpr const char* legacyKeychainService = "app.relayden.RelaydenBar";
    static constexpr const char* defaultKeychainAccount = "relayden-key";
    static constexpr const char* transportDefaultsResourceName = "RelaydenTransportDefaults.json";

    AppSettingsStore(std::shared_ptr<SettingsBytesStore> defaults, Environment environment,
                     std::function<TransportDefaults()> bundledTransportDefaults, std::shared_ptr<SecretStore> secrets,
                     std::string keychainService, std::vector<std::string> legacyKeychainServices,
                     std::string keychainAccount);

    // The application's store: the user's settings file, the given environment
    // (the process's by default), the bundled transport defaults and the Secret
    // Service under the default service names.
    static std::unique_ptr<AppSettingsStore> forUser(const Environment& environment = Environment::process());

    // Never fails and never prompts. Tells whether a key item exists without reading it.
    RelaydenSettings load();
    // load() without the existence test: reads nothing but the settings file, so a Secret
    // Service that is slow or hung cannot hold it up. The first resolvingRelaydenKey() finds the item.
    // It also reads what an earlier run left pending (KeySaveMarks).
    LocalSettings loadLocal();
    // A key save asked now, to run later (behind other calls on the Secret Service): the
    // next start is told the key was not stored unless a save stores it first. Never asks
    // the Secret Service.
    void keySaveAsked(std::string_view key);
    // The user acted on the key of the last run not stored, or it was found in the Secret
    // Service: the next start tells no more of it.
    void keyOfLastRunSettled();
    // saveKey, then saveSettingsFile.
    AppSettingsSaveResult save(const RelaydenSettings& settings);
    // The key part of a save: an inline key goes to the Secret Service (and leaves the
    // settings file, where one was written by hand); without one, and with
    // keychainRelaydenKeyAvailable false, the key item is removed (never on the strength
    // of a Secret Service that could not be asked), and a key in the file with it. May wait
    // for the Secret Service and its prompt, and for one that does not answer in time:
    // it may still store the key, so it is asked again until it answers, and what it then
    // holds tells. What the save's end means for the marks beside the settings is
    // KeySaveMarks' (marked from keySaveAsked(), when the caller asked first).
    // Sets only keyKeptInMemoryOnly.
    AppSettingsSaveResult saveKey(const RelaydenSettings& settings);
    // The settings file part of a save; never asks the Secret Service and never writes a
    // key (a key written there by hand stays until saveKey replaces or removes it). Sets
    // only settingsWriteError and unreadableSettingsCopy.
    AppSettingsSaveResult saveSettingsFile(const RelaydenSettings& settings);
    // The settings with the key filled in from the Secret Service and
    // keychainRelaydenKeyAvailable set; unchanged when the key is inline. The
    // Secret Service may ask the user to unlock only when allowUserPrompt; while
    // its prompt is open the store serves other callers.
    // Throws AppSettingsStoreError: missingRelaydenKey when no usable item exists,
    // keychainPermissionRequired when one exists but cannot be read now (locked,
    // unlock declined or failed), secretServiceUnavailable when the Secret Service
    // is not on the bus or does not answer (whether a key is saved is unknown).
    RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt);

    // The string members of the bundled resource, trimmed, blank ones dropped;
    // empty when it is missing or not a JSON object. Read anew on every call.
    static TransportDefaults loadBundledTransportDefaults();
    // The same from the first of these folders that holds the resource.
    static TransportDefaults loadTransportDefaults(const std::vector<std::filesystem::path>& roots);
    static TransportDefaults parseTransportDefaults(std::string_view json);

private:
    enum class KeyPresence { present, absent, unknown };

    std::vector<std::string> keychainLookupServices() const;
    KeyPresence keychainAPIKeyPresence();
    std::string readKeychainAPIKey(bool allowUserPrompt, std::unique_lock<std::mutex>& lock);
    // True once the Secret Service holds the key. A write that gets no answer may still
    // store it: with awaitAnswer the Secret Service is asked until it answers, and what it
    // then holds tells; without, the write counts as not stored.
    bool saveKeychainAPIKey(std::string_view key, bool awaitAnswer);
    // False when an item may be left.
    bool deleteKeychainAPIKey();
    void applyTransportDefaults(RelaydenSettings& settings, const TransportDefaults& defaults, bool onlyWhenMissing) const;
    void applyEnvironmentDefaults(RelaydenSettings& settings, bool onlyWhenMissing) const;
    LocalSettings loadLocalLocked();
    bool hasSessionKey() const;
    void forgetKeyInFile(AppSettingsSaveResult& result);

    std::shared_ptr<SettingsBytesStore> defaults_;
    Environment environment_;
    std::function<TransportDefaults()> bundledTransportDefaults_;
    std::shared_ptr<SecretStore> secrets_;
    std::string keychainService_;
    std::vector<std::string> legacyKeychainServices_;
    std::string keychainAccount_;

    // The Secret Service's operations and what they leave known.
    std::mutex keyLock_;
    // The last look at the Secret Service got no answer: whether a key is saved is
    // unknown, so nothing may be deleted on the belief that there is none.
    bool keyPresenceUnknown_ = false;
    // What the Secret Service is known to hold, and the key typed last not seen stored.
    KeySaveMarks marks_;

    // A key that the Secret Service did not take, for the rest of this run.
    mutable std::mutex sessionKeyLock_;
    std::string sessionKey_;

    // The settings file. What it held when last read or written, and the settings the
    // application had then, tell a member edited by hand since from one the application changed.
    std::mutex fileLock_;
    std::optional<RelaydenSettings> fileSeen_;
    std::optional<RelaydenSettings> settingsSeen_;
    // Members (one bit each) whose hand edit stays until the application changes them.
    unsigned handOwned_ = 0;
};

}  // namespace relayden
