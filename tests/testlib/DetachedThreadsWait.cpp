// Every test program that links the test library waits, at its end, for the
// threads the code under test left running (stream producers, agent runs), so
// that none outlives main and touches what static destruction has freed.

#include <gtest/gtest.h>

#include <chrono>

#include "support/DetachedThreads.h"

namespace relayden::testing {
namespace {

class WaitForDetachedThreads : public ::testing::Environment {
public:
    void TearDown() override {
        DetachedThreads::shared().waitUntilNoneRun(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
};

[[maybe_unused]] ::testing::Environment* const waiting =
    ::testing::AddGlobalTestEnvironment(new WaitForDetachedThreads);

}  // namespace
}  // namespace relayden::testing
