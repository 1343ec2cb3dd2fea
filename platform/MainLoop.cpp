/*
 * Runs tasks only when a caller drains them, against a clock moved by hand. Immediate tasks wait
 * in a FIFO queue; delayed ones wait in a map ordered by deadline, and a second map from id to
 * deadline lets cancel() find them. One mutex covers all three but is released before a task runs,
 * so tasks may post or cancel.
 */
#include "platform/MainLoop.h"

namespace vestari {

ManualMainLoop::ManualMainLoop(ManualClock& clock) : clock_(clock), mainThread_(std::this_thread::get_id()) {}

ManualMainLoop::~ManualMainLoop() = default;

void ManualMainLoop::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(std::move(task));
    }
    posted_.notify_all();
}

TaskID ManualMainLoop::postAfter(Nanoseconds delay, std::function<void()> task) {
    TaskID id;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        id = nextID_++;
        if (delay < Nanoseconds::zero()) delay = Nanoseconds::zero();
        auto deadline = clock_.now() + delay;
        delayed_.emplace(std::make_pair(deadline, id), std::move(task));
        deadlines_.emplace(id, deadline);
    }
    posted_.notify_all();
    return id;
}

void ManualMainLoop::cancel(TaskID id) {
    std::function<void()> dropped; // destroyed outside the lock: its captures may post or cancel
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    auto node = delayed_.find(std::make_pair(it->second, id));
    if (node != delayed_.end()) {
        dropped = std::move(node->second);
        delayed_.erase(node);
    }
    deadlines_.erase(it);
}

const Clock& ManualMainLoop::clock() const { return clock_; }

bool ManualMainLoop::isMainThread() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

bool ManualMainLoop::takeNext(std::function<void()>& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    if (!delayed_.empty() && delayed_.begin()->first.first <= clock_.now()) {
        auto node = delayed_.begin();
        out = std::move(node->second);
        // The id is read from the node, so this must come before the node is erased; a later
        // cancel() of the id then finds nothing.
        deadlines_.erase(node->first.second);
        delayed_.erase(node);
        return true;
    }
    return false;
}

std::size_t ManualMainLoop::runPending() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mainThread_ = std::this_thread::get_id();
    }
    std::size_t count = 0;
    std::function<void()> task;
    while (takeNext(task)) {
        // Held in a local so that the task's captures are destroyed before the next task is taken.
        auto run = std::move(task);
        task = nullptr;
        if (run) run();
        ++count;
    }
    return count;
}

// With the clock at 0, d = 10 and tasks due at 3 and 7, the clock stops at 3, 7 and then 10. If
// the first task posts another with delay 2, that one runs at 5, since the next deadline is looked
// up afresh on each pass.
void ManualMainLoop::advance(Nanoseconds d) {
    auto target = clock_.now() + d;
    runPending();
    for (;;) {
        std::optional<Nanoseconds> next = nextDeadline();
        if (!next || *next > target) break;
        if (*next > clock_.now()) clock_.set(*next);
        runPending();
    }
    if (clock_.now() < target) clock_.set(target);
    runPending();
}

bool ManualMainLoop::waitForPosted(std::chrono::milliseconds realTimeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Moving the clock does not wake this wait; the condition is checked again on a post or at the
    // timeout.
    return posted_.wait_for(lock, realTimeout, [this] {
        return !queue_.empty() || (!delayed_.empty() && delayed_.begin()->first.first <= clock_.now());
    });
}

std::size_t ManualMainLoop::pendingCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size() + delayed_.size();
}

std::optional<Nanoseconds> ManualMainLoop::nextDeadline() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (delayed_.empty()) return std::nullopt;
    return delayed_.begin()->first.first;
}

} // namespace vestari
