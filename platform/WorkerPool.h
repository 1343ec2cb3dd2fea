#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/LoopDelivery.h"
#include "platform/MainLoop.h"

namespace vestari {

// Background work (the detached tasks of the design); results go back to a MainLoop.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads = 4);
    ~WorkerPool(); // runs every job already submitted, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static WorkerPool& shared();

    // Runs every job already submitted (and those they submit), then joins the threads; a later submit starts
    // them again. The shared pool is stopped at quit, before the objects its jobs use are destroyed.
    void stop();

    void submit(std::function<void()> job);

    // Runs work on a worker; posts done(result), or failed(exception) when work throws, back to the loop.
    template <class R>
    void run(MainLoop& loop, std::function<R()> work, std::function<void(R)> done,
             std::function<void(std::exception_ptr)> failed) {
        submit([&loop, work = std::move(work), done = std::move(done), failed = std::move(failed)]() mutable {
            try {
                auto result = std::make_shared<R>(work());
                loop.post([done = std::move(done), result]() mutable {
                    if (done) done(std::move(*result));
                });
            } catch (...) {
                auto error = std::current_exception();
                loop.post([failed = std::move(failed), error]() mutable {
                    if (failed) failed(error);
                });
            }
        });
    }

    // The same, delivered through a LoopDelivery: once it is closed (its owner gone, or the loop about to go)
    // a late result is dropped instead of posted to a loop that may no longer exist.
    template <class R>
    void run(std::shared_ptr<LoopDelivery> delivery, std::function<R()> work, std::function<void(R)> done,
             std::function<void(std::exception_ptr)> failed) {
        submit([delivery = std::move(delivery), work = std::move(work), done = std::move(done),
                failed = std::move(failed)]() mutable {
            if (!delivery->isOpen()) return;
            try {
                auto result = std::make_shared<R>(work());
                delivery->post([done = std::move(done), result]() mutable {
                    if (done) done(std::move(*result));
                });
            } catch (...) {
                auto error = std::current_exception();
                delivery->post([failed = std::move(failed), error]() mutable {
                    if (failed) failed(error);
                });
            }
        });
    }

    std::size_t threadCount() const { return threadCount_; }

private:
    void workerMain();
    void startThreadsLocked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::size_t threadCount_ = 1;
    std::mutex stopMutex_; // one stop at a time
};

} // namespace vestari
