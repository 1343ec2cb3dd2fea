#include "views/game-screen/NativeLayer.h"

#include <QEvent>
#include <QMetaObject>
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

void NativeLayer::raise() {
    QWidget::raise();
    raiseWindow();
}

void NativeLayer::raiseWindow() {
    if (!content_->testAttribute(Qt::WA_WState_Created)) return;
    if (QWindow* window = content_->windowHandle()) window->raise();
}

bool NativeLayer::event(QEvent* event) {
    switch (event->type()) {
    // This layer or its top level shown (again): a picture window made or moved into the top level meanwhile
    // lies above the layer's; one made while this show runs is there once it ends.
    case QEvent::Show:
        watchTopLevel();
        raiseWindow();
        QMetaObject::invokeMethod(this, [this] { if (isVisible()) raiseWindow(); }, Qt::QueuedConnection);
        break;
    case QEvent::WindowActivate: raiseWindow(); break;
    default: break;
    }
    return QWidget::event(event);
}

bool NativeLayer::eventFilter(QObject* watched, QEvent* event) {
    // Qt raises every embedded window (the picture's) with the top level: a second start raises it.
    if (watched == topLevel_ && event->type() == QEvent::ZOrderChange && isVisible()) raiseWindow();
    return QWidget::eventFilter(watched, event);
}

void NativeLayer::watchTopLevel() {
    QWidget* top = window();
    if (top == topLevel_) return;
    if (topLevel_) topLevel_->removeEventFilter(this);
    topLevel_ = top;
    topLevel_->installEventFilter(this);
}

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
