#pragma once
// The Secret Service (gnome-keyring, KeePassXC, KWallet) through libsecret, the
// only file that includes it. Items carry exactly the attributes "service" and
// "account" and the label "Relayden API key", and are created in the default
// collection; an item stored by hand with
//   secret-tool store --label=... service <service> account <account>
// is found as well. Locked items are found without unlocking them, so telling a
// locked key from a missing one never prompts: only an unlock, or a write into a
// locked collection, can show the keyring's prompt. No operation throws.

#include "settings/SecretStore.h"

typedef struct _GCancellable GCancellable;

namespace relayden {

class LibsecretSecretStore : public SecretStore {
public:
    static constexpr const char* itemLabel = "Relayden API key";

    LibsecretSecretStore();
    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator=(const LibsecretSecretStore&) = delete;

    SecretLookupStatus find(const std::string& service, const std::string& account) override;
    SecretLookup read(const std::string& service, const std::string& account, bool allowUserPrompt) override;
    bool write(const std::string& service, const std::string& account, std::string_view secret) override;
    bool remove(const std::string& service, const std::string& account) override;
    // Cancelling an unlock also dismisses the keyring's prompt.
    void cancel() override;

private:
    // Every call passes it; cancelled once, for good.
    GCancellable* cancellable_;
};

}  // namespace relayden
