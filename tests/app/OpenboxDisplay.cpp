#include "app/OpenboxDisplay.h"

// Qt's first: Xlib's macros clash with its headers.
#include <QGuiApplication>

#include <optional>

#include "platform/Process.h"
#include "support/XvfbDisplay.h"

namespace vestari::testing {

struct OpenboxDisplay::Parts {
    std::optional<XvfbDisplay> xvfb;
    std::unique_ptr<ChildProcess> openbox;
};

OpenboxDisplay::OpenboxDisplay() : parts_(std::make_unique<Parts>()) {
    // An application that an earlier test of this process made stays on its display for good: openbox then
    // manages that one for this test's life, as no window of another test is open meanwhile.
    const bool drawsAlready = QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
    if (!drawsAlready) parts_->xvfb.emplace();
    ProcessOptions o;
    o.executable = "/usr/bin/openbox";
    o.arguments = {"--sm-disable"};
    parts_->openbox = ChildProcess::spawn(o);
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    const Atom selection = XInternAtom(display, "WM_S0", False);
    for (int attempt = 0; attempt < 400 && XGetSelectionOwner(display, selection) == None; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
}

OpenboxDisplay::~OpenboxDisplay() {
    // The window manager goes before its server.
    parts_->openbox.reset();
}

} // namespace vestari::testing
