#include "platform/MappedFileFaultGuard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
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

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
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
    if (!guarded) {
        chainToPrevious(signal, info, context);
        return;
    }
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = address & ~(page - 1);
    // The walk reads zeros (a write lands in them) instead of faulting again.
    if (mmap(reinterpret_cast<void*>(from), end - from, writable ? PROT_READ | PROT_WRITE : PROT_READ,
             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
        chainToPrevious(signal, info, context);
        return;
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
    for (auto& slot : slots) {
        std::uint64_t state = slot.state.load(std::memory_order_acquire);
        if (state & kClaimed) continue;
        if (!slot.state.compare_exchange_strong(state, state | kClaimed, std::memory_order_acq_rel)) continue;
        // Claimed but not yet active: the handler passes it by until the region is in place.
        slot.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
        slot.length.store(length, std::memory_order_release);
        slot.writable.store(access == Access::readWrite, std::memory_order_release);
        slot.state.store(state | kClaimed | kActive, std::memory_order_release);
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
