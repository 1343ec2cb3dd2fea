#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vestari {

using Nanoseconds = std::chrono::nanoseconds;

// A monotonic clock. Time-outs and pacing read one of these so tests can drive them.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Nanoseconds now() const = 0;
};

class SteadyClock final : public Clock {
public:
    Nanoseconds now() const override;
    static SteadyClock& shared();
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Nanoseconds start = {});
    Nanoseconds now() const override;
    void advance(Nanoseconds d);
    void set(Nanoseconds t);

private:
    std::atomic<std::int64_t> ticks_;
};

} // namespace vestari
