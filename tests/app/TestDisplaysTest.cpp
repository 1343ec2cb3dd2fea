#include <gtest/gtest.h>

// Qt's first: Xlib's macros clash with its headers.
#include "app/QtTestApplication.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <string>

#include "app/OpenboxDisplay.h"
#include "support/XvfbDisplay.h"

namespace {

// Connects and leaves `times` times in a row; the connections refused.
int refusals(const std::string& display, int times) {
    int refused = 0;
    for (int i = 0; i < times; ++i) {
        Display* connection = XOpenDisplay(display.c_str());
        if (!connection) {
            ++refused;
            continue;
        }
        XSync(connection, False);
        XCloseDisplay(connection);
    }
    return refused;
}

// True once a window manager holds the window in a frame of its own.
bool framed(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent != root;
}

} // namespace

// The servers the window tests draw on take a client that comes just after the last one left. Xvfb's default
// is to start over then and refuse the newcomer meanwhile, about one in four: a window test's "could not
// connect to display". The suites' server is the only client's whenever no other test runs beside this one.
TEST(TestDisplays, takeAClientThatComesRightAfterTheLastOneLeft) {
    const char* suites = std::getenv("DISPLAY");
    ASSERT_TRUE(suites && *suites) << "needs the X display tools/run-tests starts";
    EXPECT_EQ(refusals(suites, 200), 0) << "the suites' server " << suites;
    vestari::testing::XvfbDisplay own;
    EXPECT_EQ(refusals(own.name(), 200), 0) << "a test's own server " << own.name();
}

// A window test shows its window as soon as its openbox is ready. openbox used to be taken as ready once it
// held the selection and had marked the root window, early in its start, and the map request of a window shown
// then was lost: never managed, never exposed. Each start counts, the second too (in a process of several
// tests it comes on the display the first one left).
TEST(TestDisplays, openboxManagesAWindowShownAsSoonAsItIsReadyEachTimeItStarts) {
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        vestari::testing::OpenboxDisplay openbox;
        ASSERT_TRUE(openbox.ready()) << "openbox never took the display";
        vestari::testing::FixtureWindow window(0x3060c0, 200, 120, "fixture", "Fixture");
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        QElapsedTimer waited;
        waited.start();
        while (!framed(display, Window(window.id())) && waited.elapsed() < vestari::testing::window_wait_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(framed(display, Window(window.id()))) << "openbox never managed the window";
        XCloseDisplay(display);
    }
}
