#include "app/OpenboxDisplay.h"

// Qt's first: Xlib's macros clash with its headers.
#include <QGuiApplication>

#include <optional>

#include "app/QtTestApplication.h"
#include "platform/Process.h"
#include "support/XvfbDisplay.h"

namespace vestari::testing {

struct OpenboxDisplay::Parts {
    std::optional<XvfbDisplay> xvfb;
    std::unique_ptr<ChildProcess> openbox;
};

OpenboxDisplay::OpenboxDisplay() : parts_(std::make_unique<Parts>()) {
    // A process that runs several tests has one application for all of them, on the display it was given
    // (qt_application), whichever test comes first: openbox manages that display for this test's life, as no
    // window of another test is open meanwhile. A process of one test (CTest's, beside others on a shared
    // server) gets a server of its own.
    const bool drawsAlready = QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
    if (!drawsAlready && !runs_several_tests()) parts_->xvfb.emplace();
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
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    while (!answered && parts_->openbox->isRunning() && std::chrono::steady_clock::now() < deadline) {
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
    ready_ = answered;
    XCloseDisplay(display);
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

} // namespace vestari::testing
