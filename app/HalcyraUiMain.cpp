// The window side of Halcyra, built as libhalcyra-ui.so: the small Halcyra executable loads it only
// after the probe dispatch found no probe, so a probe run never links Qt.
#include "app/VestariApp.h"
#include "views/game-screen/FrameView.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int halcyra_ui_main(int argc, char** argv) {
    vestari::VestariApp app;
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Halcyra needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are "
                     "not set). Start it from a desktop session, or under xvfb-run for testing.\n");
        return 1;
    }
    vestari::FrameView::limitSoftwareRasteriserThreads();
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Halcyra");
    QApplication::setOrganizationName("Vestari");
    return app.exec();
}
