
/*
 * Checks that QtMainLoop runs posted and delayed tasks on the Qt event loop, in order and on the
 * main thread. Each test posts first and then turns the loop with spinUntil, because nothing runs
 * until events are processed.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <thread>
#include <vector>

#include "app/QtMainLoop.h"
#include "app/QtTestApplication.h"

using namespace vestari;

namespace {
// Turns the event loop until done() or a generous real-time limit (a safety net, not a measurement).
template <class F> bool spinUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a goal reached in the last pass before the limit still counts.
    return done();
}
} // namespace

TEST(QtMainLoop, PostedTasksRunInOrderOnTheMainThreadFromAnyThread) {
    vestari::testing::qt_application();
    QtMainLoop loop;
    std::vector<int> order;
    bool ranOnMain = true;
    loop.post([&] { order.push_back(1); });
    std::thread worker([&] {
        EXPECT_FALSE(loop.isMainThread());
        loop.post([&] {
            ranOnMain = ranOnMain && loop.isMainThread();
            order.push_back(2);
        });
    });
    // Joining before the third post gives the three posts one fixed order across the threads.
    worker.join();
    loop.post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()) << "tasks run on the event loop, not inside post()";
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(loop.isMainThread());
}

TEST(QtMainLoop, DelayedTasksKeepTheirDeadlineOrderAndCancelledOnesNeverRun) {
    vestari::testing::qt_application();
    QtMainLoop loop;
    std::vector<int> order;
    const auto start = loop.clock().now();
    Nanoseconds firedAt{};
    // The later deadline is posted first, so {5, 30} can only come from ordering by deadline.
    loop.postAfter(std::chrono::milliseconds(30), [&] { order.push_back(30); });
    loop.postAfter(std::chrono::milliseconds(5), [&] {
        firedAt = loop.clock().now();
        order.push_back(5);
    });
    // Its deadline lies between the others: once the 30 ms task has run, a live 10 ms task would
    // have run too.
    const auto cancelled = loop.postAfter(std::chrono::milliseconds(10), [&] { order.push_back(10); });
    loop.cancel(cancelled);
    loop.cancel(cancelled);  // twice is harmless
    loop.cancel(123456789);  // unknown too
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{5, 30}));
    EXPECT_GE(firedAt - start, std::chrono::milliseconds(5)) << "a delayed task never runs early";
    EXPECT_EQ(loop.pendingDelayedCount(), 0u);
}
