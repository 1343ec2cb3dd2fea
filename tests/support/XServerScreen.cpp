/*
 * Plays a user at an X server over a separate Xlib connection: input is faked through the XTEST
 * extension, and pixels are read from the root window. XSync follows each faked event, so the
 * server has processed it by the time a call returns, though the window that receives it may not
 * have reacted yet. The constructor either ends with a usable connection or throws, which lets the
 * other methods use display_ unchecked.
 */
#include "support/XServerScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vestari::testing {

namespace {
Display* as_display(void* display) { return static_cast<Display*>(display); }

// X's button 1 is the left one; 5 is the wheel's turn downwards.
void press_at(Display* display, int x, int y, unsigned button) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
    // A hand rests on the spot a moment before it presses.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A press and its release make one click; for button 5 the pair is one notch of the wheel.
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}
} // namespace

XServerScreen::XServerScreen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("the X server takes no connection");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(as_display(display_), &event, &error, &major, &minor)) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        XCloseDisplay(as_display(display_));
        throw std::runtime_error("the X server has no XTEST extension");
    }
}

XServerScreen::~XServerScreen() { XCloseDisplay(as_display(display_)); }

void XServerScreen::click(int x, int y) { press_at(as_display(display_), x, y, 1); }

void XServerScreen::scrollDown(int x, int y) { press_at(as_display(display_), x, y, 5); }

namespace {
void key(Display* display, const char* keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    // An unknown keysym name becomes NoSymbol, which has no keycode either, so this catches
    // misspelt names as well as missing keys.
    if (code == 0) throw std::runtime_error(std::string("the X server has no key for ") + keysym);
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
}
} // namespace

void XServerScreen::keyDown(const char* keysym) { key(as_display(display_), keysym, true); }

void XServerScreen::keyUp(const char* keysym) { key(as_display(display_), keysym, false); }

std::vector<std::uint32_t> XServerScreen::pixels(int x, int y, int width, int height) {
    Display* display = as_display(display_);
    XWindowAttributes root;
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    // XGetImage answers a rectangle beyond the root window with an X error, and Xlib's default
    // handler exits the process. On a screen 1280 wide, x = 1200 with width 100 ends at 1300 and
    // is turned away here.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > root.width || y + height > root.height) return {};
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    if (!image) return {};
    std::vector<std::uint32_t> out;
    out.reserve(std::size_t(width) * std::size_t(height));
    // The top byte of an X pixel is not dependable alpha, so it is replaced: 0x00123456 comes out
    // as 0xff123456.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            out.push_back(0xff000000u | (std::uint32_t(XGetPixel(image, column, row)) & 0xffffffu));
    XDestroyImage(image);
    return out;
}

} // namespace vestari::testing
