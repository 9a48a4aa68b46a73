#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BlockingQueue.h"

using namespace relayden;

namespace {

struct Delivered {
    std::vector<int> items;
    int ends = 0;
    std::string error;  // empty at the normal end
};

void deliverInto(BlockingQueue<int>& q, Delivered& d) {
    q.deliverTo([&](int&& item) { d.items.push_back(item); },
                [&](std::exception_ptr error) {
                    ++d.ends;
                    if (!error) return;
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        d.error = e.what();
                    }
                });
}

TEST(BlockingQueueDelivery, QueuedItemsAndAnEarlierEndGoAtOnceThenLaterOnesAsPushed) {
    struct Case {
        std::vector<int> before;
        bool endBefore;
        std::vector<int> after;
        bool fails;
    };
    const std::vector<Case> cases = {
        {{}, false, {1, 2, 3}, false}, {{1, 2}, false, {3}, false}, {{1, 2}, true, {}, false},
        {{1}, true, {}, true},         {{}, false, {1, 2}, true},   {{}, true, {}, false},
    };
    for (const auto& c : cases) {
        BlockingQueue<int> q;
        for (int i : c.before) q.push(i);
        auto end = [&] {
            if (c.fails)
                q.fail(std::make_exception_ptr(std::runtime_error("agent failed")));
            else
                q.close();
        };
        if (c.endBefore) end();
        Delivered d;
        deliverInto(q, d);
        EXPECT_EQ(d.items, c.before);
        for (int i : c.after) EXPECT_TRUE(q.push(i));
        if (!c.endBefore) end();
        std::vector<int> all = c.before;
        all.insert(all.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(d.items, all);
        EXPECT_EQ(d.ends, 1);
        EXPECT_EQ(d.error, c.fails ? "agent failed" : "");
        EXPECT_FALSE(q.push(9));
        q.close();
        EXPECT_EQ(d.ends, 1);
    }
}

// Items pushed from several threads reach the consumer one at a time, each
// thread's in its order, none lost, and the end after all of them.
TEST(BlockingQueueDelivery, ConcurrentPushersAreDeliveredOneAtATimeInOrder) {
    constexpr int perThread = 20000;
    BlockingQueue<int> q;
    std::vector<int> last(4, -1);
    int delivered = 0;
    int inside = 0;
    bool overlapped = false;
    bool ordered = true;
    int endedAfter = -1;
    q.deliverTo(
        [&](int&& item) {
            overlapped = overlapped || ++inside != 1;
            int thread = item / perThread;
            ordered = ordered && item % perThread == last[thread] + 1;
            last[thread] = item % perThread;
            ++delivered;
            --inside;
        },
        [&](std::exception_ptr) { endedAfter = delivered; });
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) q.push(t * perThread + i);
        });
    for (auto& p : pushers) p.join();
    q.close();
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(delivered, 4 * perThread);
    EXPECT_EQ(endedAfter, 4 * perThread);
}

}  // namespace

namespace {

// A consumer waiting while items are pushed in one batch is woken once, at its
// end, and takes them all; a queue gone before its batch ends is no harm.
TEST(QueueWakeBatch, ItemsPushedInABatchAreTakenTogether) {
    BlockingQueue<int> q;
    std::promise<std::size_t> firstTake;
    std::thread consumer([&] { firstTake.set_value(q.popReady().items.size()); });
    // The consumer must be waiting before the batch begins: one that comes in the middle takes
    // what it finds.
    while (q.waitingConsumers() == 0) std::this_thread::yield();
    {
        QueueWakeBatch together;
        {
            QueueWakeBatch nested;
            q.push(1);
            q.push(2);
        }
        q.push(3);
        auto gone = std::make_unique<BlockingQueue<int>>();
        gone->push(4);
        gone->close();
        gone.reset();
    }
    EXPECT_EQ(firstTake.get_future().get(), 3u);
    consumer.join();
}

}  // namespace

namespace {

// A bounded queue holds its pusher once the bytes waiting reach the bound (a pusher inside a
// wake batch included: the consumer hears of them first), lets it go on once they are taken,
// and refuses it once the queue has ended.
TEST(BlockingQueueBound, APushWaitsForRoomUntilTakenOrEnded) {
    for (bool end : {false, true}) {
        BlockingQueue<std::string> q(10);
        std::promise<bool> last;
        auto lastPushed = last.get_future();
        std::thread pusher([&] {
            QueueWakeBatch batch;
            q.push(std::string(6, 'a'));
            q.push(std::string(6, 'b'));  // past the bound: taken without waiting
            last.set_value(q.push("c"));
        });
        EXPECT_EQ(lastPushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        if (end) {
            q.close();
            EXPECT_FALSE(lastPushed.get());
        } else {
            auto ready = q.popReady();
            EXPECT_EQ(ready.items.size(), 2u);
            EXPECT_TRUE(lastPushed.get());
            EXPECT_EQ(q.pop(), "c");
        }
        pusher.join();
    }
}

}  // namespace
