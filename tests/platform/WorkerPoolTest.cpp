#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/MainLoop.h"
#include "platform/WorkerPool.h"

using namespace vestari;
using namespace std::chrono_literals;

namespace {
// Runs the loop until `done` holds, waiting in real time for workers to post (bounded so a bug can't hang).
template <class Pred>
void pump(ManualMainLoop& loop, Pred done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
        loop.waitForPosted(50ms);
        loop.runPending();
    }
}
} // namespace

TEST(WorkerPoolTest, ResultsAndFailuresArriveOnTheLoop) {
    ManualClock clock;
    ManualMainLoop loop(clock);
    loop.runPending(); // this thread is main
    WorkerPool pool(3);
    std::atomic<bool> workOffMain{true};
    std::optional<std::string> result;
    std::optional<std::string> failure;
    bool doneOnMain = false, failedOnMain = false;

    pool.run<std::string>(
        loop,
        [&] {
            if (loop.isMainThread()) workOffMain = false;
            return std::string("forty-two");
        },
        [&](std::string r) {
            doneOnMain = loop.isMainThread();
            result = std::move(r);
        },
        [&](std::exception_ptr) { ADD_FAILURE() << "unexpected failure"; });
    pool.run<int>(
        loop, []() -> int { throw std::runtime_error("disk on fire"); },
        [&](int) { ADD_FAILURE() << "unexpected result"; },
        [&](std::exception_ptr e) {
            failedOnMain = loop.isMainThread();
            try {
                std::rethrow_exception(e);
            } catch (const std::runtime_error& error) {
                failure = error.what();
            }
        });

    pump(loop, [&] { return result && failure; });
    EXPECT_EQ(result, "forty-two");
    EXPECT_EQ(failure, "disk on fire");
    EXPECT_TRUE(doneOnMain);
    EXPECT_TRUE(failedOnMain);
    EXPECT_TRUE(workOffMain.load());
}

TEST(WorkerPoolTest, DestructionRunsEverySubmittedJob) {
    std::atomic<int> count{0};
    {
        WorkerPool pool(2);
        for (int i = 0; i < 200; ++i) pool.submit([&] { count++; });
        pool.submit([] { throw std::runtime_error("a failing job does not stop the pool"); });
        for (int i = 0; i < 50; ++i) pool.submit([&] { count++; });
    }
    EXPECT_EQ(count.load(), 250);
}

// A stop (the application's quit) runs what was submitted, and the jobs those submit, before it returns; the
// pool then works again for a later submit.
TEST(WorkerPoolTest, StopFinishesEveryJobAndALaterSubmitRunsAgain) {
    WorkerPool pool(3);
    std::atomic<int> count{0};
    for (int i = 0; i < 100; ++i)
        pool.submit([&] {
            std::this_thread::sleep_for(100us);
            pool.submit([&] { count++; });
            count++;
        });
    pool.stop();
    EXPECT_EQ(count.load(), 200);
    pool.stop(); // a second stop has nothing to wait for
    std::atomic<bool> ran{false};
    pool.submit([&] { ran = true; });
    pool.stop();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(pool.threadCount(), 3u);
}
