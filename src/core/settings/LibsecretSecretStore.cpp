#include "settings/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>

#include "model/RelaydenSettings.h"

namespace relayden {

namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// Two string attributes; the schema name is not matched, so items stored by other
// tools under the same service and account count too.
const SecretSchema* keySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.relayden.Relayden.APIKey";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Borrows the texts: they must outlive the table.
Attributes attributesFor(const std::string& service, const std::string& account) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return attributes;
}

Service connect(SecretServiceFlags flags) {
    GError* error = nullptr;
    Service service(secret_service_get_sync(flags, nullptr, &error));
    Error owned(error);
    return owned ? nullptr : std::move(service);
}

// Every matching item, locked or not, without unlocking or loading anything.
// nullopt when the Secret Service could not be asked.
std::optional<ItemList> search(SecretService* service, const std::string& name, const std::string& account) {
    GError* error = nullptr;
    auto attributes = attributesFor(name, account);
    ItemList items(secret_service_search_sync(service, keySchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error));
    Error owned(error);
    if (owned) return std::nullopt;
    return items;
}

SecretItem* firstUnlocked(GList* items) {
    for (GList* l = items; l; l = l->next) {
        if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
    }
    return nullptr;
}

}  // namespace

SecretLookupStatus LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    Service connection = connect(SECRET_SERVICE_NONE);
    if (!connection) return SecretLookupStatus::unavailable;
    auto items = search(connection.get(), service, account);
    if (!items) return SecretLookupStatus::unavailable;
    if (!*items) return SecretLookupStatus::notFound;
    return firstUnlocked(items->get()) ? SecretLookupStatus::found : SecretLookupStatus::locked;
}

SecretLookup LibsecretSecretStore::read(const std::string& service, const std::string& account, bool allowUserPrompt) {
    Service connection = connect(SECRET_SERVICE_OPEN_SESSION);
    if (!connection) return {SecretLookupStatus::unavailable, {}};
    auto items = search(connection.get(), service, account);
    if (!items) return {SecretLookupStatus::unavailable, {}};
    if (!*items) return {SecretLookupStatus::notFound, {}};

    SecretItem* item = firstUnlocked(items->get());
    ItemList unlocked;
    if (!item) {
        if (!allowUserPrompt) return {SecretLookupStatus::locked, {}};
        // The Secret Service asks the user; a dismissed or failed prompt leaves the items locked.
        GError* error = nullptr;
        GList* unlockedItems = nullptr;
        secret_service_unlock_sync(connection.get(), items->get(), nullptr, &unlockedItems, &error);
        Error owned(error);
        unlocked.reset(unlockedItems);
        if (owned || !unlocked) return {SecretLookupStatus::locked, {}};
        item = SECRET_ITEM(unlocked->data);
    }

    GError* error = nullptr;
    bool loaded = secret_item_load_secret_sync(item, nullptr, &error);
    Error owned(error);
    if (!loaded) {
        return {secret_item_get_locked(item) ? SecretLookupStatus::locked : SecretLookupStatus::unavailable, {}};
    }
    Value value(secret_item_get_secret(item));
    if (!value) return {SecretLookupStatus::found, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {SecretLookupStatus::found, std::string(bytes ? bytes : "", bytes ? length : 0)};
}

bool LibsecretSecretStore::write(const std::string& service, const std::string& account, std::string_view secret) {
    Service connection = connect(SECRET_SERVICE_OPEN_SESSION);
    if (!connection) return false;
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto attributes = attributesFor(service, account);
    GError* error = nullptr;
    // Replaces an item with the same attributes in that collection. No schema here: it
    // would add an "xdg:schema" attribute, and the item holds service and account alone.
    bool stored = secret_service_store_sync(connection.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                            itemLabel, value.get(), nullptr, &error);
    Error owned(error);
    return stored && !owned;
}

bool LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    Service connection = connect(SECRET_SERVICE_NONE);
    if (!connection) return false;
    auto items = search(connection.get(), service, account);
    if (!items) return false;
    bool removed = true;
    for (GList* l = items->get(); l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error)) removed = false;
        Error owned(error);
    }
    return removed;
}

}  // namespace relayden
