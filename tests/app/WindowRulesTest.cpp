// The key entry rules, the save order, and what the window shows for each state.
#include <gtest/gtest.h>

#include <QString>

#include "AppModelFakes.h"
#include "app/model/AppTexts.h"
#include "app/ui/KeyEntry.h"
#include "app/ui/WindowState.h"

namespace relayden::testing {
namespace {

TEST(KeyEntry, Validity) {
    struct Case {
        const char* draft;
        bool acceptable;
    };
    const Case cases[] = {
        {"123456789012345", false},                     // 15
        {"1234567890123456", true},                      // 16
        {"  1234567890123456  ", true},                  // white space around does not count
        {"\n\t123456789012345\r\n", false},
        {"\u00a0123456789012345\u2028", false},          // no-break space and line separator trimmed
        {"                        ", false},             // white space only
        {"", false},
        {"12345678901234e\u0301", false},               // e + combining acute is one character: 15
        {"123456789012345e\u0301", true},               // 16
        {"12345678901234\U0001F469\u200D\U0001F4BB", false},  // one emoji sequence: 15
        {"123456789012345\U0001F511", true},             // 16 with an emoji
        {"1234567 89012345", true},                      // inner space counts
    };
    for (const auto& c : cases) EXPECT_EQ(KeyEntry::isAcceptable(QString::fromUtf8(c.draft)), c.acceptable) << c.draft;
    EXPECT_EQ(KeyEntry::trimmed(QStringLiteral("  abc\n")), QStringLiteral("abc"));
}

// What a save did: the key the store was given and read, the server, the check.
TEST(KeyEntry, SaveStoresTheTrimmedKeyStartsWithItAndChecks) {
    ModelFixture m(KeySetup::none);
    EXPECT_TRUE(KeyEntry::save(*m, QStringLiteral(" key_0123456789abcdef \n")));
    EXPECT_TRUE(m->isRunning());
    EXPECT_EQ(m->keyState(), RelaydenAppModel::KeyState::Ready);
    EXPECT_TRUE(m->isCheckingSDK());
    ASSERT_TRUE(settle(*m));
    ASSERT_EQ(m.fakes.store->saves.size(), 1u);
    EXPECT_EQ(m.fakes.store->saves[0].relaydenKey, "key_0123456789abcdef");
    EXPECT_TRUE(m.fakes.store->resolutions.empty());  // the typed key itself: nothing to read
    ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
    EXPECT_EQ(m->sdkCheckStatus(), RelaydenAppModel::SDKCheckStatus::Success);
}

// A save while a check runs starts the server but no second check beside the first;
// the new key gets its check once the first has answered (for the old key, so unshown).
TEST(KeyEntry, SaveWhileACheckRunsStartsButDoesNotCheckAgain) {
    ModelFixture m(KeySetup::inlineKey);
    // The check's request stays out until the save is done.
    m.fakes.check->hold();
    m->checkSDKConnectivity();
    ASSERT_TRUE(m->isCheckingSDK());
    ASSERT_TRUE(spinUntil([&] { return m.fakes.check->held() == 1; }));
    EXPECT_TRUE(KeyEntry::save(*m, QStringLiteral("key_0123456789abcdef")));
    EXPECT_TRUE(m->isRunning());
    EXPECT_EQ(m.fakes.check->keys().size(), 1u);
    m.fakes.check->release();
    ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
    EXPECT_EQ(m.fakes.check->keys(), (std::vector<std::string>{ModelFixture::inlineKey, "key_0123456789abcdef"}));
}

TEST(KeyEntry, ShortKeyDoesNothing) {
    ModelFixture m(KeySetup::none);
    EXPECT_FALSE(KeyEntry::save(*m, QStringLiteral("short key")));
    EXPECT_FALSE(KeyEntry::save(nullptr, QStringLiteral("key_0123456789abcdef")));
    EXPECT_FALSE(m->storeCallsPending());
    EXPECT_TRUE(m.fakes.store->saves.empty());
    EXPECT_FALSE(m->isRunning());
}

TEST(WindowState, KeyPillWhileTheKeyringDoesNotAnswer) {
    EXPECT_EQ(WindowState::keyStatusLabel(true, true, true).toStdString(), "Waiting for Keyring");
    EXPECT_EQ(WindowState::keyStatusLabel(true, false, true).toStdString(), "Ready");
    EXPECT_EQ(WindowState::keyStatusLabel(false, true, true).toStdString(), "Needs Key");
}

TEST(WindowState, KeyStateTable) {
    using Tone = WindowState::Tone;
    using Panel = WindowState::Panel;
    struct Case {
        bool configured, locked;
        const char* label;
        Tone tone;
        Panel panel;
    };
    const Case cases[] = {
        {false, false, "Needs Key", Tone::Warning, Panel::KeyEntry},
        {false, true, "Needs Key", Tone::Warning, Panel::KeyEntry},  // no key is tested first
        {true, true, "Key Locked", Tone::Warning, Panel::Unlock},
        {true, false, "Ready", Tone::Ok, Panel::Ready},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowState::keyStatusLabel(c.configured, c.locked).toStdString(), c.label);
        EXPECT_EQ(WindowState::keyTone(c.configured, c.locked), c.tone);
        EXPECT_EQ(WindowState::guidedPanel(c.configured, c.locked), c.panel);
    }
}

TEST(WindowState, ServerPillTable) {
    using Tone = WindowState::Tone;
    EXPECT_EQ(WindowState::serverStatusLabel(false), "Server Off");
    EXPECT_EQ(WindowState::serverStatusLabel(true), "Server On");
    EXPECT_EQ(WindowState::serverTone(false, true), Tone::Muted);
    EXPECT_EQ(WindowState::serverTone(true, true), Tone::Warning);
    EXPECT_EQ(WindowState::serverTone(true, false), Tone::Ok);
}

TEST(WindowState, BannerTitle) {
    EXPECT_EQ(WindowState::bannerTitle(QStringLiteral("Could not start")), "Could not start");
    EXPECT_EQ(WindowState::bannerTitle(QStringLiteral("Could not start ")), "Relayden needs attention");
    EXPECT_EQ(WindowState::bannerTitle(QStringLiteral("Listening on http://127.0.0.1:8787/v1")),
              "Relayden needs attention");
}

// The key button's state from the model's facts: its colour, and the words its tooltip
// and a screen reader give.
TEST(WindowState, KeyButtonPrecedence) {
    using B = RelaydenAppModel::KeyHealth;
    using K = RelaydenAppModel::KeyState;
    using Status = RelaydenAppModel::SDKCheckStatus;
    const RelaydenAppModel::SDKCheckState succeeded{Status::Success, AppTexts::checkSucceeded};
    const RelaydenAppModel::SDKCheckState failed{Status::Failure, "Invalid API key"};
    const RelaydenAppModel::SDKCheckState none;
    struct Case {
        bool checking;
        K key;
        RelaydenAppModel::SDKCheckState check;
        bool inMemoryOnly;
        B expected;
        std::string text;
        bool waiting = false;
        bool savePending = false;
    };
    const Case cases[] = {
        {true, K::NoKey, failed, true, B::Checking, AppTexts::keyChecking},  // checking wins over everything
        {false, K::Ready, succeeded, false, B::Verified, "Verified: Composer routing responded."},
        {false, K::KeyLocked, succeeded, false, B::NeedsAttention, AppTexts::keyLockedInKeyStore()},  // verified needs an unlocked key
        {false, K::Ready, succeeded, true, B::NeedsAttention, AppTexts::keyKeptInMemoryOnly()},  // and one the keyring kept
        {false, K::NoKey, none, false, B::NeedsAttention, AppTexts::enterKeyToStart},
        {false, K::Ready, failed, false, B::NeedsAttention, "Invalid API key"},  // the check's own words
        {false, K::Ready, none, true, B::NeedsAttention, AppTexts::keyKeptInMemoryOnly()},
        {false, K::Ready, none, false, B::Unchecked, AppTexts::keyNotChecked},  // before any check
        {false, K::KeyLocked, none, false, B::NeedsAttention, AppTexts::waitingForKeyStoreTitle(), true},
        // Not verified while the keyring has not stored the key yet.
        {false, K::Ready, succeeded, false, B::Unchecked, AppTexts::keyBeingStored(), false, true},
        {false, K::Ready, failed, false, B::NeedsAttention, "Invalid API key", false, true},
    };
    for (const auto& c : cases) {
        auto button = RelaydenAppModel::keyButtonFor({.key = c.key,
                                                       .waitingForKeyring = c.waiting,
                                                       .checking = c.checking,
                                                       .check = c.check,
                                                       .keySavePending = c.savePending,
                                                       .keyKeptInMemoryOnly = c.inMemoryOnly});
        EXPECT_EQ(button.health, c.expected) << c.text;
        EXPECT_EQ(button.text, c.text);
    }
}

}  // namespace
}  // namespace relayden::testing
