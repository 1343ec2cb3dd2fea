#include "views/game-screen/NativeLayer.h"

#include <QWindow>

namespace vestari {

NativeLayer::NativeLayer(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    content_->setParent(this);
    // The holder and the views around it stay painted by the top-level window.
    content_->setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Nothing blends a child window with what lies below it: a translucent one would get a visual of its own,
    // which the window's backing store cannot be drawn into. Its parents' painting shows through instead.
    content_->setAttribute(Qt::WA_TranslucentBackground, false);
    content_->setAttribute(Qt::WA_NativeWindow);
    content_->show();
}

QSize NativeLayer::sizeHint() const {
    return content_->sizeHint().expandedTo(content_->minimumSize()).boundedTo(content_->maximumSize());
}

void NativeLayer::place(QPoint topLeft) { setGeometry(QRect(topLeft, sizeHint())); }

void NativeLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
}

void NativeLayer::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Qt moves a native widget's window when the widget moves, not when the holder it lies in does.
    QWindow* window = content_->windowHandle();
    QWidget* nativeParent = content_->nativeParentWidget();
    if (!window || !nativeParent) return;
    const QPoint at = content_->mapTo(nativeParent, QPoint());
    if (window->position() != at) window->setPosition(at);
}

} // namespace vestari
