/*
 * Puts a focused wrapper around the content of each top-level window, found either by one deferred
 * pass after launch or by the application's focus-window signal. Both paths end in
 * installGameControllerRoot, which may run any number of times on one window: it recognises an
 * existing wrapper and only renews its focus and interaction setting.
 */
#include "app/GameControllerWindowRouter.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "app/GameControllerRootWidget.h"
#include "platform/NotificationCenter.h"

namespace vestari {

GameControllerWindowRouter::GameControllerWindowRouter(QObject* parent) : QObject(parent) {}

GameControllerWindowRouter::~GameControllerWindowRouter() {
    applicationWillTerminate();
    QObject::disconnect(terminateObserver_);
}

void GameControllerWindowRouter::applicationDidFinishLaunching() {
    // The guards on both connections keep a repeated call from connecting twice, which would run
    // each handler twice per signal.
    if (!windowObserver_) {
        windowObserver_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                           [this](QWindow* window) { windowBecameKey(window); });
    }
    if (!terminateObserver_)
        terminateObserver_ = QObject::connect(qApp, &QCoreApplication::aboutToQuit, this,
                                              [this] { applicationWillTerminate(); });
    // With this as context, the pass is dropped if the router is destroyed before the next turn.
    QTimer::singleShot(0, this, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isWindow()) installGameControllerRoot(widget);
        }
    });
}

void GameControllerWindowRouter::applicationWillTerminate() {
    if (windowObserver_) QObject::disconnect(*windowObserver_);
    // Emptying the optional makes isObservingWindows() false and lets a later
    // applicationDidFinishLaunching() connect again.
    windowObserver_.reset();
}

// The signal carries a QWindow, so the widget is found by comparing native handles. A null window,
// sent when no window of the application has focus, is ignored.
void GameControllerWindowRouter::windowBecameKey(QWindow* window) {
    if (!window) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) {
            installGameControllerRoot(widget);
            return;
        }
    }
}

QWidget* GameControllerWindowRouter::contentController(QWidget* window) {
    if (!window) return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) return main->centralWidget();
    QLayout* layout = window->layout();
    // Only a layout with exactly one item has a clear content. If that item is a spacer or a
    // nested layout, widget() gives null and the window is left unwrapped.
    if (!layout || layout->count() != 1) return nullptr;
    return layout->itemAt(0)->widget();
}

void GameControllerWindowRouter::setContentController(QWidget* window, QWidget* content) {
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        main->setCentralWidget(content);
        return;
    }
    QLayout* layout = window->layout();
    if (!layout) return;
    if (layout->count() == 1 && layout->itemAt(0)->widget()) {
        QWidget* old = layout->itemAt(0)->widget();
        // replaceWidget hands back the old layout item, which the caller owns; deleting it frees
        // the item, not the widget.
        delete layout->replaceWidget(old, content);
    } else {
        // The usual path when wrapping a plain window: the wrapper's constructor has already
        // reparented the content, which takes it out of this layout and leaves it empty.
        layout->addWidget(content);
    }
}

void GameControllerWindowRouter::installGameControllerRoot(QWidget* window) {
    installGameControllerRoot(window, NotificationCenter::defaultCenter());
}

void GameControllerWindowRouter::installGameControllerRoot(QWidget* window, NotificationCenter& center) {
    QWidget* content = contentController(window);
    if (!content) return;
    auto* root = qobject_cast<GameControllerRootWidget*>(content);
    if (!root) {
        if (auto* main = qobject_cast<QMainWindow*>(window)) main->takeCentralWidget(); // keep it alive
        root = new GameControllerRootWidget(content);
        root->setControllerUserInteractionEnabled(false);
        setContentController(window, root);
    }
    root->setControllerUserInteractionEnabled(false);
    focusGameControllerRoot(root, window);
    if (GameControllerEventRouting::markReady()) center.post(GameControllerEventRouting::didBecomeReady);
}

void GameControllerWindowRouter::focusGameControllerRoot(GameControllerRootWidget* root, QWidget* window) {
    root->setFocus(Qt::OtherFocusReason);
    // Either widget may be deleted before the next turn, so the task holds weak pointers and
    // checks both.
    QPointer<GameControllerRootWidget> weakRoot(root);
    QPointer<QWidget> weakWindow(window);
    QTimer::singleShot(0, root, [weakRoot, weakWindow] {
        if (!weakRoot || !weakWindow) return;
        if (contentController(weakWindow) != weakRoot.data()) return; // replaced meanwhile
        weakRoot->setControllerUserInteractionEnabled(false);
        weakRoot->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace vestari
