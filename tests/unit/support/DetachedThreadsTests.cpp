/*
 * Tests DetachedThreads through its public calls only. start hands work to a thread, running()
 * counts work not yet finished, idle() counts threads waiting for more work, and
 * waitUntilNoneRun(time) reports whether running reached zero before that time. The tests expect a
 * finished thread to go idle and be reused, with the one that went idle last taking the next work.
 * The constructor's first argument bounds how many threads may wait, and its second bounds how
 * long each waits. Work is held blocked on promises and shared futures, so each test decides when
 * it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/DetachedThreads.h"

namespace relayden {
namespace {

using namespace std::chrono_literals;

// A generous limit, so a slow machine cannot fail a wait that should succeed; only the expected
// failure in CountsEveryWork uses a short one.
auto deadline() { return std::chrono::steady_clock::now() + 30s; }

// Runs one piece of work and returns the id of the thread that ran it. Because it waits for the
// pool to drain first, the tests expect that thread to be counted as idle once this returns.
std::thread::id runOn(DetachedThreads& pool) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    // ran lives on this stack, so the wait below must finish before the function returns.
    pool.start([&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(pool.waitUntilNoneRun(deadline()));
    return id.get();
}

TEST(DetachedThreadsTests, AThreadWhoseWorkEndedTakesTheNextWork) {
    DetachedThreads pool;
    const auto first = runOn(pool);
    EXPECT_EQ(pool.running(), 0u);
    EXPECT_EQ(pool.idle(), 1u);
    EXPECT_EQ(runOn(pool), first);
    EXPECT_EQ(pool.idle(), 1u);
}

TEST(DetachedThreadsTests, TheThreadThatWaitedLeastTakesTheNextWork) {
    DetachedThreads pool;
    std::promise<void> releaseFirst, releaseSecond;
    std::promise<std::thread::id> second;
    auto secondID = second.get_future();
    pool.start([released = releaseFirst.get_future().share()] { released.wait(); });
    pool.start([&second, released = releaseSecond.get_future().share()] {
        second.set_value(std::this_thread::get_id());
        released.wait();
    });
    // Releasing the first work first sends its thread to idle earlier; the second thread goes idle
    // later, so it has waited least and the test expects it to take the next work.
    releaseFirst.set_value();
    while (pool.idle() < 1) std::this_thread::sleep_for(1ms);
    releaseSecond.set_value();
    ASSERT_TRUE(pool.waitUntilNoneRun(deadline()));
    EXPECT_EQ(pool.idle(), 2u);
    EXPECT_EQ(runOn(pool), secondID.get());
}

// watch only expires once the pool has destroyed all three closures, and each holds its own copy
// of captured; the test's copy is reset at once.
TEST(DetachedThreadsTests, CountsEveryWorkUntilItAndItsCapturesAreGone) {
    DetachedThreads pool;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    for (int i = 0; i < 3; ++i) pool.start([released, captured] { released.wait(); });
    captured.reset();
    EXPECT_EQ(pool.running(), 3u);
    // All three works are still blocked, so a 10 ms limit must return false.
    EXPECT_FALSE(pool.waitUntilNoneRun(std::chrono::steady_clock::now() + 10ms));
    release.set_value();
    EXPECT_TRUE(pool.waitUntilNoneRun(deadline()));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(pool.running(), 0u);
}

TEST(DetachedThreadsTests, KeepsNoMoreWaitingThreadsThanItsBound) {
    DetachedThreads pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Five blocked works need five threads with none idle; after release only 2 may stay waiting,
    // so three must leave.
    for (int i = 0; i < 5; ++i) pool.start([released] { released.wait(); });
    EXPECT_EQ(pool.idle(), 0u);
    release.set_value();
    ASSERT_TRUE(pool.waitUntilNoneRun(deadline()));
    EXPECT_EQ(pool.idle(), 2u);
}

TEST(DetachedThreadsTests, AWaitingThreadLeavesAfterItsTime) {
    // Idle threads wait only 5 ms, so the thread from the first run leaves and the loop below sees
    // idle drop to 0.
    DetachedThreads pool(4, 5ms);
    runOn(pool);
    while (pool.idle() > 0) std::this_thread::sleep_for(1ms);
    // A new thread takes the next work.
    runOn(pool);
    EXPECT_EQ(pool.running(), 0u);
}

TEST(DetachedThreadsTests, AnExceptionLeavingWorkIsDroppedAndTheThreadServesOn) {
    DetachedThreads pool;
    std::promise<std::thread::id> threw;
    auto id = threw.get_future();
    pool.start([&threw] {
        threw.set_value(std::this_thread::get_id());
        throw std::runtime_error("dropped");
    });
    ASSERT_TRUE(pool.waitUntilNoneRun(deadline()));
    // The throwing work's thread must still exist and take the next work.
    EXPECT_EQ(runOn(pool), id.get());
}

TEST(DetachedThreadsTests, ManyStartsFromManyThreadsAllRun) {
    DetachedThreads pool(3);
    std::atomic<int> ran{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t)
        starters.emplace_back([&] {
            // 4 starters × 200 starts = 800 works racing into a pool that keeps at most 3 idle
            // threads.
            for (int i = 0; i < 200; ++i) pool.start([&ran] { ran.fetch_add(1); });
        });
    for (auto& t : starters) t.join();
    ASSERT_TRUE(pool.waitUntilNoneRun(deadline()));
    EXPECT_EQ(ran.load(), 800);
}

TEST(DetachedThreadsTests, APoolGoingAwayWaitsForItsWorkAndSendsItsThreadsHome) {
    std::atomic<bool> done{false};
    {
        // Leaving this scope destroys the pool while the 20 ms work still sleeps; done being true
        // afterwards shows the destructor waited for it.
        DetachedThreads pool;
        runOn(pool);
        pool.start([&done] {
            std::this_thread::sleep_for(20ms);
            done = true;
        });
    }
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace relayden
