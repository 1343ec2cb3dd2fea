#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MainLoop.h"

namespace vestari {

// Posts to a main loop until closed, so work that outlives its owner (a fetch still on a worker when its window
// goes) posts nothing once the owner has gone. close() is asked again when a posted task runs.
class LoopDelivery : public std::enable_shared_from_this<LoopDelivery> {
public:
    static std::shared_ptr<LoopDelivery> make(MainLoop& loop);

    // Any thread. The task runs on the loop unless close() comes before it runs.
    void post(std::function<void()> task);
    // Any thread; after it returns nothing more is posted to the loop, which may then go.
    void close();
    bool isOpen() const;

private:
    explicit LoopDelivery(MainLoop& loop) : loop_(&loop) {}

    mutable std::mutex mutex_;
    MainLoop* loop_;
};

} // namespace vestari
