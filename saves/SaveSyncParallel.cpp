/*
 * Spreads indexed work over a few threads. The caller and its helpers draw indices from one shared
 * atomic counter, so a slow index holds up only the thread running it, and exceptions are
 * collected under a mutex instead of escaping a thread, which would end the process. Prefaulting
 * runs its slices through the same loop, and the for_each form turns the recorded outcome back
 * into an exception.
 */
#include "saves/SaveSyncParallel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vestari {

std::size_t save_sync_thread_count(std::size_t byteCount) {
    // hardware_concurrency may return 0 when the count is unknown, and max keeps the clamp's upper
    // bound at 1 or more. On 4 hardware threads 5 MiB gives 4, while 700 KiB shifts to 0 and is
    // raised to 1.
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(byteCount >> 20, 1, std::min<std::size_t>(hardware, 8));
}

SaveSyncParallelOutcome save_sync_parallel_for(std::size_t count, std::size_t threads,
                                               const std::function<void(std::size_t)>& body, bool stopAtFailure) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    SaveSyncParallelOutcome outcome;
    bool failed = false;

    auto work = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                // Threads fail in no fixed order, so a later failure at index 3 replaces one
                // already recorded at index 7.
                if (!failed || i < outcome.failedIndex) {
                    failed = true;
                    outcome.failedIndex = i;
                    outcome.failure = std::current_exception();
                }
                if (stopAtFailure) stop.store(true);
            }
        }
    };

    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(threads, count);
    if (wanted > 1) helpers.reserve(wanted - 1);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads, same result
        }
    }
    work();
    for (auto& helper : helpers) helper.join();
    // A thread that finds no work left has still advanced the counter: 10 indices and 4 threads
    // can leave it at 14.
    outcome.started = std::min(next.load(), count);
    return outcome;
}

void save_sync_prefault(void* data, std::size_t size, std::size_t threads) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inward, so only pages wholly inside the range are touched: with 4096-byte pages,
    // 10000 bytes at address 4100 give 8192 to 12288.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    // Beyond four threads they mostly wait on one another in the kernel.
    threads = std::min<std::size_t>(threads, 4);
    if (threads < 2 || end <= begin) return;
    constexpr std::uintptr_t kSlice = 4u << 20;
    const std::size_t slices = (end - begin + kSlice - 1) / kSlice;
    save_sync_parallel_for(slices, threads, [&](std::size_t i) {
        const std::uintptr_t from = begin + i * kSlice, to = std::min(end, from + kSlice);
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)size;
    (void)threads;
#endif
}

void save_sync_parallel_for_each(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
    auto outcome = save_sync_parallel_for(count, threads, body);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

} // namespace vestari
