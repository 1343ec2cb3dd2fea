#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/Bytes.h"

namespace vestari {

// Top-level windows of the X display named by DISPLAY. Every call opens its own connection, so any thread may
// call; without a display each answers none or false. X errors (a window gone between two requests: BadMatch,
// BadWindow) fail the call instead of ending the process.

struct X11WindowInfo {
    std::uint64_t id = 0;
    std::string title;     // _NET_WM_NAME, else WM_NAME
    std::string className; // WM_CLASS class part
    std::string instanceName;
    int width = 0, height = 0;
    int x = 0, y = 0; // on the screen
    std::optional<pid_t> pid; // _NET_WM_PID
};

// The first viewable top-level client window, front to back, that the predicate accepts.
std::optional<X11WindowInfo> x11_find_window(const std::function<bool(const X11WindowInfo&)>& accept);

// Brings the windows whose _NET_WM_PID is the process's to the front: the window manager is asked through
// _NET_ACTIVE_WINDOW and each window is raised as well, for a display where no manager answers. False when
// there is no such window or no display.
bool x11_activate_window_of_process(pid_t pid);

// The default screen's size in pixels; none without a display.
std::optional<std::pair<int, int>> x11_main_screen_size();

struct X11Image {
    int width = 0, height = 0;
    Bytes bgra; // opaque BGRA, width × 4 per row, top row first
};
// The window's picture through XComposite's off-screen pixmap (what the window shows even when covered);
// none without the extension or the window.
std::optional<X11Image> x11_capture_window_composite(std::uint64_t window);
// XGetImage of the window as it shows on screen; none when the window is gone or not viewable.
std::optional<X11Image> x11_capture_window(std::uint64_t window);

} // namespace vestari
