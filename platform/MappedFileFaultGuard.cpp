#include "platform/MappedFileFaultGuard.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace vestari {

struct MappedFileFaultGuard::Slot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> writable{false};
    std::atomic<std::atomic<bool>*> faulted{nullptr};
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

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        const std::size_t length = slot.length.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= start + length) continue;
        const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = address & ~(page - 1);
        // Zero pages over the rest of the region: the walk reads zeros (a write lands in them) instead of
        // faulting again.
        const int protection = slot.writable.load(std::memory_order_acquire) ? PROT_READ | PROT_WRITE : PROT_READ;
        if (mmap(reinterpret_cast<void*>(from), start + length - from, protection,
                 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
            break;
        if (auto* flag = slot.faulted.load(std::memory_order_acquire)) flag->store(true, std::memory_order_release);
        return;
    }
    chainToPrevious(signal, info, context);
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
        std::uintptr_t expected = 0;
        if (!slot.start.compare_exchange_strong(expected, std::uintptr_t(1), std::memory_order_acq_rel)) continue;
        slot.faulted.store(&faulted_, std::memory_order_release);
        slot.writable.store(access == Access::readWrite, std::memory_order_release);
        slot.length.store(length, std::memory_order_release);
        slot.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
        slot_ = &slot;
        return;
    }
}

MappedFileFaultGuard::~MappedFileFaultGuard() {
    if (!slot_) return;
    slot_->length.store(0, std::memory_order_release);
    slot_->faulted.store(nullptr, std::memory_order_release);
    slot_->start.store(0, std::memory_order_release);
}

} // namespace vestari
