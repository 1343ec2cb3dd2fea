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
    if (window->isFullScreen()) window->showNormal();
    else window->showFullScreen();
}

} // namespace vestari
