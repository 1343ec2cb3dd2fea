/*
 * Runs queued jobs, started in order of arrival, on a set number of threads. Submitters push to
 * one deque and wake a worker, which pops a job under mutex_ and runs it unlocked. Stopping lets
 * the workers empty the deque before they are joined, and a later job starts new threads.
 */
#include "platform/WorkerPool.h"

#include "platform/Log.h"

namespace vestari {

WorkerPool::WorkerPool(std::size_t threads) : threadCount_(threads == 0 ? 1 : threads) {
    std::lock_guard<std::mutex> guard(mutex_);
    startThreadsLocked();
}

WorkerPool::~WorkerPool() {
    // stop() may start threads again for a job queued late, and destroying a joinable std::thread
    // ends the process, so this repeats until none are left.
    for (;;) {
        stop();
        std::lock_guard<std::mutex> guard(mutex_);
        if (threads_.empty()) return;
    }
}

void WorkerPool::startThreadsLocked() {
    threads_.reserve(threadCount_);
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { workerMain(); });
}

void WorkerPool::stop() {
    std::lock_guard<std::mutex> stopping(stopMutex_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (threads_.empty()) return;
        stopping_ = true;
        // Taken out under the lock but joined without it: the workers need mutex_ to drain the
        // queue.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads)
        if (thread.get_id() != std::this_thread::get_id()) thread.join();
        else thread.detach(); // a job that stops its own pool cannot wait for itself
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = false;
    // A job that came in after the last worker left starts the pool again.
    if (!jobs_.empty()) startThreadsLocked();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(4);
    return pool;
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        jobs_.push_back(std::move(job));
        // While stopping, the job is only queued: a draining worker takes it, or stop() starts
        // threads for it.
        if (threads_.empty() && !stopping_) startThreadsLocked();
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
        // An exception leaving a thread's function would end the process.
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
