/*
 * Queues tasks on the event loop of the thread that owns context_. A delayed task waits in a map
 * under its ID while a timer carries only that ID, so cancelling just removes the map entry. The
 * mutex guards the map and the ID counter, since callers may be on other threads.
 */
#include "app/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace vestari {

QtMainLoop::QtMainLoop() : context_(std::make_unique<QObject>()) {
    if (auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(std::function<void()> task) {
    QMetaObject::invokeMethod(context_.get(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

TaskID QtMainLoop::postAfter(Nanoseconds delay, std::function<void()> task) {
    TaskID id;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        id = nextID_++;
        delayed_.emplace(id, std::move(task));
    }
    // Rounds up to whole milliseconds: 1'000'001 ns becomes 2 ms, while zero or a negative delay
    // becomes 0.
    const auto count = delay.count() <= 0 ? 0 : (delay.count() + 999'999) / 1'000'000;
    const int ms = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
    QObject* context = context_.get();
    // Timers must be started on the thread that owns their context.
    QMetaObject::invokeMethod(
        context, [this, context, id, ms] { QTimer::singleShot(ms, Qt::PreciseTimer, context, [this, id] { fire(id); }); },
        Qt::QueuedConnection);
    return id;
}

void QtMainLoop::fire(TaskID id) {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = delayed_.find(id);
        if (it == delayed_.end()) return; // cancelled
        task = std::move(it->second);
        delayed_.erase(it);
    }
    // Run after the lock is released, because the task may itself call postAfter or cancel, which
    // take the same non-recursive mutex.
    task();
}

void QtMainLoop::cancel(TaskID id) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The timer still goes off, but fire finds no entry and returns. An unknown or already run ID
    // erases nothing.
    delayed_.erase(id);
}

const Clock& QtMainLoop::clock() const { return SteadyClock::shared(); }

bool QtMainLoop::isMainThread() const { return QThread::currentThread() == context_->thread(); }

std::size_t QtMainLoop::pendingDelayedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return delayed_.size();
}

} // namespace vestari
