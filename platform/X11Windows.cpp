#include "platform/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace vestari {

namespace {

// Xlib's error handler is process-wide: ours records the error of the request in flight on our connections
// and lets the caller fail, where Xlib's default would exit. Each call has a connection of its own and reads
// its errors on its own thread, so the record is per thread: an error of another connection (the toolkit's
// own, on the window's thread) never fails a capture going on elsewhere.
thread_local int lastErrorCode = 0;
int recordError(Display*, XErrorEvent* event) {
    lastErrorCode = event->error_code;
    return 0;
}

class Connection {
public:
    Connection() {
        static std::once_flag once;
        std::call_once(once, [] {
            XInitThreads();
            XSetErrorHandler(recordError);
        });
        const char* name = std::getenv("DISPLAY");
        if (name && *name) display_ = XOpenDisplay(name);
    }
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

private:
    Display* display_ = nullptr;
};

std::optional<std::string> textProperty(Display* d, Window w, Atom property, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(data), count * (format / 8));
    XFree(data);
    if (actual == None) return std::nullopt;
    return text;
}

std::optional<pid_t> pidProperty(Display* d, Window w) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (count == 1 && format == 32) pid = pid_t(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return pid;
}

bool describe(Display* d, Window w, X11WindowInfo& info) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return false;
    info = {};
    info.id = w;
    info.width = attributes.width;
    info.height = attributes.height;
    Window child = 0;
    XTranslateCoordinates(d, w, attributes.root, 0, 0, &info.x, &info.y, &child);
    if (auto name = textProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False)))
        info.title = *name;
    else if (auto legacy = textProperty(d, w, XA_WM_NAME, AnyPropertyType))
        info.title = *legacy;
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_name) info.instanceName = hint.res_name;
        if (hint.res_class) info.className = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    info.pid = pidProperty(d, w);
    return true;
}

// A window manager puts each client in a frame of its own: the client is the frame's descendant carrying
// WM_STATE (or, without a manager, the top-level window itself).
bool hasProperty(Display* d, Window w, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                                        &data) == Success &&
                     actual != None;
    if (data) XFree(data);
    return has;
}

// The nearest window at or below `w` that a window manager marked as a client (WM_STATE), front to back.
std::optional<Window> markedClient(Display* d, Window w, Atom wmState, int depth) {
    if (hasProperty(d, w, wmState)) return w;
    if (depth >= 3) return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = n; i-- > 0 && !found;) found = markedClient(d, children[i], wmState, depth + 1);
    if (children) XFree(children);
    return found;
}

// The client window a top-level window holds: under a window manager the marked one inside its frame; with none
// (or nothing marked) the top-level window itself, never one of its own child windows.
Window clientOf(Display* d, Window top) {
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    if (wmState == None) return top;
    return markedClient(d, top, wmState, 0).value_or(top);
}

std::optional<X11Image> fromXImage(XImage* image) {
    if (!image) return std::nullopt;
    X11Image out;
    out.width = image->width;
    out.height = image->height;
    out.bgra.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* row = out.bgra.data() + std::size_t(y) * std::size_t(out.width) * 4;
        for (int x = 0; x < out.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            row[x * 4 + 0] = std::uint8_t((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask ? image->blue_mask : 1));
            row[x * 4 + 1] =
                std::uint8_t((p & image->green_mask) >> __builtin_ctzl(image->green_mask ? image->green_mask : 1));
            row[x * 4 + 2] = std::uint8_t((p & image->red_mask) >> __builtin_ctzl(image->red_mask ? image->red_mask : 1));
            row[x * 4 + 3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

} // namespace

std::optional<X11WindowInfo> x11_find_window(const std::function<bool(const X11WindowInfo&)>& accept) {
    Connection connection;
    if (!connection) return std::nullopt;
    Display* d = connection.get();
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return std::nullopt;
    std::optional<X11WindowInfo> found;
    // XQueryTree lists the stacking order bottom to top: walk it backwards for front to back.
    for (unsigned int i = n; i-- > 0 && !found;) {
        X11WindowInfo info;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (describe(d, clientOf(d, children[i]), info) && accept(info)) found = info;
    }
    if (children) XFree(children);
    return found;
}

namespace {

// Windows owned by the process, each with the child of the root that holds it (a window manager's frame).
void collectWindowsOf(Display* d, Window window, Window topLevel, pid_t pid, std::vector<std::pair<Window, Window>>& out,
                      int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        const Window child = children[i];
        const Window top = topLevel ? topLevel : child;
        auto owner = pidProperty(d, child);
        if (owner && *owner == pid) out.emplace_back(child, top);
        else if (depth < 3) collectWindowsOf(d, child, top, pid, out, depth + 1);
    }
    if (children) XFree(children);
}

} // namespace

bool x11_activate_window_of_process(pid_t pid) {
    Connection connection;
    if (!connection) return false;
    Display* d = connection.get();
    std::vector<std::pair<Window, Window>> windows;
    collectWindowsOf(d, DefaultRootWindow(d), 0, pid, windows, 0);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    for (auto [window, top] : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the manager does not second-guess it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Raised as well, for a display where no window manager answers.
        XRaiseWindow(d, top);
        if (top != window) XRaiseWindow(d, window);
    }
    XSync(d, False);
    return !windows.empty();
}

std::optional<std::pair<int, int>> x11_main_screen_size() {
    Connection connection;
    if (!connection) return std::nullopt;
    Display* d = connection.get();
    const int screen = DefaultScreen(d);
    return std::pair<int, int>{DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

std::optional<X11Image> x11_capture_window_composite(std::uint64_t window) {
    Connection connection;
    if (!connection) return std::nullopt;
    Display* d = connection.get();
    int eventBase, errorBase;
    if (!XCompositeQueryExtension(d, &eventBase, &errorBase)) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, Window(window), &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    lastErrorCode = 0;
    XCompositeRedirectWindow(d, Window(window), CompositeRedirectAutomatic);
    // A freshly redirected window's pixmap is empty until it is painted again: clear it (its background is
    // drawn) and ask its owner to repaint, then give that a moment.
    XClearArea(d, Window(window), 0, 0, 0, 0, True);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pixmap pixmap = XCompositeNameWindowPixmap(d, Window(window));
    XSync(d, False);
    std::optional<X11Image> image;
    if (lastErrorCode == 0 && pixmap) {
        XImage* raw =
            XGetImage(d, pixmap, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
        // A pixmap has no visual: its image comes without colour masks, which would read every pixel as black.
        // The pixels are the window's, in the window's visual.
        if (raw && attributes.visual && !(raw->red_mask | raw->green_mask | raw->blue_mask)) {
            raw->red_mask = attributes.visual->red_mask;
            raw->green_mask = attributes.visual->green_mask;
            raw->blue_mask = attributes.visual->blue_mask;
        }
        image = fromXImage(raw);
    }
    XSync(d, False);
    if (pixmap) XFreePixmap(d, pixmap);
    XCompositeUnredirectWindow(d, Window(window), CompositeRedirectAutomatic);
    XSync(d, False);
    if (lastErrorCode != 0) return std::nullopt;
    return image;
}

std::optional<X11Image> x11_capture_window(std::uint64_t window) {
    Connection connection;
    if (!connection) return std::nullopt;
    Display* d = connection.get();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, Window(window), &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    lastErrorCode = 0;
    XImage* raw =
        XGetImage(d, Window(window), 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    XSync(d, False);
    if (lastErrorCode != 0) {
        if (raw) XDestroyImage(raw);
        return std::nullopt; // BadMatch: the window left the screen between the two requests
    }
    return fromXImage(raw);
}

} // namespace vestari
