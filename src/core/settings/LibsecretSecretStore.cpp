#include "settings/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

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

// A failure of the bus or of the peer itself (gone, restarted, never there), as
// opposed to an answer of the Secret Service (locked, dismissed, refused).
bool connectionFailure(const GError* error) {
    return error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
}

// Runs op with the shared Secret Service connection; when the connection turns out
// to be dead, drops it and tries once more with a fresh one. libsecret keeps one
// proxy per process, bound to the daemon it first met: after that daemon is gone
// (the keyring restarted, or it was not up yet), only a new proxy reaches the next one.
// op returns its result and leaves any error in its GError argument.
template <typename Op>
auto withService(SecretServiceFlags flags, decltype(std::declval<Op>()(nullptr, nullptr)) unreachable, Op op) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        GError* error = nullptr;
        Service service(secret_service_get_sync(flags, nullptr, &error));
        Error connectError(error);
        if (service) {
            GError* opError = nullptr;
            auto result = op(service.get(), &opError);
            Error owned(opError);
            if (!connectionFailure(owned.get())) return result;
        }
        secret_service_disconnect();
    }
    return unreachable;
}

// Every matching item, locked or not, without unlocking or loading anything: no
// SECRET_SEARCH_UNLOCK, so the search itself never prompts.
GList* search(SecretService* service, const std::string& name, const std::string& account, GError** error) {
    auto attributes = attributesFor(name, account);
    return secret_service_search_sync(service, keySchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, error);
}

SecretItem* firstUnlocked(GList* items) {
    for (GList* l = items; l; l = l->next) {
        if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
    }
    return nullptr;
}

}  // namespace

SecretLookupStatus LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    return withService(SECRET_SERVICE_NONE, SecretLookupStatus::unavailable,
                       [&](SecretService* connection, GError** error) {
        ItemList items(search(connection, service, account, error));
        if (*error) return SecretLookupStatus::unavailable;
        if (!items) return SecretLookupStatus::notFound;
        return firstUnlocked(items.get()) ? SecretLookupStatus::found : SecretLookupStatus::locked;
    });
}

SecretLookup LibsecretSecretStore::read(const std::string& service, const std::string& account, bool allowUserPrompt) {
    SecretLookup unreachable{SecretLookupStatus::unavailable, {}};
    return withService(SECRET_SERVICE_OPEN_SESSION, unreachable, [&](SecretService* connection, GError** error) {
        ItemList items(search(connection, service, account, error));
        if (*error) return SecretLookup{SecretLookupStatus::unavailable, {}};
        if (!items) return SecretLookup{SecretLookupStatus::notFound, {}};

        SecretItem* item = firstUnlocked(items.get());
        ItemList unlocked;
        if (!item) {
            if (!allowUserPrompt) return SecretLookup{SecretLookupStatus::locked, {}};
            // The Secret Service asks the user; a dismissed or failed prompt leaves the items locked.
            GList* unlockedItems = nullptr;
            GError* unlockError = nullptr;
            secret_service_unlock_sync(connection, items.get(), nullptr, &unlockedItems, &unlockError);
            Error owned(unlockError);
            unlocked.reset(unlockedItems);
            if (owned || !unlocked) return SecretLookup{SecretLookupStatus::locked, {}};
            item = SECRET_ITEM(unlocked->data);
        }

        if (!secret_item_load_secret_sync(item, nullptr, error)) {
            if (secret_item_get_locked(item)) return SecretLookup{SecretLookupStatus::locked, {}};
            return SecretLookup{SecretLookupStatus::unavailable, {}};
        }
        Value value(secret_item_get_secret(item));
        if (!value) return SecretLookup{SecretLookupStatus::found, {}};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return SecretLookup{SecretLookupStatus::found, std::string(bytes ? bytes : "", bytes ? length : 0)};
    });
}

bool LibsecretSecretStore::write(const std::string& service, const std::string& account, std::string_view secret) {
    return withService(SECRET_SERVICE_OPEN_SESSION, false, [&](SecretService* connection, GError** error) {
        Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        auto attributes = attributesFor(service, account);
        // Replaces an item with the same attributes in that collection. No schema here: it
        // would add an "xdg:schema" attribute, and the item holds service and account alone.
        bool stored = secret_service_store_sync(connection, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                itemLabel, value.get(), nullptr, error);
        return stored && !*error;
    });
}

bool LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    return withService(SECRET_SERVICE_NONE, false, [&](SecretService* connection, GError** error) {
        ItemList items(search(connection, service, account, error));
        if (*error) return false;
        bool removed = true;
        for (GList* l = items.get(); l; l = l->next) {
            GError* deleteError = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &deleteError)) removed = false;
            Error owned(deleteError);
        }
        return removed;
    });
}

}  // namespace relayden
