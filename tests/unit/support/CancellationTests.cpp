/*
 * Checks a shared cancellation signal: callbacks registered through onCancel run once on the first
 * cancel, and one whose registration was dropped never runs. One registered after cancelling runs
 * at once, and a registration may be destroyed after its signal is gone.
 */
#include <gtest/gtest.h>

#include "support/Cancellation.h"

namespace relayden {
namespace {

TEST(Cancellation, CallbacksRunOnceAndOnlyWhileRegistered) {
    auto signal = Cancellation::make();
    int kept = 0, dropped = 0, late = 0;
    auto keep = signal->onCancel([&] { ++kept; });
    {
        auto drop = signal->onCancel([&] { ++dropped; });
    }
    EXPECT_FALSE(signal->cancelled());
    signal->cancel();
    // A second cancel must not run the callbacks again.
    signal->cancel();
    EXPECT_TRUE(signal->cancelled());
    auto after = signal->onCancel([&] { ++late; });
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(late, 1);  // registered after the fact: run at once
}

TEST(Cancellation, ARegistrationMayOutliveItsSignal) {
    Cancellation::Registration registration;
    {
        auto signal = Cancellation::make();
        registration = signal->onCancel([] {});
    }
    SUCCEED();  // destroying the registration now touches nothing freed
}

}  // namespace
}  // namespace relayden
