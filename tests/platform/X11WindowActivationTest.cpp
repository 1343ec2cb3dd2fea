// Raising another process's windows on the X display (Xvfb in the test run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/X11Windows.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vestari;

namespace {

// Windows of the process that vanish while they are looked at must not end the caller: Xlib's default
// error handler exits on the first BadWindow.
TEST(X11WindowActivationTest, WindowsThatVanishDuringTheWalkAreSkipped) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "this test needs the X display (tools/run-tests gives one)";
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread churn([&] {
        while (!done) {
            Window windows[20];
            for (auto& w : windows) {
                w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
                XChangeProperty(display, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&pid), 1);
                XMapWindow(display, w);
            }
            XSync(display, False);
            // Each batch lives through one whole walk at least, and goes while the next walk runs.
            const int seen = walks.load();
            while (!done && walks.load() == seen) std::this_thread::yield();
            for (auto& w : windows) XDestroyWindow(display, w);
            XSync(display, False);
        }
    });
    int found = 0;
    for (int i = 0; i < 300; ++i) {
        found += x11_activate_window_of_process(static_cast<pid_t>(pid)) ? 1 : 0;
        ++walks;
    }
    done = true;
    churn.join();
    XCloseDisplay(display);
    EXPECT_GT(found, 0);
    EXPECT_FALSE(x11_activate_window_of_process(static_cast<pid_t>(pid)));
}

TEST(X11WindowActivationTest, ScreenSizeOfTheDisplay) {
    auto size = x11_main_screen_size();
    ASSERT_TRUE(size.has_value()) << "this test needs the X display";
    EXPECT_GT(size->first, 0);
    EXPECT_GT(size->second, 0);
}

} // namespace
