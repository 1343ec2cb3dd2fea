#include "app/QtFullScreenWindow.h"

#include <QApplication>
#include <QWidget>

namespace vestari {

QWidget* QtFullScreenWindow::target() {
    if (QWidget* active = QApplication::activeWindow()) return active->window();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowType() == Qt::Window) return widget;
    return nullptr;
}

bool QtFullScreenWindow::isFullScreen() const {
    QWidget* window = target();
    return window && window->isFullScreen();
}

void QtFullScreenWindow::toggleFullScreen() {
    QWidget* window = target();
    if (!window) return;
    // The state's other flags stay: the window manager keeps the maximized geometry under the full screen, and
    // showNormal() would drop it.
    if (window->isFullScreen()) {
        Qt::WindowStates state = window->windowState() & ~Qt::WindowFullScreen;
        if (wasMaximized_ == window) state |= Qt::WindowMaximized;
        wasMaximized_ = nullptr;
        window->setWindowState(state);
    } else {
        wasMaximized_ = window->isMaximized() ? window : nullptr;
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
        window->activateWindow();
    }
}

} // namespace vestari
