// The stop signals' watchdog, in a process of its own each (a death test): the event loop never runs there, as
// in a Halcyra whose window's thread hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/TerminationSignals.h"

using namespace vestari;

namespace {

// The death test's process: the stop signals' default handling first, as a Halcyra started from a desktop has
// them (one started ignoring a signal keeps ignoring it), and an application with no event loop running.
struct ChildProcessApplication {
    ChildProcessApplication() {
        for (int kind : {SIGTERM, SIGINT, SIGHUP}) ::signal(kind, SIG_DFL);
    }
    int argc = 1;
    char name[12] = "termination";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// Waits up to 20 s for `done`, then ends the process with 99: the watchdog never acted.
template <class F> void waitOrGiveUp(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) ::_exit(99);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Requests that come together (two SIGTERMs, then SIGINT), none of them taken by an event loop.
void requestsNobodyTakes() {
    ChildProcessApplication process;
    std::atomic<int> calls{0};
    TerminationSignals requests([&] { return 40 + ++calls; });
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    waitOrGiveUp([] { return false; });
}

// A request, and a second one once the watchdog's work (which hangs) has begun.
void aRequestAfterTheBound() {
    ChildProcessApplication process;
    std::atomic<bool> working{false};
    TerminationSignals requests([&] {
        working = true;
        for (;;) ::pause();
        return 0;
    });
    ::kill(::getpid(), SIGTERM);
    waitOrGiveUp([&] { return working.load(); });
    ::kill(::getpid(), SIGTERM);
    waitOrGiveUp([] { return false; });
}

} // namespace

// Requests that come together are one quit; when the event loop takes none of them within the bound, the process
// ends with what the watchdog's work returns (called once).
TEST(TerminationSignals, RequestsTheLoopNeverTakesEndTheProcessThroughTheWatchdogOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(requestsNobodyTakes(), ::testing::ExitedWithCode(41), "");
}

// Once the bound has passed, a further request is not softened: it ends the process at once, by its signal, even
// while the watchdog's own work hangs.
TEST(TerminationSignals, ARequestAfterTheBoundEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(aRequestAfterTheBound(), ::testing::KilledBySignal(SIGTERM), "");
}
