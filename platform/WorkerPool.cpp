#include "platform/WorkerPool.h"

#include "platform/Log.h"

namespace vestari {

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { workerMain(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(4);
    return pool;
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::workerMain() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return; // stopping, and drained
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            if (job) job();
        } catch (const std::exception& e) {
            log_line("Platform", "WorkerPool", std::string("A background job failed: ") + e.what());
        } catch (...) {
            log_line("Platform", "WorkerPool", "A background job failed.");
        }
    }
}

} // namespace vestari
