#pragma once
#include <cstdint>
#include <vector>

namespace vestari::testing {

// The X server's screen and pointer as a person's eye and hand meet them, through a connection of its own
// (DISPLAY's server), so that any thread can look while the window's thread is busy. Kept apart from Qt's
// headers: Xlib's macros clash with them.
class XServerScreen {
public:
    XServerScreen(); // throws when the server takes no connection or has no XTEST
    ~XServerScreen();
    XServerScreen(const XServerScreen&) = delete;
    XServerScreen& operator=(const XServerScreen&) = delete;

    // Moves the real pointer to the point of the screen and clicks its left button there.
    void click(int x, int y);
    // Moves the real pointer there and turns its wheel one notch (towards the user: the content moves up).
    void scrollDown(int x, int y);
    // Presses the key of the keysym ("Right", "Alt_L", "F4", "Escape") and keeps it down, or lets it go, on the
    // real keyboard: the window with the focus, or the window manager's binding, takes it.
    void keyDown(const char* keysym);
    void keyUp(const char* keysym);
    // The screen's pixels in the rectangle, row by row, as 0xffRRGGBB; empty when it is off the screen.
    std::vector<std::uint32_t> pixels(int x, int y, int width, int height);

private:
    void* display_ = nullptr;
};

} // namespace vestari::testing
