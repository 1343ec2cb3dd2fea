#pragma once
// What the benchmarks of Qt views share: the application on the X display and a paint counter.
#include <QApplication>
#include <QEvent>
#include <QObject>

#include <cstdlib>

namespace vestari::bench {

// Counts the paints of a widget, so a timing that did not include one is completed with one.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// One application per process, on the X display when there is one. The name must outlive the process.
inline QApplication& qt_application(char* name) {
    static int argc = 1;
    static char* argv[] = {name, nullptr};
    if (std::getenv("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace vestari::bench
