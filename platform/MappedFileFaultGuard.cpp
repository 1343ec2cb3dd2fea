#include "platform/MappedFileFaultGuard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace vestari {

namespace {

// A slot's state word: its generation above three flags. The fault flag lives here, not in the guard, so
// the handler never stores into a guard that another thread is destroying; each release starts a new
// generation, so a handler that read a slot before its release can flag neither the old guard nor a new one.
constexpr std::uint64_t kActive = 1, kFaulted = 2, kClaimed = 4;
constexpr int kGenerationShift = 3;

std::uint64_t generation_of(std::uint64_t state) { return state >> kGenerationShift; }

} // namespace

struct MappedFileFaultGuard::Slot {
    std::atomic<std::uint64_t> state{0};
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> writable{false};
};

namespace {

MappedFileFaultGuard::Slot slots[MappedFileFaultGuard::capacity];
struct sigaction previousAction;
std::once_flag installOnce;

// Zero pages put over a lost part stay after the guards that saw the fault, so the guards made later over
// them are told of it, and a writer among them gets them writable. A record lives until its pages are seen
// to be mapped from a file again (the mapping was dropped and its addresses reused).
struct Replacement {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> from{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> writable{false};
    std::atomic<unsigned> hits{0}; // faults seen inside it, each another thread's that came at the same time
};
// More than this many threads faulting at the same page at once is taken for a record that is out of date.
constexpr unsigned kReplacedFaultsBelieved = 64;
constexpr std::size_t kReplacements = 64;
Replacement replacements[kReplacements];

// Held by the handler while it replaces pages and by a guard's constructor while it registers and looks at
// the replacements, so neither sees the other half done: a writer made during a fault gets writable pages
// either way. A spin lock, since the handler may take it; neither side touches guarded memory holding it.
std::atomic_flag replacing = ATOMIC_FLAG_INIT;
struct ReplacingLock {
    ReplacingLock() {
        while (replacing.test_and_set(std::memory_order_acquire)) sched_yield();
    }
    ~ReplacingLock() { replacing.clear(std::memory_order_release); }
};

bool overlaps(std::uintptr_t aFrom, std::uintptr_t aEnd, std::uintptr_t bFrom, std::uintptr_t bEnd) {
    return aFrom < bEnd && bFrom < aEnd;
}

Replacement* replacement_holding(std::uintptr_t address) {
    for (auto& r : replacements) {
        if (r.used.load(std::memory_order_acquire) && address >= r.from.load(std::memory_order_relaxed) &&
            address < r.end.load(std::memory_order_relaxed)) {
            return &r;
        }
    }
    return nullptr;
}

void record_replacement(std::uintptr_t from, std::uintptr_t end, bool writable) {
    for (auto& r : replacements) {
        if (r.used.load(std::memory_order_relaxed)) continue;
        r.from.store(from, std::memory_order_relaxed);
        r.end.store(end, std::memory_order_relaxed);
        r.writable.store(writable, std::memory_order_relaxed);
        r.hits.store(0, std::memory_order_relaxed);
        r.used.store(true, std::memory_order_release);
        return;
    }
}

// Whether [from, end) still holds the zero pages (anonymous memory) rather than a file mapped there since.
bool still_replaced(std::uintptr_t from, std::uintptr_t end) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(fd);
    bool anonymous = false, seen = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        unsigned long long lo = 0, hi = 0, offset = 0, inode = 0;
        char perms[8] = {}, device[16] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu", &lo, &hi, perms, &offset, device, &inode) != 6)
            continue;
        if (!overlaps(std::uintptr_t(lo), std::uintptr_t(hi), from, end)) continue;
        seen = true;
        if (inode != 0) return false;
        anonymous = true;
    }
    return seen && anonymous;
}

void chainToPrevious(int signal, siginfo_t* info, void* context) {
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // Default action: restore it and let the faulting access run again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

// A consistent view of a live slot: its region under one generation.
struct Region {
    std::uint64_t generation;
    std::uintptr_t start;
    std::size_t length;
    bool writable;
};

bool live_region(const MappedFileFaultGuard::Slot& slot, Region& region) {
    const std::uint64_t before = slot.state.load(std::memory_order_acquire);
    if (!(before & kActive)) return false;
    region.start = slot.start.load(std::memory_order_acquire);
    region.length = slot.length.load(std::memory_order_acquire);
    region.writable = slot.writable.load(std::memory_order_acquire);
    const std::uint64_t after = slot.state.load(std::memory_order_acquire);
    region.generation = generation_of(before);
    return (after & kActive) && generation_of(after) == region.generation;
}

bool holds(const Region& region, std::uintptr_t address) {
    return address >= region.start && address - region.start < region.length;
}

// Puts zero pages over the lost part (unless another thread's fault at the same time already did) and marks the
// guards over it: false when the fault is none of ours or the pages could not be replaced.
bool replace_lost_pages(std::uintptr_t address) {
    ReplacingLock lock;
    // Every guard over the address counts: zero pages from the faulting page to the farthest end among them.
    bool guarded = false, writable = false;
    std::uintptr_t end = 0;
    for (const auto& slot : slots) {
        Region region;
        if (!live_region(slot, region) || !holds(region, address)) continue;
        guarded = true;
        writable = writable || region.writable;
        end = std::max(end, region.start + region.length);
    }
    if (!guarded) return false;
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = address & ~(page - 1);
    Replacement* already = replacement_holding(address);
    // Faulting there again and again, the pages are a file's once more (mapped anew while a guard lived).
    if (already != nullptr && already->hits.fetch_add(1, std::memory_order_relaxed) >= kReplacedFaultsBelieved) {
        already->used.store(false, std::memory_order_release);
        already = nullptr;
    }
    if (already == nullptr) {
        // Up to pages replaced before, so what was written into them stays.
        std::uintptr_t limit = end;
        for (const auto& r : replacements) {
            const std::uintptr_t rFrom = r.from.load(std::memory_order_relaxed);
            if (r.used.load(std::memory_order_acquire) && rFrom > from && rFrom < limit) limit = rFrom;
        }
        // The walk reads zeros (a write lands in them) instead of faulting again.
        if (mmap(reinterpret_cast<void*>(from), limit - from, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
            return false;
        }
        record_replacement(from, limit, writable);
    }
    for (auto& slot : slots) {
        Region region;
        if (!live_region(slot, region) || !holds(region, address)) continue;
        std::uint64_t state = slot.state.load(std::memory_order_acquire);
        // Only while the slot still holds the generation seen above.
        while ((state & kActive) && generation_of(state) == region.generation &&
               !slot.state.compare_exchange_weak(state, state | kFaulted, std::memory_order_acq_rel)) {
        }
    }
    return true;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    // The lock is let go before any other handler runs: that one may never return.
    if (!replace_lost_pages(reinterpret_cast<std::uintptr_t>(info->si_addr))) chainToPrevious(signal, info, context);
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
}

} // namespace

MappedFileFaultGuard::MappedFileFaultGuard(const void* start, std::size_t length, Access access) {
    if (!start || length == 0) return;
    std::call_once(installOnce, install);
    const auto from = reinterpret_cast<std::uintptr_t>(start), end = from + length;
    ReplacingLock lock;
    // Pages an earlier fault replaced: this guard's region has lost part of its file too, and a writer
    // must be able to write there.
    bool replaced = false;
    for (auto& r : replacements) {
        if (!r.used.load(std::memory_order_acquire)) continue;
        const std::uintptr_t rFrom = r.from.load(std::memory_order_relaxed), rEnd = r.end.load(std::memory_order_relaxed);
        if (!overlaps(from, end, rFrom, rEnd)) continue;
        if (!still_replaced(rFrom, rEnd)) {
            r.used.store(false, std::memory_order_release);
            continue;
        }
        replaced = true;
        if (access == Access::readWrite && !r.writable.load(std::memory_order_relaxed) &&
            mprotect(reinterpret_cast<void*>(rFrom), rEnd - rFrom, PROT_READ | PROT_WRITE) == 0) {
            r.writable.store(true, std::memory_order_relaxed);
        }
    }
    for (auto& slot : slots) {
        std::uint64_t state = slot.state.load(std::memory_order_acquire);
        if (state & kClaimed) continue;
        if (!slot.state.compare_exchange_strong(state, state | kClaimed, std::memory_order_acq_rel)) continue;
        // Claimed but not yet active: the handler passes it by until the region is in place.
        slot.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
        slot.length.store(length, std::memory_order_release);
        slot.writable.store(access == Access::readWrite, std::memory_order_release);
        slot.state.store(state | kClaimed | kActive | (replaced ? kFaulted : 0), std::memory_order_release);
        slot_ = &slot;
        generation_ = generation_of(state);
        return;
    }
}

MappedFileFaultGuard::~MappedFileFaultGuard() {
    if (!slot_) return;
    slot_->state.store((generation_ + 1) << kGenerationShift, std::memory_order_release);
}

bool MappedFileFaultGuard::faulted() const {
    if (!slot_) return false;
    const std::uint64_t state = slot_->state.load(std::memory_order_acquire);
    return generation_of(state) == generation_ && (state & kFaulted);
}

} // namespace vestari
