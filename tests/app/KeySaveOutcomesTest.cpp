// A key saved from the window through the real settings store (a real settings file,
// the keyring in memory) that could not be stored as asked: the warning says so and
// stays through the start and the check that follow the save, until it is dismissed,
// and the key button never shows a key kept only for this run as verified.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "AppModelFakes.h"
#include "app/model/AppTexts.h"
#include "app/ui/KeyEntry.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {
namespace {

constexpr const char* typedKey = "key_typed_in_the_window_0123";

struct Outcome {
    const char* name;
    // Sets the keyring up, and returns where the settings file goes.
    std::function<std::filesystem::path(MemorySecretStore&, const std::filesystem::path& home)> setUp;
    std::string warningStart;
    bool keptForThisRunOnly;
};

// The model over the real store; its other services are the fakes.
std::unique_ptr<RelaydenAppModel> modelOver(FakeServices& fakes, std::shared_ptr<MemorySecretStore> secrets,
                                            const std::filesystem::path& settingsFile, std::uint16_t port) {
    AppModelServices services = fakes.services();
    services.store =
        std::make_shared<RealStore>(std::make_shared<FileSettingsBytesStore>(settingsFile), std::move(secrets), port);
    return std::make_unique<RelaydenAppModel>(services);
}

TEST(KeySaveOutcomes, AKeyThatWasNotStoredIsNeverShownAsSaved) {
    const std::string inMemory = AppTexts::keyKeptInMemoryOnly();
    const Outcome outcomes[] = {
        {"the unlock prompt declined: the locked keyring takes nothing",
         [](MemorySecretStore& secrets, const std::filesystem::path& home) {
             secrets.setRefusesWrites(true);
             return home / "settings.v1.json";
         },
         inMemory, true},
        {"no keyring at all",
         [](MemorySecretStore& secrets, const std::filesystem::path& home) {
             secrets.setAvailable(false);
             return home / "settings.v1.json";
         },
         inMemory, true},
        {"a settings folder that cannot be written",
         [](MemorySecretStore&, const std::filesystem::path& home) {
             std::ofstream(home / "not-a-folder") << "a file where the folder should be";
             return home / "not-a-folder" / "settings.v1.json";
         },
         AppTexts::couldNotSaveSettings, false},
    };
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        TempDir home;
        PortRun ports(1, 0);
        auto secrets = std::make_shared<MemorySecretStore>();
        std::filesystem::path settingsFile = outcome.setUp(*secrets, home.path());
        FakeServices fakes;
        auto model = modelOver(fakes, secrets, settingsFile, ports.first());

        // Save Key in the window: the save, the start and the check, each with its answer.
        ASSERT_TRUE(KeyEntry::save(*model, QString::fromUtf8(typedKey)));
        ASSERT_TRUE(settle(*model));
        ASSERT_TRUE(spinUntil([&] { return !model->isCheckingSDK(); }));
        EXPECT_TRUE(model->isRunning());
        EXPECT_EQ(model->sdkCheckStatus(), RelaydenAppModel::SDKCheckStatus::Success);
        ASSERT_TRUE(model->hasLastError());
        EXPECT_EQ(model->lastErrorText().toStdString().rfind(outcome.warningStart, 0), 0u)
            << model->lastErrorText().toStdString();
        EXPECT_EQ(model->keyKeptInMemoryOnly(), outcome.keptForThisRunOnly);
        EXPECT_EQ(model->keyHealth() == RelaydenAppModel::KeyHealth::Verified, !outcome.keptForThisRunOnly);

        // The server started again and the window shown again: the warning holds.
        const QString warning = model->lastErrorText();
        model->restartServer();
        model->startServerIfReady();
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->lastErrorText(), warning);
        model->dismissError();
        EXPECT_FALSE(model->hasLastError());

        // The next run: a key kept for this run only is gone, as the warning said.
        model.reset();
        auto nextRun = modelOver(fakes, secrets, settingsFile, ports.first());
        ASSERT_TRUE(launch(*nextRun));
        EXPECT_EQ(nextRun->settings().relaydenKey.empty(), outcome.keptForThisRunOnly);
    }
}

}  // namespace
}  // namespace relayden::testing
