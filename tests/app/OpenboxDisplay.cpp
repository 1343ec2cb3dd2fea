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
    // The selection is taken early in its start; the supporting-window mark once it manages windows.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto marked = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                            &type, &format, &count, &after, &data) == Success &&
                         type != None && count > 0;
        if (data) XFree(data);
        return has;
    };
    for (int attempt = 0; attempt < 400 && !marked(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = XGetSelectionOwner(display, selection) != None && marked();
    XCloseDisplay(display);
}

OpenboxDisplay::~OpenboxDisplay() {
    // The window manager goes before its server.
    parts_->openbox.reset();
}

} // namespace vestari::testing
