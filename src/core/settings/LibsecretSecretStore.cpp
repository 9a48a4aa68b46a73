#include "settings/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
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

// The Secret Service is there but let the call's time-out pass (stopped, or hung): it
// may still carry the call out, and a fresh connection would reach the same daemon.
bool timedOut(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT); }

// Runs op with the shared Secret Service connection; when the connection turns out
// to be dead, drops it and tries once more with a fresh one. libsecret keeps one
// proxy per process, bound to the daemon it first met: after that daemon is gone
// (the keyring restarted, or it was not up yet), only a new proxy reaches the next one.
// A call that times out gives silent at once. op returns its result and leaves any
// error in its GError argument.
template <typename Op, typename Result = decltype(std::declval<Op>()(nullptr, nullptr))>
Result withService(SecretServiceFlags flags, Result unreachable, Result silent, Op op) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        GError* error = nullptr;
        Service service(secret_service_get_sync(flags, nullptr, &error));
        Error connectError(error);
        if (timedOut(connectError.get())) return silent;
        if (service) {
            GError* opError = nullptr;
            auto result = op(service.get(), &opError);
            Error owned(opError);
            if (timedOut(owned.get())) return silent;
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

// One libsecret call that may show the keyring's prompt, run on a main context of this
// thread's own. libsecret 0.20 waits for ever for a prompt whose daemon went away, so the
// call also ends when the Secret Service's bus name loses its owner: it is cancelled
// (safe then: no daemon is left to abort on the dismissal) and no longer waited for.
// Returns nullopt in that case. While the daemon lives the call is never cancelled.
struct PromptingCall {
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = nullptr;
    bool serviceGone = false;
    bool watchReleased = false;
};

void promptingCallDone(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<PromptingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}
void serviceVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* call = static_cast<PromptingCall*>(data);
    call->serviceGone = true;
    g_cancellable_cancel(call->cancellable);
}
void watchReleased(gpointer data) { static_cast<PromptingCall*>(data)->watchReleased = true; }

template <typename Start, typename Finish>
auto untilServiceVanishes(SecretService* service, Start start, Finish finish)
    -> std::optional<decltype(finish(static_cast<GAsyncResult*>(nullptr)))> {
    auto* call = new PromptingCall();
    g_main_context_push_thread_default(call->context);
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    guint watch = g_bus_watch_name_on_connection(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                 G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, serviceVanished, call,
                                                 watchReleased);
    start(call->cancellable, promptingCallDone, call);
    while (!call->result && !call->serviceGone) g_main_context_iteration(call->context, TRUE);
    g_bus_unwatch_name(watch);
    if (!call->result) {
        // What libsecret still holds of the call stays with a context nobody iterates: left behind.
        g_main_context_pop_thread_default(call->context);
        return std::nullopt;
    }
    auto finished = finish(call->result);
    g_object_unref(call->result);
    while (!call->watchReleased) g_main_context_iteration(call->context, TRUE);
    while (g_main_context_iteration(call->context, FALSE)) {
    }
    g_main_context_pop_thread_default(call->context);
    bool gone = call->serviceGone;
    g_object_unref(call->cancellable);
    g_main_context_unref(call->context);
    delete call;
    if (gone) return std::nullopt;
    return finished;
}

SecretItem* firstUnlocked(GList* items) {
    for (GList* l = items; l; l = l->next) {
        if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
    }
    return nullptr;
}

}  // namespace

SecretLookupStatus LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    return withService(SECRET_SERVICE_NONE, SecretLookupStatus::unavailable, SecretLookupStatus::noAnswer,
                       [&](SecretService* connection, GError** error) {
        ItemList items(search(connection, service, account, error));
        if (*error) return SecretLookupStatus::unavailable;
        if (!items) return SecretLookupStatus::notFound;
        return firstUnlocked(items.get()) ? SecretLookupStatus::found : SecretLookupStatus::locked;
    });
}

SecretLookup LibsecretSecretStore::read(const std::string& service, const std::string& account, bool allowUserPrompt) {
    SecretLookup unreachable{SecretLookupStatus::unavailable, {}};
    SecretLookup silent{SecretLookupStatus::noAnswer, {}};
    return withService(SECRET_SERVICE_OPEN_SESSION, unreachable, silent, [&](SecretService* connection, GError** error) {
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
            auto ended = untilServiceVanishes(
                connection,
                [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                    secret_service_unlock(connection, items.get(), cancellable, done, data);
                },
                [&](GAsyncResult* result) {
                    return secret_service_unlock_finish(connection, result, &unlockedItems, &unlockError);
                });
            Error owned(unlockError);
            unlocked.reset(unlockedItems);
            // Gone with its prompt open: whether a key is saved is unknown until a keyring answers again.
            if (!ended) return SecretLookup{SecretLookupStatus::unavailable, {}};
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

SecretWriteStatus LibsecretSecretStore::write(const std::string& service, const std::string& account,
                                              std::string_view secret) {
    return withService(SECRET_SERVICE_OPEN_SESSION, SecretWriteStatus::notStored, SecretWriteStatus::noAnswer,
                       [&](SecretService* connection, GError** error) {
        Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        auto attributes = attributesFor(service, account);
        // Replaces an item with the same attributes in that collection. No schema here: it
        // would add an "xdg:schema" attribute, and the item holds service and account alone.
        // A locked collection is unlocked first, which asks the user.
        GError* storeError = nullptr;
        auto stored = untilServiceVanishes(
            connection,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_service_store(connection, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, itemLabel,
                                     value.get(), cancellable, done, data);
            },
            [&](GAsyncResult* result) { return secret_service_store_finish(connection, result, &storeError); });
        Error owned(storeError);
        // Not stored, and no Secret Service left to try again with.
        if (!stored) return SecretWriteStatus::notStored;
        *error = owned.release();
        return *stored && !*error ? SecretWriteStatus::stored : SecretWriteStatus::notStored;
    });
}

bool LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    return withService(SECRET_SERVICE_NONE, false, false, [&](SecretService* connection, GError** error) {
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
