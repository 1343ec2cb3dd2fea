#pragma once
#include <cstddef>
#include <exception>
#include <functional>

namespace vestari {

// How a save_sync_parallel_for ended.
struct SaveSyncParallelOutcome {
    std::size_t started = 0;          // indices [0, started) ran; the rest never began
    std::size_t failedIndex = 0;      // the lowest index that threw, when one did
    std::exception_ptr failure;       // its exception
};

// Threads worth using for `byteCount` bytes of hashing or coding: one per MiB, at most 8, and 1 for the small
// saves most games have, which then run on the calling thread alone.
std::size_t save_sync_thread_count(std::size_t byteCount);

// Runs body(i) for every i in [0, count) in increasing order of start on `threads` threads, the caller's
// among them, and returns when all have ended. With stopAtFailure, no index starts after one has thrown.
// The file manager and everything else a body touches must be safe to use from several threads.
SaveSyncParallelOutcome save_sync_parallel_for(std::size_t count, std::size_t threads,
                                               const std::function<void(std::size_t)>& body,
                                               bool stopAtFailure = false);

// Maps in the pages of [data, data + size) from several threads before first use. First touches of fresh
// memory cost far more than the copies that follow, and the kernel takes them one thread at a time.
// Best effort: a kernel that cannot do it leaves the pages to be mapped on first use.
void save_sync_prefault(void* data, std::size_t size, std::size_t threads);

// As above, then rethrows the exception of the lowest index that threw.
void save_sync_parallel_for_each(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body);

} // namespace vestari
