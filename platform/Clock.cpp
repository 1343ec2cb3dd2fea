/*
 * Steady readings count from steady_clock's own epoch, so only differences between them mean
 * anything. The manual clock keeps its time in one atomic count, which advance adds to and set
 * replaces, even with an earlier time.
 */
#include "platform/Clock.h"

namespace vestari {

Nanoseconds SteadyClock::now() const {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

SteadyClock& SteadyClock::shared() {
    static SteadyClock clock;
    return clock;
}

ManualClock::ManualClock(Nanoseconds start) : ticks_(start.count()) {}

Nanoseconds ManualClock::now() const { return Nanoseconds(ticks_.load(std::memory_order_acquire)); }

void ManualClock::advance(Nanoseconds d) { ticks_.fetch_add(d.count(), std::memory_order_acq_rel); }

void ManualClock::set(Nanoseconds t) { ticks_.store(t.count(), std::memory_order_release); }

} // namespace vestari
