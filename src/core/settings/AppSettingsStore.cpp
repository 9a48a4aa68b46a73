/*
 * Loads and saves the application's settings from four sources: the stored JSON file, the bundled
 * transport defaults, the environment, and an API key kept in the Secret Service. A load reads the
 * file under fileLock_ and fills missing values. It also records what the file held and what the
 * application had (fileSeen_, settingsSeen_), so a later save can tell hand edits from the
 * application's own changes. A save runs the key part under keyLock_ first, then the file part
 * under fileLock_. Key lookups try the current service name, then the legacy ones. marks_ hears of
 * each key save's start and end and of each lookup's finding, and a key the Secret Service would
 * not take stays in sessionKey_ for the run.
 */
#include "settings/AppSettingsStore.h"

#include <algorithm>

#include "settings/LibsecretSecretStore.h"
#include "support/AtomicFile.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/ResourceFolders.h"
#include "support/Text.h"

namespace relayden {

namespace {

constexpr const char* builtInClientVersion = "sdk-1.0.13";

// The first of the two keys whose value is not blank, trimmed.
std::optional<std::string> transportValue(const AppSettingsStore::TransportDefaults& defaults, const char* firstKey,
                                          const char* secondKey) {
    // The keys are tried in order: a blank "relaydenBaseURL" beside "RELAYDEN_BASE" = " x " yields
    // "x".
    for (const char* key : {firstKey, secondKey}) {
        auto it = defaults.find(key);
        if (it != defaults.end() && !text::isBlank(it->second)) return text::trimmed(it->second);
    }
    return std::nullopt;
}

// The current base URL trimmed, with the legacy hosted URL taken for no URL at all.
std::string withoutLegacyBaseURL(std::string_view current) {
    std::string value = text::trimmed(current);
    return value == RelaydenSettings::legacyRelaydenBaseURL ? std::string() : value;
}

// RELAYDEN_PORT when it is a decimal number from 0 to 65535 and nothing else.
std::optional<std::uint16_t> usablePort(const Environment& environment) {
    auto value = environment.get("RELAYDEN_PORT");
    // An empty variable counts as unset. The range check keeps the cast to uint16_t from wrapping,
    // so 70000 is refused rather than becoming 4464.
    if (!value || value->empty()) return std::nullopt;
    auto number = text::parseInt(*value, 10);
    if (!number || *number < 0 || *number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

}  // namespace

// marks_ is built from defaults_, the member that already holds the moved pointer. The parameter
// is empty by then, and this works because defaults_ is declared before marks_.
AppSettingsStore::AppSettingsStore(std::shared_ptr<SettingsBytesStore> defaults, Environment environment,
                                   std::function<TransportDefaults()> bundledTransportDefaults,
                                   std::shared_ptr<SecretStore> secrets, std::string keychainService,
                                   std::vector<std::string> legacyKeychainServices, std::string keychainAccount)
    : defaults_(std::move(defaults)),
      environment_(std::move(environment)),
      bundledTransportDefaults_(std::move(bundledTransportDefaults)),
      secrets_(std::move(secrets)),
      keychainService_(std::move(keychainService)),
      legacyKeychainServices_(std::move(legacyKeychainServices)),
      keychainAccount_(std::move(keychainAccount)),
      marks_(defaults_) {}

std::unique_ptr<AppSettingsStore> AppSettingsStore::forUser(const Environment& environment) {
    // The bundled-defaults loader is passed as a function, so every load reads the resource again.
    return std::make_unique<AppSettingsStore>(
        std::make_shared<FileSettingsBytesStore>(FileSettingsBytesStore::userSettingsPath(environment)), environment,
        &AppSettingsStore::loadBundledTransportDefaults, std::make_shared<LibsecretSecretStore>(),
        defaultKeychainService, std::vector<std::string>{legacyKeychainService}, defaultKeychainAccount);
}

namespace {

// Every read of the file goes through this. No bytes and bytes that fail to decode both give
// nullopt, so only the bytes themselves tell the two apart, as saveSettingsFile checks.
std::optional<RelaydenSettings> decodedSettings(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    try {
        return RelaydenSettings::fromJSON(JSONReader::parse(*bytes));
    } catch (const std::exception&) {
        // Unusable content counts as nothing stored.
        return std::nullopt;
    }
}

// A member of the settings file edited by hand while the application ran (it differs
// from what was last seen there), and not changed by the application since, stays as
// edited, on this save and on the later ones, until the application changes it.
void keepHandEdits(RelaydenSettings& stored, const RelaydenSettings& settings, const RelaydenSettings& file,
                   const std::optional<RelaydenSettings>& fileSeen, const std::optional<RelaydenSettings>& settingsSeen,
                   unsigned& handOwned) {
    // Each member takes the next bit of handOwned in call order: port is bit 1, relaydenBaseURL
    // bit 2, and so on to menuBarOnly at bit 64. That order must stay the same from one save to
    // the next. For example, if the file's port is edited from 8000 to 9000 while the
    // application's stays put, stored takes 9000 and bit 1 is set. On later saves the file equals
    // fileSeen_, but the set bit still keeps 9000.
    unsigned bit = 1;
    auto keep = [&](auto member) {
        // Without settingsSeen (nothing loaded or saved yet), every member counts as changed by
        // the application, and the application's value is written.
        bool changedHere = !settingsSeen || settings.*member != (*settingsSeen).*member;
        bool editedByHand = !fileSeen || file.*member != (*fileSeen).*member;
        if (changedHere) {
            // A change by the application clears the member's bit, which ends any earlier hand
            // ownership of it.
            handOwned &= ~bit;
        } else if (editedByHand || (handOwned & bit)) {
            stored.*member = file.*member;
            handOwned |= bit;
        }
        bit <<= 1;
    };
    // relaydenKey is left out: saveSettingsFile has already copied it from the file.
    keep(&RelaydenSettings::port);
    keep(&RelaydenSettings::relaydenBaseURL);
    keep(&RelaydenSettings::backendBaseURL);
    keep(&RelaydenSettings::localAgentEndpoint);
    keep(&RelaydenSettings::clientVersion);
    keep(&RelaydenSettings::launchAtLogin);
    keep(&RelaydenSettings::menuBarOnly);
}

// Writes the stored form (all eight members, sorted, the key as given); a write that
// fails is told in the result.
void writeStored(SettingsBytesStore& defaults, const RelaydenSettings& stored, AppSettingsSaveResult& result) {
    auto bytes = JSONWriter::write(stored.toJSON(), JSONStyle::prettySorted());
    if (!bytes) return;
    bytes->push_back('\n');
    try {
        defaults.writeBytes(*bytes);
    } catch (const std::exception& error) {
        // The write's exception becomes the result's message, so callers read the failure from
        // settingsWriteError instead of catching.
        result.settingsWriteError = error.what();
    }
}

}  // namespace

bool AppSettingsStore::hasSessionKey() const {
    // Takes sessionKeyLock_ and never keyLock_, so loads under fileLock_ are not held up by a
    // Secret Service call in progress.
    std::lock_guard lock(sessionKeyLock_);
    return !sessionKey_.empty();
}

LocalSettings AppSettingsStore::loadLocalLocked() {
    // A store built without a provider gets no transport defaults.
    TransportDefaults transport = bundledTransportDefaults_ ? bundledTransportDefaults_() : TransportDefaults();
    const std::optional<std::string> bytes = defaults_->readBytes();
    LocalSettings local;
    // Decided from whether the file has any bytes at all, readable or not.
    local.keyMayBeSaved = marks_.keyMayBeSaved(bytes.has_value());
    RelaydenSettings& settings = local.settings;
    fileSeen_ = decodedSettings(bytes);
    // A fresh read resets hand ownership: what the file holds now becomes the baseline against
    // which later edits are compared.
    handOwned_ = 0;
    if (fileSeen_) {
        settings = *fileSeen_;
        // With a readable file, only missing values are filled, transport defaults first and the
        // environment second. Without one, the environment (onlyWhenMissing false) overrides the
        // transport defaults.
        applyTransportDefaults(settings, transport, true);
        applyEnvironmentDefaults(settings, true);
    } else {
        applyTransportDefaults(settings, transport, true);
        applyEnvironmentDefaults(settings, false);
    }
    // Only an inline key or a session key counts here; the Secret Service is not asked.
    settings.keychainRelaydenKeyAvailable = settings.hasInlineRelaydenKey() || hasSessionKey();
    // settingsSeen_ takes the settings after defaults were applied, while fileSeen_ keeps the file
    // as decoded; keepHandEdits compares each with its own counterpart.
    settingsSeen_ = settings;
    return local;
}

LocalSettings AppSettingsStore::loadLocal() {
    std::lock_guard lock(fileLock_);
    LocalSettings local = loadLocalLocked();
    // Only loadLocal reports the last run's unstored key; load() leaves it out.
    local.keyOfLastRunNotStored = marks_.unstoredKeyOfLastRun();
    return local;
}

// Trimmed as saveKey trims the key, so the marks compare the same text.
void AppSettingsStore::keySaveAsked(std::string_view key) { marks_.saveAsked(text::trimmed(key)); }

void AppSettingsStore::keyOfLastRunSettled() { marks_.settleKeyOfLastRun(); }

RelaydenSettings AppSettingsStore::load() {
    RelaydenSettings settings;
    {
        std::lock_guard lock(fileLock_);
        // The file lock is released before the key lock is taken, so a slow Secret Service never
        // holds up file operations.
        settings = loadLocalLocked().settings;
    }
    if (!settings.keychainRelaydenKeyAvailable) {
        std::lock_guard lock(keyLock_);
        // Only looks the item up without reading it; an unknown answer leaves the key reported as
        // unavailable.
        settings.keychainRelaydenKeyAvailable = keychainAPIKeyPresence() == KeyPresence::present;
    }
    return settings;
}

AppSettingsSaveResult AppSettingsStore::save(const RelaydenSettings& settings) {
    // saveKey runs first. When forgetKeyInFile rewrites the file, saveSettingsFile then reads that
    // rewrite as its previous content.
    AppSettingsSaveResult result = saveKey(settings);
    AppSettingsSaveResult file = saveSettingsFile(settings);
    // A file error from either part is kept, with the file part's message winning when both fail.
    // keyKeptInMemoryOnly comes from saveKey alone.
    if (!file.settingsWriteError.empty()) result.settingsWriteError = file.settingsWriteError;
    result.unreadableSettingsCopy = file.unreadableSettingsCopy;
    return result;
}

AppSettingsSaveResult AppSettingsStore::saveKey(const RelaydenSettings& settings) {
    std::lock_guard lock(keyLock_);
    AppSettingsSaveResult result;
    // Where both locks are held in this code, keyLock_ is always taken before sessionKeyLock_, as
    // here and in resolvingRelaydenKey.
    auto keepForThisRun = [this](std::string key) {
        std::lock_guard session(sessionKeyLock_);
        sessionKey_ = std::move(key);
    };
    if (settings.hasInlineRelaydenKey()) {
        const std::string key = text::trimmed(settings.relaydenKey);
        // Marking the start before the write and the end after it lets the next start tell that a
        // save never ended.
        marks_.saveStarts(key);
        // awaitAnswer is true, so a write that times out is checked by reading back until the
        // Secret Service answers.
        const bool stored = saveKeychainAPIKey(key, true);
        marks_.saveEnded(key, stored ? KeySaveMarks::SaveEnd::stored : KeySaveMarks::SaveEnd::notStored);
        if (stored) {
            // A stored key clears any session key, so resolvingRelaydenKey goes to the Secret
            // Service afterwards.
            keepForThisRun({});
            forgetKeyInFile(result);
        } else {
            // Never written anywhere in the clear: it lives in memory until the run ends.
            keepForThisRun(key);
            result.keyKeptInMemoryOnly = true;
        }
    } else if (!settings.keychainRelaydenKeyAvailable) {
        keepForThisRun({});
        // A key that the Secret Service could not be asked about may well exist: keep it.
        if (!keyPresenceUnknown_ && deleteKeychainAPIKey()) marks_.saveEnded({}, KeySaveMarks::SaveEnd::removed);
        forgetKeyInFile(result);
    }
    return result;
}

// A key written into the settings file by hand gives way to the one just stored, or
// goes with the one just removed.
void AppSettingsStore::forgetKeyInFile(AppSettingsSaveResult& result) {
    // Reads the file afresh rather than trusting fileSeen_, so a key typed by hand since the last
    // read is found too.
    std::lock_guard lock(fileLock_);
    std::optional<RelaydenSettings> file = decodedSettings(defaults_->readBytes());
    if (!file || file->relaydenKey.empty()) return;
    file->relaydenKey.clear();
    writeStored(*defaults_, *file, result);
    // fileSeen_ is cleared alike, keeping it equal to what the file now holds.
    if (fileSeen_) fileSeen_->relaydenKey.clear();
}

AppSettingsSaveResult AppSettingsStore::saveSettingsFile(const RelaydenSettings& settings) {
    std::lock_guard lock(fileLock_);
    AppSettingsSaveResult result;
    // Bytes that fail to decode mark an unreadable file. No bytes at all mark a first save, which
    // is what triggers settingsFirstSaved below.
    const std::optional<std::string> previousBytes = defaults_->readBytes();
    const std::optional<RelaydenSettings> previous = decodedSettings(previousBytes);
    RelaydenSettings stored = settings;
    // The application's key never goes into the file; one written there by hand is saveKey's to replace.
    stored.relaydenKey = previous ? previous->relaydenKey : std::string();
    // Works on a copy that is committed only when the write succeeds, so a failed save leaves the
    // baseline as it was.
    unsigned handOwned = handOwned_;
    if (previous) keepHandEdits(stored, settings, *previous, fileSeen_, settingsSeen_, handOwned);
    try {
        // A file we could not read may hold a port, a URL or a key typed by hand: it
        // is kept as it was before we write over it, and nothing is written without that.
        if (previousBytes && !previous) result.unreadableSettingsCopy = defaults_->keepCopy(*previousBytes);
    } catch (const std::exception& error) {
        result.settingsWriteError = error.what();
        return result;
    }
    writeStored(*defaults_, stored, result);
    if (!previousBytes && result.settingsWriteError.empty()) {
        // Only the first successful write of a new file records whether the key then lives in the
        // Secret Service alone (available but not inline).
        marks_.settingsFirstSaved(settings.keychainRelaydenKeyAvailable && !settings.hasInlineRelaydenKey());
    }
    if (result.settingsWriteError.empty()) {
        // fileSeen_ becomes what was actually written, hand edits and the file's key included, not
        // the settings that were passed in.
        fileSeen_ = stored;
        settingsSeen_ = settings;
        handOwned_ = handOwned;
    }
    return result;
}

void AppSettingsStore::applyTransportDefaults(RelaydenSettings& settings, const TransportDefaults& defaults,
                                              bool onlyWhenMissing) const {
    // With onlyWhenMissing a set value stays. A missing base URL with no transport value falls
    // back to the current value trimmed, where the legacy URL becomes empty.
    if (!onlyWhenMissing || RelaydenSettings::isMissingRelaydenBaseURL(settings.relaydenBaseURL)) {
        auto value = transportValue(defaults, "relaydenBaseURL", "RELAYDEN_BASE");
        settings.relaydenBaseURL = value ? *value : withoutLegacyBaseURL(settings.relaydenBaseURL);
    }
    if (!onlyWhenMissing || settings.backendBaseURL.empty()) {
        if (auto value = transportValue(defaults, "backendBaseURL", "CURSOR_BACKEND_BASE_URL")) {
            settings.backendBaseURL = *value;
        }
    }
    if (!onlyWhenMissing || settings.localAgentEndpoint.empty()) {
        if (auto value = transportValue(defaults, "localAgentEndpoint", "CURSOR_LOCAL_AGENT_ENDPOINT")) {
            settings.localAgentEndpoint = *value;
        }
    }
    // A clientVersion still equal to the built-in one counts as missing, so a transport default
    // replaces it.
    if (!onlyWhenMissing || settings.clientVersion.empty() || settings.clientVersion == builtInClientVersion) {
        if (auto value = transportValue(defaults, "clientVersion", "CURSOR_SDK_CLIENT_VERSION")) {
            settings.clientVersion = *value;
        }
    }
}

void AppSettingsStore::applyEnvironmentDefaults(RelaydenSettings& settings, bool onlyWhenMissing) const {
    // Only the default port counts as missing: a stored 9000 stays 9000, while a stored 8787 takes
    // RELAYDEN_PORT=8080. An unusable variable changes nothing.
    if (!onlyWhenMissing || settings.port == 8787) {
        if (auto port = usablePort(environment_)) settings.port = *port;
    }
    if (!onlyWhenMissing || RelaydenSettings::isMissingRelaydenBaseURL(settings.relaydenBaseURL)) {
        auto value = environment_.get("RELAYDEN_BASE");
        // Unlike the transport defaults, a set but empty RELAYDEN_BASE is taken as it is.
        settings.relaydenBaseURL = value ? std::string(*value) : withoutLegacyBaseURL(settings.relaydenBaseURL);
    }
    // Environment values are taken as they are: set but empty empties the setting.
    auto fill = [&](std::string& field, const char* variable, bool missing) {
        if (onlyWhenMissing && !missing) return;
        if (auto value = environment_.get(variable)) field = std::string(*value);
    };
    fill(settings.backendBaseURL, "CURSOR_BACKEND_BASE_URL", settings.backendBaseURL.empty());
    fill(settings.localAgentEndpoint, "CURSOR_LOCAL_AGENT_ENDPOINT", settings.localAgentEndpoint.empty());
    fill(settings.clientVersion, "CURSOR_SDK_CLIENT_VERSION",
         settings.clientVersion.empty() || settings.clientVersion == builtInClientVersion);
}

AppSettingsStore::TransportDefaults AppSettingsStore::parseTransportDefaults(std::string_view json) {
    TransportDefaults defaults;
    try {
        JSONValue value = JSONReader::parse(json);
        const JSONObject* object = value.objectValue();
        if (!object) return defaults;
        for (const auto& member : *object) {
            const std::string* text = member.value.stringValue();
            if (!text) continue;
            std::string trimmed = text::trimmed(*text);
            if (!trimmed.empty()) defaults[member.key] = std::move(trimmed);
        }
    } catch (const std::exception&) {
        return {};
    }
    return defaults;
}

AppSettingsStore::TransportDefaults AppSettingsStore::loadBundledTransportDefaults() {
    return loadTransportDefaults(ResourceFolders::defaultSearchRoots());
}

AppSettingsStore::TransportDefaults AppSettingsStore::loadTransportDefaults(const std::vector<std::filesystem::path>& roots) {
    auto path = ResourceFolders::find(transportDefaultsResourceName, roots);
    if (!path) return {};
    auto bytes = AtomicFile::readRegularFile(*path);
    return bytes ? parseTransportDefaults(*bytes) : TransportDefaults();
}

RelaydenSettings AppSettingsStore::resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) {
    // A unique_lock rather than a lock_guard, because readKeychainAPIKey releases and retakes it
    // around an unlock prompt.
    std::unique_lock lock(keyLock_);
    if (settings.hasInlineRelaydenKey()) return settings;
    RelaydenSettings resolved = settings;
    // Set on the copy before any lookup, so every successful return carries a key, and a throw
    // leaves the caller's settings untouched.
    resolved.keychainRelaydenKeyAvailable = true;
    {
        std::lock_guard session(sessionKeyLock_);
        if (!sessionKey_.empty()) {
            resolved.relaydenKey = sessionKey_;
            return resolved;
        }
    }
    // A caller that already knows an item exists goes straight to the read. Otherwise absent and
    // unknown throw different errors before any read is attempted.
    if (!settings.keychainRelaydenKeyAvailable) {
        switch (keychainAPIKeyPresence()) {
            case KeyPresence::present: break;
            case KeyPresence::absent: throw AppSettingsStoreError::missingRelaydenKey();
            case KeyPresence::unknown: throw AppSettingsStoreError::secretServiceUnavailable();
        }
    }
    resolved.relaydenKey = readKeychainAPIKey(allowUserPrompt, lock);
    return resolved;
}

std::vector<std::string> AppSettingsStore::keychainLookupServices() const {
    // Current service first, then the legacy names, all trimmed, with blanks and duplicates
    // dropped: current " a " with legacy {"a", "b"} gives {"a", "b"}.
    std::vector<std::string> services;
    auto add = [&](std::string_view name) {
        std::string trimmed = text::trimmed(name);
        if (!trimmed.empty() && std::find(services.begin(), services.end(), trimmed) == services.end()) {
            services.push_back(std::move(trimmed));
        }
    };
    add(keychainService_);
    for (const auto& legacy : legacyKeychainServices_) add(legacy);
    return services;
}

AppSettingsStore::KeyPresence AppSettingsStore::keychainAPIKeyPresence() {
    bool unanswered = false;
    // The first found or locked item ends the search as present. With none found, an unavailable
    // or unanswered service anywhere makes the result unknown rather than absent.
    for (const auto& service : keychainLookupServices()) {
        switch (secrets_->find(service, keychainAccount_)) {
            case SecretLookupStatus::found:
            case SecretLookupStatus::locked:
                keyPresenceUnknown_ = false;
                marks_.keyFound(true);
                return KeyPresence::present;
            case SecretLookupStatus::unavailable:
            case SecretLookupStatus::noAnswer: unanswered = true; break;
            case SecretLookupStatus::notFound: break;
        }
    }
    // Recorded so that saveKey will not delete an item it could not see.
    keyPresenceUnknown_ = unanswered;
    if (unanswered) return KeyPresence::unknown;
    marks_.keyFound(false);
    return KeyPresence::absent;
}

std::string AppSettingsStore::readKeychainAPIKey(bool allowUserPrompt, std::unique_lock<std::mutex>& lock) {
    for (const auto& service : keychainLookupServices()) {
        // The first read never prompts; only a locked item is read again with the prompt, and only
        // when allowUserPrompt.
        SecretLookup lookup = secrets_->read(service, keychainAccount_, false);
        if (lookup.status == SecretLookupStatus::locked && allowUserPrompt) {
            // The user may take their time over the prompt, or quit: nobody else waits for it.
            lock.unlock();
            lookup = secrets_->read(service, keychainAccount_, true);
            // Retaken before the outcome is recorded, because keyPresenceUnknown_ and marks_ are
            // kept under keyLock_.
            lock.lock();
        }
        switch (lookup.status) {
            case SecretLookupStatus::notFound: continue;
            case SecretLookupStatus::locked:
                // Still there, only locked (the unlock was not allowed, declined or failed): never "missing".
                keyPresenceUnknown_ = false;
                marks_.keyFound(true);
                throw AppSettingsStoreError::keychainPermissionRequired();
            case SecretLookupStatus::unavailable:
            case SecretLookupStatus::noAnswer:
                keyPresenceUnknown_ = true;
                throw AppSettingsStoreError::secretServiceUnavailable();
            case SecretLookupStatus::found: break;
        }
        keyPresenceUnknown_ = false;
        // An empty or non-UTF-8 secret counts as no usable key.
        if (lookup.secret.empty() || !text::isValidUTF8(lookup.secret)) throw AppSettingsStoreError::missingRelaydenKey();
        marks_.keyFound(true);
        // Under an earlier service name: move it, and drop the old item only once the new one
        // stands. A write that does not answer is not waited for: this read holds the key's lock.
        if (service != keychainService_ && saveKeychainAPIKey(lookup.secret, false)) {
            secrets_->remove(service, keychainAccount_);
        }
        return lookup.secret;
    }
    // Reached only when every service answered notFound.
    keyPresenceUnknown_ = false;
    marks_.keyFound(false);
    throw AppSettingsStoreError::missingRelaydenKey();
}

bool AppSettingsStore::saveKeychainAPIKey(std::string_view key, bool awaitAnswer) {
    std::string trimmed = text::trimmed(key);
    // A key that is empty after trimming removes the item instead, and counts as saved.
    if (trimmed.empty()) {
        deleteKeychainAPIKey();
        return true;
    }
    SecretWriteStatus written = secrets_->write(keychainService_, keychainAccount_, trimmed);
    // A time-out is no refusal: the Secret Service may still store the key. Once it
    // answers again, what it holds tells.
    while (awaitAnswer && written == SecretWriteStatus::noAnswer) {
        SecretLookup back = secrets_->read(keychainService_, keychainAccount_, false);
        // A read that gets no answer is retried at once; the loop ends only when the Secret
        // Service answers.
        if (back.status == SecretLookupStatus::noAnswer) continue;
        const bool holdsKey = back.status == SecretLookupStatus::found && back.secret == trimmed;
        written = holdsKey ? SecretWriteStatus::stored : SecretWriteStatus::notStored;
    }
    if (written != SecretWriteStatus::stored) return false;
    keyPresenceUnknown_ = false;
    // Once the key is stored under the current name, copies under legacy names are removed, and
    // those results are ignored.
    for (const auto& legacy : legacyKeychainServices_) {
        if (legacy != keychainService_) secrets_->remove(legacy, keychainAccount_);
    }
    return true;
}

bool AppSettingsStore::deleteKeychainAPIKey() {
    bool removed = true;
    // Placing removed second in the && keeps remove from being skipped after a failure, so every
    // service is tried.
    for (const auto& service : keychainLookupServices()) removed = secrets_->remove(service, keychainAccount_) && removed;
    return removed;
}

}  // namespace relayden
