/*
 * Drives ListenerAccounting through scripted call sequences and compares its Counts afterwards. It
 * keeps the books for connection slots, threads starting or waiting in accept, and refused sockets
 * handed to a watch thread. A thread follows listening, threadStarting with threadRunning or
 * threadNotStarted, acceptBegins, and then accepted, leaveListener and connectionFinished before
 * accepting again. Failures go through acceptFailed, leaveListener and threadEnded, and return
 * values tell the caller when to start or end a thread. Refused sockets are handed to a watch
 * thread between openWatch and closeWatch, and deferAccepting reports when accepting should switch
 * between deferred and eager.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "http/ListenerAccounting.h"

namespace relayden {

// Declared in relayden next to Counts, so argument-dependent lookup lets gtest print both sides of
// a failed comparison.
std::ostream& operator<<(std::ostream& out, const ListenerAccounting::Counts& c) {
    return out << "{slots " << c.slots << ", live " << c.live << ", threads " << c.threads << ", starting "
               << c.starting << ", waiting " << c.waiting << ", onListener " << c.onListener << ", refused "
               << c.refused << "}";
}

namespace {

using Counts = ListenerAccounting::Counts;

// A new listening socket with this many connection threads running and blocked in accept.
void threadsAccepting(ListenerAccounting& a, int threads) {
    a.listening();
    for (int i = 0; i < threads; ++i) {
        a.threadStarting();
        a.threadRunning();
        a.acceptBegins();
    }
}

// An admitted connection served to its end by a thread that then accepts again.
std::uint64_t admitAndServe(ListenerAccounting& a, bool clientLeavesEarly) {
    // The first argument false marks a connection that is not another user's, and the second true
    // means the listener keeps running.
    auto admission = a.accepted(false, true);
    EXPECT_NE(admission.id, 0u);
    (void)a.leaveListener();
    // Every early leaver frees its slot here, before connectionFinished.
    if (clientLeavesEarly) a.clientLeft();
    (void)a.connectionFinished(clientLeavesEarly);
    a.acceptBegins();
    return admission.id;
}

TEST(ListenerAccounting, EveryPathKeepsTheCountsRight) {
    struct Case {
        const char* name;
        std::size_t maxConnections;
        std::function<void(ListenerAccounting&)> run;
        Counts expected;
    };
    // Each case runs a fresh ListenerAccounting with its own connection bound and lists only its
    // nonzero expected counts.
    const Case cases[] = {
        {"an admitted connection holds a slot and has another thread made to accept", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             auto admission = a.accepted(false, true);
             EXPECT_EQ(admission.id, 1u);
             // With the only accepting thread now busy, accepted asks for another thread and
             // counts it as starting until threadRunning.
             EXPECT_TRUE(admission.startAnother);
             EXPECT_TRUE(a.leaveListener());
             a.threadRunning();
             a.acceptBegins();
         },
         {.slots = 1, .live = 1, .threads = 2, .waiting = 1, .onListener = 1}},
        {"a served connection gives its slot back, and the last one reports idle", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             auto admission = a.accepted(false, true);
             (void)a.leaveListener();
             // threadNotStarted undoes the start that accepted counted.
             a.threadNotStarted();  // no second thread could be made
             EXPECT_FALSE(a.idle());
             // connectionFinished returns true once no connection is left open, which is also when
             // idle() turns true.
             EXPECT_TRUE(a.connectionFinished(false));
             EXPECT_TRUE(a.idle());
             EXPECT_EQ(admission.id, 1u);
             a.acceptBegins();
         },
         {.threads = 1, .waiting = 1, .onListener = 1}},
        {"a client that left frees its slot once, not again when its thread finishes", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             a.threadStarting();  // another thread already on its way
             auto admission = a.accepted(false, true);
             // A thread already starting will accept, so none more is asked for.
             EXPECT_FALSE(admission.startAnother);
             (void)a.leaveListener();
             a.clientLeft();
             EXPECT_EQ(a.openConnections(), 0u);
             EXPECT_FALSE(a.idle());  // its thread still works for it
             EXPECT_TRUE(a.connectionFinished(true));
             a.threadRunning();
         },
         {.threads = 2}},
        {"beyond the bound a connection gets no slot and no id", 2,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             EXPECT_EQ(a.accepted(false, true).id, 1u);
             (void)a.leaveListener();
             a.threadRunning();
             a.acceptBegins();
             EXPECT_EQ(a.accepted(false, true).id, 2u);
             (void)a.leaveListener();
             a.threadRunning();
             a.acceptBegins();
             // With both slots taken, the third connection gets id 0, and the ids so far have run
             // 1 and 2.
             auto busy = a.accepted(false, true);
             EXPECT_EQ(busy.id, 0u);
             EXPECT_TRUE(busy.startAnother);  // it answers 503 meanwhile
             (void)a.leaveListener();
             a.threadRunning();
             a.acceptBegins();
             // The refusing thread accepts again; a slot freed lets the next one in.
             a.acceptBegins();
             // One of the two served connections finishes, leaving one open, so this is not the
             // last.
             EXPECT_FALSE(a.connectionFinished(false));
             // The next admission gets id 3. The expected counts show one thread left waiting and
             // none starting.
             EXPECT_EQ(a.accepted(false, true).id, 3u);
             (void)a.leaveListener();
         },
         {.slots = 2, .live = 2, .threads = 4, .waiting = 1, .onListener = 1}},
        {"another user's connection takes no slot even with room", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             // First argument true marks another user's connection, which is refused without a
             // slot, an id or a deferral report.
             auto refused = a.accepted(true, true);
             EXPECT_EQ(refused.id, 0u);
             EXPECT_FALSE(refused.deferAccepting.has_value());
             (void)a.leaveListener();
             a.threadRunning();
             a.acceptBegins();
             a.acceptBegins();  // the refusing thread accepts again
         },
         {.threads = 2, .waiting = 2, .onListener = 2}},
        {"an idle thread ends while another accepts; the last one stays", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 2);
             // Another thread is still accepting, so this idle thread is told it may end. The
             // second failure below comes from the last accepting thread, which is kept.
             EXPECT_FALSE(a.acceptFailed(true));
             EXPECT_FALSE(a.leaveListener());
             EXPECT_FALSE(a.threadEnded());
             // The last accepting thread is kept.
             EXPECT_TRUE(a.acceptFailed(true));
             EXPECT_TRUE(a.leaveListener());
             a.acceptBegins();
         },
         {.threads = 1, .waiting = 1, .onListener = 1}},
        {"an idle thread ends when one that is starting will accept", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             a.threadStarting();
             // A thread already starting will accept, so the idle one may end.
             EXPECT_FALSE(a.acceptFailed(true));
             (void)a.leaveListener();
             EXPECT_FALSE(a.threadEnded());
             a.threadRunning();
         },
         {.threads = 1}},
        {"a failure other than the idle lifetime keeps the thread", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 2);
             EXPECT_TRUE(a.acceptFailed(false));
             (void)a.leaveListener();
         },
         {.threads = 2, .waiting = 1, .onListener = 1}},
        {"stopping: no replacement for a socket that is gone, and the last thread reports it", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 1);
             // Second argument false: the listener is stopping, so no replacement thread is asked
             // for.
             auto admission = a.accepted(false, false);
             EXPECT_FALSE(admission.startAnother);
             EXPECT_TRUE(a.leaveListener());
             // leaveListener returns true when no thread remains on the listener, and listenerFree
             // agrees.
             EXPECT_TRUE(a.listenerFree());
             EXPECT_TRUE(a.connectionFinished(false));
             // threadEnded returns true only for the last thread, after which noThreads holds.
             EXPECT_TRUE(a.threadEnded());
             EXPECT_TRUE(a.noThreads());
         },
         {}},
        {"stopping: threads blocked in accept fail and end", 4,
         [](ListenerAccounting& a) {
             threadsAccepting(a, 2);
             EXPECT_TRUE(a.acceptFailed(false));
             EXPECT_FALSE(a.leaveListener());
             EXPECT_TRUE(a.acceptFailed(false));
             EXPECT_TRUE(a.leaveListener());
             EXPECT_FALSE(a.threadEnded());
             EXPECT_TRUE(a.threadEnded());
         },
         {}},
        {"a first thread that could not be made leaves nothing counted", 4,
         [](ListenerAccounting& a) {
             a.listening();
             // openWatch begins taking refused sockets, and closeWatch returns the sockets not yet
             // taken.
             a.openWatch();
             a.threadStarting();
             a.threadNotStarted();
             EXPECT_TRUE(a.closeWatch().empty());
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerAccounting accounting(c.maxConnections);
        c.run(accounting);
        EXPECT_EQ(accounting.counts(), c.expected);
        // openConnections must always equal the slot count reported in Counts.
        EXPECT_EQ(accounting.openConnections(), c.expected.slots);
    }
}

TEST(ListenerAccounting, ManyConnectionsComeAndGoWithoutDrift) {
    ListenerAccounting a(3);
    threadsAccepting(a, 2);
    std::uint64_t last = 0;
    // Every third client leaves early. Ids keep counting up, so the 100th admission gets id 100.
    for (int i = 0; i < 100; ++i) last = admitAndServe(a, i % 3 == 0);
    EXPECT_EQ(last, 100u);
    // After 100 cycles, the counts are back to two waiting threads with nothing held.
    EXPECT_EQ(a.counts(), (Counts{.threads = 2, .waiting = 2, .onListener = 2}));
}

TEST(ListenerAccounting, RefusedConnectionsGoToTheWatchOnlyWhileItWatchesAndUpToTheBound) {
    ListenerAccounting a(4);
    EXPECT_FALSE(a.handOverRefused(10));  // no watch thread yet
    a.openWatch();
    EXPECT_TRUE(a.watching());
    // Hand-overs succeed up to kMostRefused, and the next one is turned away.
    for (std::size_t i = 0; i < ListenerAccounting::kMostRefused; ++i)
        EXPECT_TRUE(a.handOverRefused(static_cast<int>(100 + i)));
    EXPECT_FALSE(a.handOverRefused(99));
    EXPECT_EQ(a.counts().refused, ListenerAccounting::kMostRefused);
    auto taken = a.takeRefused();
    EXPECT_EQ(taken.size(), ListenerAccounting::kMostRefused);
    // Sockets come back in the order they were handed over.
    EXPECT_EQ(taken.front(), 100);
    EXPECT_EQ(a.counts().refused, 0u);
    EXPECT_TRUE(a.handOverRefused(7));
    EXPECT_TRUE(a.handOverRefused(8));
    // Stopping hands back what the watch thread has not taken, for closing, and takes no more.
    EXPECT_EQ(a.closeWatch(), (std::vector<int>{7, 8}));
    EXPECT_FALSE(a.watching());
    EXPECT_FALSE(a.handOverRefused(9));
    EXPECT_EQ(a.counts().refused, 0u);
    // A restart watches afresh.
    a.openWatch();
    EXPECT_TRUE(a.handOverRefused(9));
    EXPECT_EQ(a.takeRefused(), std::vector<int>{9});
}

TEST(ListenerAccounting, AcceptingIsDeferredWhileClientsComeInParallelAndNotAfterARunOfLoneOnes) {
    ListenerAccounting a(64);
    threadsAccepting(a, 2);
    // Alone: accepting stays eager, and nothing is reported while nothing changes.
    auto first = a.accepted(false, true);
    EXPECT_FALSE(first.deferAccepting.has_value());
    (void)a.leaveListener();
    // A second one while the first is served: deferred, reported once.
    auto second = a.accepted(false, true);
    ASSERT_TRUE(second.deferAccepting.has_value());
    EXPECT_TRUE(*second.deferAccepting);
    (void)a.leaveListener();
    a.threadRunning();
    a.acceptBegins();
    a.acceptBegins();
    EXPECT_FALSE(a.accepted(false, true).deferAccepting.has_value());  // three at once: still deferred
    (void)a.leaveListener();
    for (int i = 0; i < 3; ++i) (void)a.connectionFinished(false);
    a.acceptBegins();
    // Lone ones: deferring ends with the sixteenth in a row, reported once.
    int turnedOff = 0;
    for (int i = 0; i < 20; ++i) {
        auto admission = a.accepted(false, true);
        if (admission.deferAccepting) {
            EXPECT_FALSE(*admission.deferAccepting);
            // i is 15 here, which is the sixteenth lone admission in a row.
            EXPECT_EQ(i, 15);
            ++turnedOff;
        }
        (void)a.leaveListener();
        (void)a.connectionFinished(false);
        a.acceptBegins();
    }
    EXPECT_EQ(turnedOff, 1);
    // A new listening socket starts eager again: a parallel admission defers it anew.
    a.listening();
    (void)a.accepted(false, true);
    (void)a.leaveListener();
    a.acceptBegins();
    // The second admission overlaps the first one, which is still open, so deferring is reported
    // again.
    EXPECT_EQ(a.accepted(false, true).deferAccepting, std::optional<bool>(true));
}

}  // namespace
}  // namespace relayden
