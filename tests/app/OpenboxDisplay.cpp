#include "app/OpenboxDisplay.h"

// Qt's first: Xlib's macros clash with its headers.
#include <QGuiApplication>

#include <cstdlib>
#include <optional>
#include <vector>

#include <X11/Xatom.h>

#include "app/QtTestApplication.h"
#include "platform/Process.h"
#include "support/XvfbDisplay.h"

namespace vestari::testing {

struct OpenboxDisplay::Parts {
    std::optional<XvfbDisplay> xvfb;
    std::unique_ptr<ChildProcess> openbox;
};

namespace {

// Asks the window manager for a probe window's frame extents, again every 100 ms while `goOn` holds, until it
// answers or 20 s have passed; true when it answered.
template <class F> bool frame_extents_answered(Display* display, F goOn) {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    while (!answered && goOn() && std::chrono::steady_clock::now() < deadline) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = probe;
        message.xclient.message_type = request;
        message.xclient.format = 32;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        XFlush(display);
        const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!answered && std::chrono::steady_clock::now() < again) {
            while (!answered && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                answered = event.type == PropertyNotify && event.xproperty.atom == extents;
            }
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    XDestroyWindow(display, probe);
    return answered;
}

} // namespace

OpenboxDisplay::OpenboxDisplay() : parts_(std::make_unique<Parts>()) {
    // A process that runs several tests has one application for all of them, on the display it was given
    // (qt_application), whichever test comes first: openbox manages that display for this test's life, as no
    // window of another test is open meanwhile. A process of one test (CTest's, beside others on a shared
    // server) gets a server of its own.
    const bool drawsAlready = QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
    start(!drawsAlready && !runs_several_tests(), "1280x720");
}

OpenboxDisplay::OpenboxDisplay(const std::string& screen) : parts_(std::make_unique<Parts>()) { start(true, screen); }

void OpenboxDisplay::start(bool ownServer, const std::string& screen) {
    if (ownServer) parts_->xvfb.emplace(screen);
    ProcessOptions o;
    o.executable = "/usr/bin/openbox";
    o.arguments = {"--sm-disable"};
    parts_->openbox = ChildProcess::spawn(o);
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    // Its selection and the root window's mark come early in its start (and an earlier openbox's mark stays
    // there), but a map request that comes before it serves its events is lost: that window is never managed,
    // nor shown. It answers a frame-extents request only from then on; one sent too early is lost as well, so
    // the request goes again until the answer comes.
    const bool answered = frame_extents_answered(display, [&] { return parts_->openbox->isRunning(); });
    ready_ = answered;
    XCloseDisplay(display);
}

namespace {

struct Box {
    Window window;
    int x, y, width, height;
};

// The viewable windows below `parent` (the client's own left out), with their places on the screen.
void viewable_below(Display* display, Window parent, Window client, std::vector<Box>& out) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (children[i] == client || !XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window ignored = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &ignored);
        out.push_back({children[i], x, y, a.width, a.height});
        viewable_below(display, children[i], client, out);
    }
    if (children) XFree(children);
}

} // namespace

std::optional<std::pair<int, int>> OpenboxDisplay::closeButtonCentre(std::uint64_t client) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    // A window going meanwhile fails its request, not the test.
    const auto earlier = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<std::pair<int, int>> centre;
    // openbox's frame is the top-level window the client was put in.
    Window frame = Window(client), root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display, frame, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        frame = parent;
    }
    int clientX = 0, clientY = 0;
    Window ignored = 0;
    if (frame != Window(client) &&
        XTranslateCoordinates(display, Window(client), DefaultRootWindow(display), 0, 0, &clientX, &clientY, &ignored)) {
        // The title bar's buttons are the small square windows above the client; close is the rightmost.
        std::vector<Box> boxes;
        viewable_below(display, frame, Window(client), boxes);
        const Box* close = nullptr;
        for (const Box& b : boxes) {
            const bool button = b.width >= 8 && b.height >= 8 && b.width <= 64 && std::abs(b.width - b.height) <= 4;
            if (button && b.y + b.height <= clientY && (!close || b.x > close->x)) close = &b;
        }
        if (close) centre = std::make_pair(close->x + close->width / 2, close->y + close->height / 2);
    }
    XSync(display, False);
    XSetErrorHandler(earlier);
    XCloseDisplay(display);
    return centre;
}

OpenboxDisplay::~OpenboxDisplay() {
    // The window manager goes before its server. On a display that stays, the next test's openbox finds the
    // selection free: one that finds it still held leaves at once.
    parts_->openbox.reset();
    if (parts_->xvfb) return;
    if (Display* display = XOpenDisplay(nullptr)) {
        const Atom selection = XInternAtom(display, "WM_S0", False);
        for (int attempt = 0; attempt < 100 && XGetSelectionOwner(display, selection) != None; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        XCloseDisplay(display);
    }
}

namespace {

// The property's 32-bit items; none when the window or the property is missing.
std::vector<unsigned long> property_items(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

// A connection for one question; `none` without a display. The window is the test's own, there while asked.
template <typename T, typename F> T with_display(T none, F ask) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return none;
    T answer = ask(display);
    XSync(display, False);
    XCloseDisplay(display);
    return answer;
}

} // namespace

WMState wm_state(std::uint64_t window) {
    return with_display(WMState::none, [&](Display* display) {
        const auto items = property_items(display, Window(window), "WM_STATE", XInternAtom(display, "WM_STATE", False));
        return items.empty() ? WMState::none : static_cast<WMState>(items[0]);
    });
}

std::vector<std::string> net_wm_state(std::uint64_t window) {
    return with_display(std::vector<std::string>{}, [&](Display* display) {
        std::vector<std::string> names;
        for (const unsigned long atom : property_items(display, Window(window), "_NET_WM_STATE", XA_ATOM))
            if (char* name = XGetAtomName(display, Atom(atom))) {
                names.emplace_back(name);
                XFree(name);
            }
        return names;
    });
}

std::uint64_t active_window() {
    return with_display(std::uint64_t{0}, [](Display* display) -> std::uint64_t {
        const auto items = property_items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return items.empty() ? 0 : items[0];
    });
}

bool iconify(std::uint64_t window) {
    return with_display(false, [&](Display* display) {
        return XIconifyWindow(display, Window(window), DefaultScreen(display)) != 0;
    });
}

bool request_maximised(std::uint64_t window) {
    return with_display(false, [&](Display* display) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = Window(window);
        message.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1; // add
        message.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        message.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        message.xclient.data.l[3] = 1; // a normal application
        return XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                          &message) != 0;
    });
}

std::optional<ScreenBox> framed_geometry(std::uint64_t window) {
    return with_display(std::optional<ScreenBox>{}, [&](Display* display) -> std::optional<ScreenBox> {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, Window(window), &a)) return std::nullopt;
        int x = 0, y = 0;
        Window ignored = 0;
        XTranslateCoordinates(display, Window(window), DefaultRootWindow(display), 0, 0, &x, &y, &ignored);
        const auto extents = property_items(display, Window(window), "_NET_FRAME_EXTENTS", XA_CARDINAL);
        const long left = extents.size() == 4 ? long(extents[0]) : 0, right = extents.size() == 4 ? long(extents[1]) : 0;
        const long top = extents.size() == 4 ? long(extents[2]) : 0, bottom = extents.size() == 4 ? long(extents[3]) : 0;
        return ScreenBox{int(x - left), int(y - top), int(a.width + left + right), int(a.height + top + bottom)};
    });
}

ScreenBox work_area() {
    return with_display(ScreenBox{}, [](Display* display) {
        const auto area = property_items(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL);
        if (area.size() >= 4) return ScreenBox{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
        return ScreenBox{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    });
}

std::optional<std::pair<int, int>> requested_minimum(std::uint64_t window) {
    return with_display(std::optional<std::pair<int, int>>{}, [&](Display* display) -> std::optional<std::pair<int, int>> {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display, Window(window), &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
        return std::pair{hints.min_width, hints.min_height};
    });
}

bool window_manager_round_trip() {
    return with_display(false, [](Display* display) { return frame_extents_answered(display, [] { return true; }); });
}

} // namespace vestari::testing
