#include "ringhost/RunningFlag.h"

#include <csignal>

namespace vestari {

namespace {

std::atomic<bool> g_running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

} // namespace

std::atomic<bool>& ringhost_running() { return g_running; }

extern "C" void StopSignal(int) { g_running.store(false, std::memory_order_release); }

void InstallStopSignal() {
    struct sigaction action {};
    action.sa_handler = StopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns early and the loop sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace vestari
