#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
