// The window side of Halcyra, built as libhalcyra-ui.so: the small Halcyra executable loads it only
// after the probe dispatch found no probe, so a probe run never links Qt.
#include "app/VestariApp.h"
#include "app/WidgetAccessibility.h"
#include "platform/Process.h"
#include "views/game-screen/FrameView.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The installed icon: the theme's, else the one the install put beside lib/vestari (a prefix off the theme path).
QIcon applicationIcon() {
    QIcon icon = QIcon::fromTheme("org.vestari.Halcyra");
    if (!icon.isNull()) return icon;
    const auto png = vestari::executable_directory() / "../../share/icons/hicolor/256x256/apps/org.vestari.Halcyra.png";
    if (std::filesystem::exists(png)) return QIcon(QString::fromStdString(png.lexically_normal().string()));
    return {};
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
    // After Qt's own factory (installed by the QApplication), so that ours is asked first; before any window.
    vestari::installWidgetAccessibility();
    QApplication::setApplicationName("Halcyra");
    QApplication::setOrganizationName("Vestari");
    // Desktops match the window to its entry and icon by this name.
    QGuiApplication::setDesktopFileName("org.vestari.Halcyra");
    QApplication::setWindowIcon(applicationIcon());
    return app.exec();
}
