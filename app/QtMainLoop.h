#pragma once
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <mutex>

#include "platform/MainLoop.h"

namespace vestari {

// The main loop of the application: tasks run on the Qt main thread's event loop. Posting is thread-safe;
// delayed tasks use precise timers (rounded up to whole milliseconds, so a task never runs early).
class QtMainLoop final : public MainLoop {
public:
    // Must be made on the Qt main thread (after the QApplication).
    QtMainLoop();
    ~QtMainLoop() override;

    void post(std::function<void()> task) override;
    TaskID postAfter(Nanoseconds delay, std::function<void()> task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override;
    bool isMainThread() const override;

    std::size_t pendingDelayedCount() const;

private:
    void fire(TaskID id);

    std::unique_ptr<QObject> context_; // lives on the main thread; its death drops undelivered tasks
    mutable std::mutex mutex_;
    std::map<TaskID, std::function<void()>> delayed_;
    TaskID nextID_ = 1;
};

} // namespace vestari
