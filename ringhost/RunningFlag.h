#pragma once
#include <atomic>

namespace vestari {

// The process's running flag: true until SIGINT or SIGTERM arrives. The frame loop and
// every link wait watch it, so a stop request ends the process through its exit path
// (where the game's NVRAM is stored) instead of leaving it blocked on a silent peer.
std::atomic<bool>& ringhost_running();

// Clears the running flag; only an async-signal-safe store.
extern "C" void StopSignal(int signal);

// StopSignal for SIGINT and SIGTERM.
void InstallStopSignal();

} // namespace vestari
