/*
 * Checks that an observer without a loop is called during the post, while one with a loop waits
 * until that loop runs. The manual loop delivers only in runPending, which lets a test look at the
 * moment between the two. The last test covers a ready flag shared by the whole process.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

using namespace vestari;

TEST(NotificationCenter, DeliversByNameDirectlyOrOnTheObserversLoop) {
    NotificationCenter center;
    ManualClock clock;
    ManualMainLoop loop(clock);
    int direct = 0, queued = 0, all = 0;
    const void* seenObject = nullptr;
    center.addObserver("A", nullptr, [&](const Notification& n) {
        ++direct;
        seenObject = n.object;
    });
    center.addObserver("A", &loop, [&](const Notification&) { ++queued; });
    center.addObserver("", nullptr, [&](const Notification&) { ++all; });

    int token = 0;
    center.post("A", &token);
    center.post("B");
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(seenObject, &token);
    // The observer with the empty name receives both A and B.
    EXPECT_EQ(all, 2);
    EXPECT_EQ(queued, 0) << "queued observers run on their loop";
    loop.runPending();
    EXPECT_EQ(queued, 1);
    // Counts posts, not deliveries: A reached three observers but was posted once.
    EXPECT_EQ(center.postCount("A"), 1u);
    EXPECT_EQ(center.postCount("B"), 1u);
}

TEST(NotificationCenter, RemovedObserverMissesDeliveriesAlreadyQueued) {
    NotificationCenter center;
    ManualClock clock;
    ManualMainLoop loop(clock);
    int calls = 0;
    const auto id = center.addObserver("A", &loop, [&](const Notification&) { ++calls; });
    // Joining the poster before the removal ensures that the post has finished while the observer
    // was still registered, so runPending has to drop the waiting call.
    std::thread poster([&] { center.post("A"); });
    poster.join();
    center.removeObserver(id);
    loop.runPending();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(GameControllerEventRouting, ReadyIsSetOnceAndNeverCleared) {
    // The flag is static and may have been set earlier in this process.
    GameControllerEventRouting::resetForTesting();
    EXPECT_FALSE(GameControllerEventRouting::isReady());
    EXPECT_TRUE(GameControllerEventRouting::markReady());
    EXPECT_FALSE(GameControllerEventRouting::markReady());
    EXPECT_TRUE(GameControllerEventRouting::isReady());
    EXPECT_EQ(GameControllerEventRouting::didBecomeReady, "Halcyra.MacGameControllerEventRoutingDidBecomeReady");
}
