// The application around the model while the keyring is slow to answer.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTimer>

#include <set>

#include "AppModelFakes.h"
#include "app/window/AppController.h"

using namespace relayden;
using namespace relayden::testing;

// A second launch asks to be shown while the first builds its window and reads the
// saved key: one window, because nothing under the window's making waits and lets the
// request in half-way.
TEST(AppController, ARevealDuringStartUpBuildsOneWindow) {
    FakeServices fakes;
    PortRun ports(1, 0);
    ModelFixture::store(fakes, KeySetup::keyringLocked, ports.first());
    fakes.store->hold();
    AppController controller(fakes.services());
    std::set<QQuickWindow*> shown;
    QObject::connect(&controller, &AppController::mainWindowShown, [&](QQuickWindow* window) { shown.insert(window); });
    QMetaObject::invokeMethod(&controller, [&] { controller.reopen(); }, Qt::QueuedConnection);
    // A wait for the keyring that let the request in would end here, not hang the test.
    QTimer::singleShot(200, &controller, [&] { fakes.store->release(); });
    controller.launch();
    EXPECT_EQ(shown.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return fakes.store->readsHeld() == 0 && !controller.model().storeCallsPending(); }));
    ASSERT_TRUE(spinUntil([&] { return controller.model().isRunning(); }));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(*shown.begin(), controller.mainWindow());
    EXPECT_EQ(controller.model().keyState(), RelaydenAppModel::KeyState::KeyLocked);
}
