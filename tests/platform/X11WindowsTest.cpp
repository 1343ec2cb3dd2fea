#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/X11Windows.h"
#include "support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vestari {
namespace {

bool titled(const X11WindowInfo& w, const char* title) { return w.title == title; }

TEST(X11Windows, FindsViewableWindowsFrontToBack) {
    testing::XvfbDisplay xvfb;
    EXPECT_FALSE(x11_find_window([](const X11WindowInfo& w) { return w.className == "Flycast"; }));
    testing::FixtureWindow back(0xff0000, 200, 100, "Flycast back", "Other");
    testing::FixtureWindow front(0x00ff00, 120, 90, "Flycast front", "Other");
    auto found = x11_find_window([](const X11WindowInfo& w) { return w.title.find("Flycast") != std::string::npos; });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, front.id());
    EXPECT_EQ(found->width, 120);
    EXPECT_EQ(found->className, "Other");
    auto back2 = x11_find_window([](const X11WindowInfo& w) { return titled(w, "Flycast back"); });
    ASSERT_TRUE(back2);
    EXPECT_EQ(back2->id, back.id());
}

// With no window manager nothing carries WM_STATE (toolkits intern the atom all the same): a top-level window
// that holds native child windows of its own, as a window with an embedded picture does, is the client itself.
TEST(X11Windows, AWindowWithChildWindowsAndNoWindowManagerIsFoundAsItself) {
    testing::XvfbDisplay xvfb;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XInternAtom(d, "WM_STATE", False);
    const Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(d, top, "holder");
    for (int i = 0; i < 2; ++i) XMapWindow(d, XCreateSimpleWindow(d, top, 10 * i, 0, 50, 40, 0, 0, 0));
    XMapWindow(d, top);
    XSync(d, False);
    const auto found = x11_find_window([](const X11WindowInfo& w) { return titled(w, "holder"); });
    XDestroyWindow(d, top);
    XCloseDisplay(d);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, top);
    EXPECT_EQ(found->width, 200);
}

TEST(X11Windows, ActivationNeedsTheProcessWindow) {
    testing::XvfbDisplay xvfb;
    testing::FixtureWindow window(0x0000ff, 50, 50, "no pid", "Other");
    EXPECT_FALSE(x11_activate_window_of_process(::getpid())); // no window carries our _NET_WM_PID
}

TEST(X11Windows, CapturesAWindowAndSurvivesOneThatIsGone) {
    testing::XvfbDisplay xvfb;
    std::uint64_t gone = 0;
    {
        testing::FixtureWindow window(0x3366cc, 64, 32, "capture", "Other");
        gone = window.id();
        // The composited pixmap has the window's size; what it shows depends on the owner repainting it, so
        // callers accept it only when it has colour.
        auto composited = x11_capture_window_composite(window.id());
        ASSERT_TRUE(composited);
        EXPECT_EQ(composited->width, 64);
        EXPECT_EQ(composited->height, 32);
        {
            auto image = x11_capture_window(window.id());
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, 64);
            EXPECT_EQ(image->height, 32);
            const std::uint8_t* p = image->bgra.data() + (10 * 64 + 20) * 4;
            EXPECT_EQ(int(p[0]), 0xcc);
            EXPECT_EQ(int(p[1]), 0x66);
            EXPECT_EQ(int(p[2]), 0x33);
        }
    }
    // The window left between two requests: an X error, which must fail the call, not end the process.
    EXPECT_FALSE(x11_capture_window(gone));
    EXPECT_FALSE(x11_capture_window_composite(gone));
    EXPECT_FALSE(x11_capture_window(0x7fffff));
}

TEST(X11Windows, WithoutADisplayEverythingAnswersNone) {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_FALSE(x11_find_window([](const X11WindowInfo&) { return true; }));
    EXPECT_FALSE(x11_activate_window_of_process(1));
    EXPECT_FALSE(x11_capture_window(1));
}

} // namespace
} // namespace vestari
