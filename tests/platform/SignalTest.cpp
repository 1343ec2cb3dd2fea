/*
 * Checks a signal that calls connected functions in turn and the connection handles that control
 * them. Destroying or disconnecting a handle ends its slot, even in the middle of an emit, and a
 * handle may outlast its signal. The tests record calls in a vector and compare their order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Signal.h"

using namespace vestari;

TEST(SignalTest, ConnectionsReceiveUntilDisconnectedOrDestroyed) {
    Signal<int, std::string> changed;
    std::vector<std::string> seen;
    auto a = changed.connect([&](int n, const std::string& s) { seen.push_back("a" + std::to_string(n) + s); });
    {
        auto b = changed.connect([&](int n, const std::string& s) { seen.push_back("b" + std::to_string(n) + s); });
        changed.emit(1, "x");
    }
    changed.emit(2, "y");
    a.disconnect();
    changed.emit(3, "z");
    EXPECT_EQ(seen, (std::vector<std::string>{"a1x", "b1x", "a2y"}));
    // One handle went out of scope and the other was disconnected by hand; both ways remove the
    // slot from the count.
    EXPECT_EQ(changed.connectionCount(), 0u);
}

TEST(SignalTest, SlotsMayChangeConnectionsDuringEmit) {
    Signal<> fired;
    std::vector<int> calls;
    std::optional<Signal<>::Connection> second;
    std::vector<Signal<>::Connection> added;
    auto first = fired.connect([&] {
        calls.push_back(1);
        second.reset(); // disconnects a slot that has not run yet in this emit
        added.push_back(fired.connect([&] { calls.push_back(3); }));
    });
    second = fired.connect([&] { calls.push_back(2); });
    fired.emit();
    // A slot added during an emit waits for the next one, so 3 is not called yet.
    EXPECT_EQ(calls, (std::vector<int>{1}));
    calls.clear();
    fired.emit();
    // The second emit adds another slot that records 3, but only the one from the first emit runs
    // now.
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(SignalTest, ConnectionMayOutliveSignal) {
    Signal<int>::Connection kept;
    {
        auto signal = std::make_unique<Signal<int>>();
        kept = signal->connect([](int) {});
        EXPECT_TRUE(kept.connected());
    }
    EXPECT_FALSE(kept.connected());
    kept.disconnect(); // no crash
}
