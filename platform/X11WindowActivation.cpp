/*
 * Brings a process's windows to the front and reads the screen size, each call over a short-lived
 * connection of its own. Activation walks the window tree from the root, pairs each window of the
 * given pid with the root's child that holds it, then asks for activation and raises both. Xlib's
 * error handler is swapped meanwhile.
 */
#include "platform/X11WindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>
#include <vector>

namespace vestari {

namespace {

// Other programs' windows come and go while they are walked: a request on a window already gone must not
// end this process, as Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) { return 0; }

struct DisplayConnection {
    Display* display = XOpenDisplay(nullptr);
    ~DisplayConnection() {
        if (display) XCloseDisplay(display);
    }
};

std::optional<unsigned long> window_pid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib hands back format 32 items as longs, 8 bytes each on 64-bit Linux, hence unsigned
        // long and not a 32-bit type.
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return pid;
}

// Windows owned by the process, each with the child of the root that holds it (a window manager's frame).
void collect(Display* display, Window window, Window topLevel, Atom pidAtom, pid_t pid,
             std::vector<std::pair<Window, Window>>& out, int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        const Window child = children[i];
        // The first call passes 0, so a child of the root is its own top, and deeper calls hand it
        // on: client B inside frame A gives the pair (B, A).
        const Window top = topLevel ? topLevel : child;
        auto owner = window_pid(display, child, pidAtom);
        // A match is not searched further down. Depth starts at 0, so windows up to four levels
        // below the root are looked at.
        if (owner && *owner == static_cast<unsigned long>(pid)) out.emplace_back(child, top);
        else if (depth < 3) collect(display, child, top, pidAtom, pid, out, depth + 1);
    }
    if (children) XFree(children);
}

} // namespace

bool activate_process_windows(pid_t pid) {
    // The error handler is process-wide: overlapping calls could save each other's ignore_error
    // and leave it installed.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    DisplayConnection connection;
    Display* display = connection.display;
    if (!display) return false;
    XSync(display, False);
    auto* previous = XSetErrorHandler(ignore_error);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Window root = DefaultRootWindow(display);
    std::vector<std::pair<Window, Window>> windows;
    collect(display, root, 0, pidAtom, pid, windows, 0);
    for (auto [window, top] : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the request is the user's
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Stacking is among siblings, so the frame must rise for its client to come up.
        XRaiseWindow(display, top);
        if (top != window) XRaiseWindow(display, window);
    }
    // Waits until the server has handled every request, so that late errors still reach
    // ignore_error.
    XSync(display, False);
    XSetErrorHandler(previous);
    return !windows.empty();
}

std::optional<std::pair<int, int>> x11_main_screen_size() {
    DisplayConnection connection;
    if (!connection.display) return std::nullopt;
    const int screen = DefaultScreen(connection.display);
    return std::pair<int, int>{DisplayWidth(connection.display, screen), DisplayHeight(connection.display, screen)};
}

} // namespace vestari
