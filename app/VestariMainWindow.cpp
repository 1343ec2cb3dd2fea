#include "app/VestariMainWindow.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QScreen>
#include <QWindow>

#include "app/EmulatorAppView.h"
#include "app/PC98DiskCommands.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace vestari {

namespace {

WindowBox box(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

} // namespace

VestariMainWindow::VestariMainWindow(EmulatorAppView* content, PC98DiskCommands& diskCommands, QWidget* parent)
    : QMainWindow(parent), appView_(content), defaults_(&content->defaults()) {
    setObjectName("VestariMainWindow");
    setCentralWidget(content);
    menuBar()->addMenu(diskCommands.makeMenu(this));
    // The library browser's commands come right after the disk menu; they only post notifications.
    archiveCommands_ = new CuratedArchiveCommands(NotificationCenter::defaultCenter(), this);
    menuBar()->addMenu(archiveCommands_->makeMenu(this));
    QMenu* server = menuBar()->addMenu("Server");
    server->setObjectName("ServerMenu");
    server->addAction(content->openServerCatalogueAction());
    server->addAction(content->reloadServerCatalogAction());
    QMenu* controllers = menuBar()->addMenu("Controllers");
    controllers->setObjectName("ControllersMenu");
    controllers->addAction(content->controllerMappingAction());
    // Written a moment after the last move or resize, not for each step of a drag.
    storeSoon_.setSingleShot(true);
    storeSoon_.setInterval(300);
    connect(&storeSoon_, &QTimer::timeout, this, [this] { storeFrame(); });
    placeForOpening();
}

void VestariMainWindow::bringToFront() {
    // show() and raise() leave a minimised window where it is; clearing the flag maps it again.
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

std::optional<StoredWindowFrame> VestariMainWindow::storedFrame(const UserDefaults& defaults) {
    const auto value = defaults.value(frameKey);
    if (!value || !value->is_object()) return std::nullopt;
    const auto whole = [&](const char* name) -> std::optional<int> {
        const auto it = value->find(name);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        const auto n = it->get<std::int64_t>();
        if (n < -100000 || n > 100000) return std::nullopt;
        return static_cast<int>(n);
    };
    const auto x = whole("x"), y = whole("y"), width = whole("width"), height = whole("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    StoredWindowFrame frame{*x, *y, *width, *height, false};
    if (const auto it = value->find("maximized"); it != value->end() && it->is_boolean()) frame.maximized = it->get<bool>();
    return frame;
}

WindowFrameMargins VestariMainWindow::frameMargins() const {
    // Known once the window manager has framed the shown window; a display without one gives none. Full screen
    // has no frame, and the frame comes back a while after it: the last one seen holds meanwhile.
    if (!exposed_ || !windowHandle() || (windowState() & Qt::WindowFullScreen)) return knownFrame_.value_or(assumedFrame);
    const QMargins m = windowHandle()->frameMargins();
    if (m.isNull() && knownFrame_) return *knownFrame_;
    return {m.left(), m.top(), m.right(), m.bottom()};
}

void VestariMainWindow::noteFrame() {
    if (!exposed_ || !windowHandle() || (windowState() & (Qt::WindowFullScreen | Qt::WindowMinimized))) return;
    const QMargins m = windowHandle()->frameMargins();
    if (!m.isNull()) knownFrame_ = WindowFrameMargins{m.left(), m.top(), m.right(), m.bottom()};
}

WindowBox VestariMainWindow::availableArea() const {
    QScreen* on = windowHandle() ? windowHandle()->screen() : screen();
    if (!on) on = QGuiApplication::primaryScreen();
    return on ? box(on->availableGeometry()) : WindowBox{0, 0, defaultWidth, defaultHeight};
}

void VestariMainWindow::placeForOpening() {
    const auto stored = defaults_ ? storedFrame(*defaults_) : std::nullopt;
    QScreen* on = QGuiApplication::primaryScreen();
    if (stored)
        if (QScreen* there = QGuiApplication::screenAt(QPoint(stored->x + stored->width / 2, stored->y + stored->height / 2)))
            on = there;
    const WindowBox area = on ? box(on->availableGeometry()) : WindowBox{0, 0, defaultWidth, defaultHeight};
    const WindowOpening opening = window_opening({defaultWidth, defaultHeight}, stored, area, assumedFrame);
    resize(opening.width, opening.height);
    if (opening.position) move(opening.position->first, opening.position->second);
    if (opening.maximized) setWindowState(windowState() | Qt::WindowMaximized);
    boundContentMinimum();
}

void VestariMainWindow::fitIntoScreen() {
    // The frame's real size is known only now: a window the window manager put partly off its screen comes
    // inside it. Later moves are the user's.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const WindowBox frame = box(frameGeometry());
    const WindowBox fitted = fitted_into(frame, availableArea());
    if (fitted == frame) return;
    resize(width() - (frame.width - fitted.width), height() - (frame.height - fitted.height));
    move(fitted.x, fitted.y);
}

void VestariMainWindow::boundContentMinimum() {
    if (!appView_) return;
    const auto room = window_room(availableArea(), frameMargins());
    appView_->setMinimumSizeRoom(QSize(room.first, std::max(1, room.second - menuBar()->sizeHint().height())));
    // The window takes its content's new minimum now, not on the layout's next pass: a resize that follows must
    // not be held to the old one.
    if (layout()) layout()->activate();
}

void VestariMainWindow::watchScreen() {
    QWindow* handle = windowHandle();
    if (!handle) return;
    if (!watchingHandle_) {
        watchingHandle_ = true;
        handle->installEventFilter(this);
        connect(handle, &QWindow::screenChanged, this, [this] {
            watchScreen();
            boundContentMinimum();
        });
    }
    QScreen* on = handle->screen();
    if (on == watchedScreen_) return;
    if (watchedScreen_) watchedScreen_->disconnect(this);
    watchedScreen_ = on;
    // A panel that comes or goes changes the room.
    if (on) connect(on, &QScreen::availableGeometryChanged, this, [this] { boundContentMinimum(); });
}

bool VestariMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && !exposed_ && windowHandle()->isExposed()) {
        exposed_ = true;
        QMetaObject::invokeMethod(this, [this] {
            boundContentMinimum();
            fitIntoScreen();
            rememberFrame();
            fitOnceFramed();
        }, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void VestariMainWindow::rememberFrame() {
    if (!exposed_ || !isVisible()) return;
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrame_ = StoredWindowFrame{frameGeometry().x(), frameGeometry().y(), width(), height(), false};
    storeSoon_.start();
}

void VestariMainWindow::storeFrame() {
    if (!defaults_ || !normalFrame_) return;
    StoredWindowFrame frame = *normalFrame_;
    frame.maximized = windowState() & Qt::WindowMaximized;
    if (storedFrame(*defaults_) == frame) return;
    defaults_->set(frameKey, Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height},
                                  {"maximized", frame.maximized}});
}

void VestariMainWindow::fitOnceFramed() {
    noteFrame();
    // The window manager's frame comes with a move of the framed window, after its first exposure.
    if (fittedFramed_ || !exposed_ || !windowHandle() || windowHandle()->frameMargins().isNull()) return;
    fittedFramed_ = true;
    QMetaObject::invokeMethod(this, [this] {
        boundContentMinimum();
        fitIntoScreen();
    }, Qt::QueuedConnection);
}

void VestariMainWindow::geometryChanged() {
    watchScreen();
    fitOnceFramed();
    rememberFrame();
}

void VestariMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    geometryChanged();
}

void VestariMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    geometryChanged();
}

void VestariMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        boundContentMinimum();
        rememberFrame();
    }
}

void VestariMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    watchScreen();
    boundContentMinimum();
}

void VestariMainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Closing or quitting soon after a move keeps it.
    if (storeSoon_.isActive()) {
        storeSoon_.stop();
        storeFrame();
    }
}

} // namespace vestari
