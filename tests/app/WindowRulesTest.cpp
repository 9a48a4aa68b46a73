// The key entry rules, the save order, and what the window shows for each state.
#include <gtest/gtest.h>

#include <future>

#include <QString>

#include "AppModelFakes.h"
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

TEST(KeyEntry, SaveWhileACheckRunsStartsButDoesNotCheckAgain) {
    ModelFixture m(KeySetup::inlineKey);
    // The check's request stays out until the save is done.
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    m.fakes.check->answer = [answered](const RelaydenSettings&) {
        answered.wait();
        return CursorSDKOutput{"OK", {}, "agent", "run"};
    };
    m->checkSDKConnectivity();
    ASSERT_TRUE(m->isCheckingSDK());
    EXPECT_TRUE(KeyEntry::save(*m, QStringLiteral("key_0123456789abcdef")));
    EXPECT_TRUE(m->isRunning());
    answer.set_value();
    ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
    std::lock_guard guard(m.fakes.check->lock);
    EXPECT_EQ(m.fakes.check->runs.size(), 1u);
}

TEST(KeyEntry, ShortKeyDoesNothing) {
    ModelFixture m(KeySetup::none);
    EXPECT_FALSE(KeyEntry::save(*m, QStringLiteral("short key")));
    EXPECT_FALSE(KeyEntry::save(nullptr, QStringLiteral("key_0123456789abcdef")));
    EXPECT_FALSE(m->storeCallsPending());
    EXPECT_TRUE(m.fakes.store->saves.empty());
    EXPECT_FALSE(m->isRunning());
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

TEST(WindowState, KeyButtonPrecedence) {
    using B = WindowState::KeyButton;
    struct Case {
        bool checking, configured, locked, succeeded, failed, inMemoryOnly;
        B expected;
    };
    const Case cases[] = {
        {true, false, true, false, true, true, B::Checking},  // checking wins over everything
        {false, true, false, true, false, false, B::Verified},
        {false, true, true, true, false, false, B::NeedsAttention},  // verified needs an unlocked key
        {false, true, false, true, false, true, B::NeedsAttention},  // and one the keyring kept
        {false, false, false, false, false, false, B::NeedsAttention},
        {false, true, false, false, true, false, B::NeedsAttention},
        {false, true, false, false, false, true, B::NeedsAttention},
        {false, true, false, false, false, false, B::Neutral},  // before any check
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowState::keyButton(c.checking, c.configured, c.locked, c.succeeded, c.failed, c.inMemoryOnly),
                  c.expected);
    }
}

}  // namespace
}  // namespace relayden::testing
