/*
 * Tests a main loop whose time moves only when the test says so. Tasks are posted at once or with
 * a delay; runPending() runs what is due now, and advance() moves the manual clock from deadline
 * to deadline, running tasks on the way. The thread that creates the loop counts as its main
 * thread, and other threads may post to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"

using namespace vestari;
using namespace std::chrono_literals;

TEST(ManualClockTest, AdvancesAndSetsOnlyWhenTold) {
    ManualClock clock(5s);
    EXPECT_EQ(clock.now(), 5s);
    clock.advance(250ms);
    EXPECT_EQ(clock.now(), 5250ms);
    clock.set(1s);
    EXPECT_EQ(clock.now(), 1s);
    // Two readings of the real clock may be equal, so the test asks only that time does not go
    // back.
    auto a = SteadyClock::shared().now();
    EXPECT_LE(a, SteadyClock::shared().now());
}

TEST(ManualMainLoopTest, PostedTasksRunInOrderIncludingOnesTheyPost) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        // Posted while the loop is running, after task 2 was queued, so it runs last but within
        // the same runPending(), which counts 3.
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()); // nothing runs until asked
    EXPECT_EQ(loop.pendingCount(), 2u);
    EXPECT_EQ(loop.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_TRUE(loop.isMainThread());
}

TEST(ManualMainLoopTest, DelayedTasksRunInDeadlineOrderAsTheClockAdvances) {
    ManualClock clock(10s);
    ManualMainLoop loop(clock);
    std::vector<std::pair<int, Nanoseconds>> ran;
    // Makes a task that logs its number and the time it sees. The number is copied, as the
    // parameter is gone by the time the task runs.
    auto record = [&](int n) { return [&, n] { ran.emplace_back(n, clock.now()); }; };
    loop.postAfter(300ms, record(3));
    loop.postAfter(100ms, record(1));
    loop.postAfter(200ms, record(2));
    loop.postAfter(200ms, record(22)); // same deadline: posting order
    TaskID cancelled = loop.postAfter(150ms, record(99));
    EXPECT_NE(cancelled, 0u);
    loop.cancel(cancelled);
    loop.cancel(cancelled); // twice is harmless
    loop.cancel(123456);    // unknown is harmless

    EXPECT_EQ(loop.runPending(), 0u); // none due yet
    loop.advance(99ms);
    EXPECT_TRUE(ran.empty());
    // 99 ms and 151 ms make 250 ms: the tasks at 100 and 200 ms are due, the one at 300 ms is not.
    loop.advance(151ms); // to 10.250 s
    ASSERT_EQ(ran.size(), 3u);
    // Each task sees the clock at its own deadline, 10.1 s here, and not at the 10.25 s that
    // advance() is heading for.
    EXPECT_EQ(ran[0], std::make_pair(1, Nanoseconds(10100ms)));
    EXPECT_EQ(ran[1], std::make_pair(2, Nanoseconds(10200ms)));
    EXPECT_EQ(ran[2], std::make_pair(22, Nanoseconds(10200ms)));
    EXPECT_EQ(clock.now(), 10250ms);
    // Only the 300 ms task is left, as the cancelled one no longer counts.
    EXPECT_EQ(loop.pendingCount(), 1u);
    loop.advance(1s);
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[3], std::make_pair(3, Nanoseconds(10300ms)));
}

TEST(ManualMainLoopTest, TimeOutPatternRearmsAndCancels) {
    // A retry that re-arms itself until cancelled: each step sees the clock at its own deadline.
    ManualClock clock;
    ManualMainLoop loop(clock);
    std::vector<Nanoseconds> fired;
    TaskID current = 0;
    // A std::function has a name that the lambda can capture, which lets the task post itself
    // again.
    std::function<void()> tick = [&] {
        fired.push_back(clock.now());
        current = loop.postAfter(1s, tick);
    };
    current = loop.postAfter(1s, tick);
    loop.advance(3500ms);
    // Each delay counts from the deadline just reached, so 3.5 s gives three runs and leaves the
    // next one due at 4 s.
    EXPECT_EQ(fired, (std::vector<Nanoseconds>{1s, 2s, 3s}));
    // current was renewed by the last run, so it names the task due at 4 s. The first ID would no
    // longer stop anything.
    loop.cancel(current);
    loop.advance(10s);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(ManualMainLoopTest, TasksPostedFromOtherThreadsAreWaitedForAndRunOnMain) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    // With nothing posted the wait times out and says so.
    EXPECT_FALSE(loop.waitForPosted(1ms));
    std::atomic<int> sum{0};
    std::atomic<bool> ranOnMain{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            EXPECT_FALSE(loop.isMainThread());
            for (int i = 0; i < 100; ++i)
                loop.post([&, t] {
                    if (!loop.isMainThread()) ranOnMain = false;
                    sum += t;
                });
        });
    for (auto& t : threads) t.join();
    // The threads have been joined, so all 400 tasks are queued and none has run yet: posting from
    // another thread does not run the task there.
    EXPECT_TRUE(loop.waitForPosted(10s));
    EXPECT_EQ(loop.runPending(), 400u);
    // Each thread adds its own number 100 times, which makes 600.
    EXPECT_EQ(sum.load(), 100 * (0 + 1 + 2 + 3));
    EXPECT_TRUE(ranOnMain.load());
}
