#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Clock.h"

namespace vestari {

using TaskID = std::uint64_t; // 0 is never a valid id

// The main actor: work that must run on the main thread is posted here.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> task) = 0;                           // thread-safe, FIFO
    virtual TaskID postAfter(Nanoseconds delay, std::function<void()> task) = 0; // thread-safe
    virtual void cancel(TaskID id) = 0;                                          // no-op when run/unknown
    virtual const Clock& clock() const = 0;
    virtual bool isMainThread() const = 0;
};

// Tests and probes: tasks run only when asked, on the calling thread (which becomes "main").
class ManualMainLoop final : public MainLoop {
public:
    explicit ManualMainLoop(ManualClock& clock);
    ~ManualMainLoop() override;

    void post(std::function<void()> task) override;
    TaskID postAfter(Nanoseconds delay, std::function<void()> task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override;
    bool isMainThread() const override;

    // Runs posted tasks and delayed tasks now due, including ones they post; returns how many ran.
    std::size_t runPending();
    // Advances the clock step by step to each due deadline, running tasks on the way.
    void advance(Nanoseconds d);
    // Blocks (real time) until some task is posted, from any thread; true when one is waiting.
    bool waitForPosted(std::chrono::milliseconds realTimeout);
    // Posted plus delayed tasks not yet run.
    std::size_t pendingCount() const;
    // The deadline of the earliest delayed task, if any.
    std::optional<Nanoseconds> nextDeadline() const;

private:
    // Takes one runnable task (posted first, then the earliest due delayed one); false when none.
    bool takeNext(std::function<void()>& out);

    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    // Keyed by (deadline, id) so equal deadlines run in posting order.
    std::map<std::pair<Nanoseconds, TaskID>, std::function<void()>> delayed_;
    std::map<TaskID, Nanoseconds> deadlines_;
    TaskID nextID_ = 1;
    std::thread::id mainThread_;
};

} // namespace vestari
