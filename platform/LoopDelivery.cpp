/*
 * Forwards tasks to a main loop through a pointer that post() uses and close() clears under one
 * mutex, so close() waits for a post already under way.
 */
#include "platform/LoopDelivery.h"

namespace vestari {

std::shared_ptr<LoopDelivery> LoopDelivery::make(MainLoop& loop) {
    return std::shared_ptr<LoopDelivery>(new LoopDelivery(loop));
}

void LoopDelivery::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!loop_) return;
    std::weak_ptr<LoopDelivery> weak = weak_from_this();
    loop_->post([weak, task = std::move(task)]() mutable {
        auto self = weak.lock();
        if (!self || !self->isOpen() || !task) return;
        // isOpen() has released the mutex, so the task may call post() or close().
        task();
    });
}

void LoopDelivery::close() {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
}

bool LoopDelivery::isOpen() const {
    std::lock_guard lock(mutex_);
    return loop_ != nullptr;
}

} // namespace vestari
