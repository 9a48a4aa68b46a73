// The model over the real settings store and a real Secret Service (gnome-keyring
// on a D-Bus session of the test's own, no display): a declined unlock keeps the key.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppModelFakes.h"
#include "app/model/SystemServices.h"
#include "settings/LibsecretSecretStore.h"

namespace relayden::testing {
namespace {

constexpr const char* key = "key_keyring_path_0123456789";

std::string shell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

std::unique_ptr<RelaydenAppModel> makeModel(FakeServices& fakes) {
    AppModelServices services = fakes.services();
    services.store = std::make_shared<SettingsStoreService>(AppSettingsStore::forUser(Environment::fromProcess()));
    return std::make_unique<RelaydenAppModel>(services);
}

TEST(AppModelKeyring, DeclinedUnlockKeepsTheSavedKey) {
    {  // The user saves a key: it goes to the keyring, never to the settings file.
        FakeServices fakes;
        auto model = makeModel(fakes);
        model->setRelaydenKey(std::string(key));
        model->saveSettings();
        EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    }
    ASSERT_EQ(shell("secret-tool lookup service " + std::string(RelaydenBrand::applicationID) + " account relayden-key"), key);
    // The screen lock (or the user) locks the keyring.
    ASSERT_EQ(std::system("dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                          "org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
              0);

    FakeServices fakes;
    auto model = makeModel(fakes);
    model->startServerIfReady();
    ASSERT_TRUE(model->isRunning()) << model->lastErrorText().toStdString();
    EXPECT_EQ(model->keyState(), RelaydenAppModel::KeyState::KeyLocked);

    // Unlock Key: no prompt can be answered here, so the unlock fails while the item exists.
    model->startServer(true, true);
    EXPECT_TRUE(model->isRunning());
    EXPECT_EQ(model->keyState(), RelaydenAppModel::KeyState::KeyLocked);
    EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    EXPECT_FALSE(model->hasLastError());

    // A later save with nothing typed must not delete the key.
    model->saveSettings();
    model.reset();
    LibsecretSecretStore secrets;
    EXPECT_EQ(secrets.find(RelaydenBrand::applicationID, "relayden-key"), SecretLookupStatus::locked);
}

}  // namespace
}  // namespace relayden::testing

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
