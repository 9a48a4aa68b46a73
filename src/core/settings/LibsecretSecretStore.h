#pragma once
// The Secret Service (gnome-keyring, KeePassXC, KWallet) through libsecret, the
// only file that includes it. Items carry exactly the attributes "service" and
// "account" and the label "Relayden API key", and are created in the default
// collection; an item stored by hand with
//   secret-tool store --label=... service <service> account <account>
// is found as well. Locked items are found without unlocking them, so telling a
// locked key from a missing one never prompts: only an unlock, or a write into a
// locked collection, can show the keyring's prompt. No operation throws. While the
// daemon lives no call is cancelled: cancelling one whose prompt is open makes libsecret
// dismiss the prompt, which gnome-keyring 42 answers by aborting (every program then
// loses its Secret Service); a caller that stops waiting abandons the call instead. A
// call whose prompt is open ends once the Secret Service's bus name has lost its owner:
// read answers unavailable, write notStored. A call the daemon lets time out (D-Bus's
// 25 s) answers noAnswer at once, with no second try: the daemon may carry it out yet.

#include "settings/SecretStore.h"

namespace relayden {

class LibsecretSecretStore : public SecretStore {
public:
    static constexpr const char* itemLabel = "Relayden API key";

    SecretLookupStatus find(const std::string& service, const std::string& account) override;
    SecretLookup read(const std::string& service, const std::string& account, bool allowUserPrompt) override;
    SecretWriteStatus write(const std::string& service, const std::string& account, std::string_view secret) override;
    bool remove(const std::string& service, const std::string& account) override;
};

}  // namespace relayden
