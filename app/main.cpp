#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool hasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Halcyra needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are "
                     "not set). Start it from a desktop session, or under xvfb-run for testing.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Halcyra");
    QApplication::setOrganizationName("Vestari");
    QMainWindow window;
    window.setWindowTitle("Halcyra");
    window.resize(1280, 820);
    auto* label = new QLabel("Vestari");
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.show();
    return app.exec();
}
