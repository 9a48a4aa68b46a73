// Lines of /proc/<pid>/stat as the kernel writes them, and this process's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/ProcessStat.h"

using namespace relayden;

TEST(ProcessStat, ReadsTheFieldsAfterTheName) {
    const std::string rest = " 7 7 0 -1 4194560 10 0 0 0 250 130 0 0 20 0 11 0 98765 1000 200 18446744073709551615\n";
    struct Case {
        std::string line;
        std::optional<char> state;  // nullopt: not a stat line
    };
    const Case cases[] = {
        {"42 (node) S 1" + rest, 'S'},
        // The name may hold spaces and parentheses; it ends at the last ")".
        {"42 (a) T (b c) T 1" + rest, 'T'},
        {"42 (node) t 1" + rest, 't'},
        {"42 (node) S 1 7 7 0 -1 4194560 10 0 0 0 250 130", std::nullopt},
        {"42 node S 1" + rest, std::nullopt},
        {"42 (node) SS 1" + rest, std::nullopt},
        {"42 (node) S x" + rest, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto stat = ProcessStat::parse(c.line, 100);
        ASSERT_EQ(stat.has_value(), c.state.has_value());
        if (!stat) continue;
        EXPECT_EQ(stat->pid, 42);
        EXPECT_EQ(stat->state, *c.state);
        EXPECT_EQ(stat->stopped(), *c.state != 'S');
        EXPECT_EQ(stat->parent, 1);
        EXPECT_EQ(stat->session, 7);
        EXPECT_EQ(stat->cpuTime, std::chrono::milliseconds(3800));
        EXPECT_EQ(stat->startTicks, 98765u);
    }
}

TEST(ProcessStat, OfThisProcessAndOfNone) {
    auto stat = ProcessStat::of(::getpid());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, ::getpid());
    EXPECT_EQ(stat->state, 'R');
    EXPECT_EQ(stat->parent, ::getppid());
    EXPECT_EQ(stat->session, ::getsid(0));
    EXPECT_GT(stat->startTicks, 0u);
    EXPECT_FALSE(ProcessStat::of(0));
    EXPECT_FALSE(ProcessStat::of(-1));
}

TEST(ProcessStat, ChildrenOfEveryThreadAndTheSession) {
    // A child started by another thread of ours is ours too. It leads a session of its own, as the
    // bridge does: ours may be led from outside this process's pid namespace, where its id reads 0.
    pid_t child = -1;
    std::thread([&] {
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        const char* argv[] = {"/bin/sh", "-c", "/bin/sleep 1000 & wait", nullptr};
        ::posix_spawn(&child, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ);
        ::posix_spawnattr_destroy(&attributes);
    }).join();
    ASSERT_GT(child, 0);
    auto children = ProcessStat::childrenOf(::getpid());
    EXPECT_NE(std::find(children.begin(), children.end(), child), children.end());
    // The shell's own child is in its session.
    std::vector<ProcessStat> session;
    for (int tries = 0; tries < 500 && session.size() < 2; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session = ProcessStat::inSession(child);
    }
    auto member = [&](auto holds) { return std::any_of(session.begin(), session.end(), holds); };
    EXPECT_TRUE(member([&](const ProcessStat& p) { return p.pid == child; }));
    EXPECT_TRUE(member([&](const ProcessStat& p) { return p.parent == child && p.session == child; }));
    EXPECT_FALSE(member([&](const ProcessStat& p) { return p.pid == ::getpid(); }));
    EXPECT_TRUE(ProcessStat::childrenOf(0).empty());
    EXPECT_TRUE(ProcessStat::inSession(0).empty());
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
