/*
 * Embeds a native OpenGL window in a widget, has a presenter draw into it, and turns the widget's
 * mouse events into calls on the pointer model. Setters pass new content on and ask for a draw;
 * while the display timer runs, a new frame, store or style waits for its next tick instead. Each
 * draw request carries a fresh Layout of the view's size and style. Moves and resizes of the view
 * or its ancestors lead to the surface's mask being worked out again. The presenter uses the
 * surface, so it has to let go before the native window is destroyed.
 */
#include "views/game-screen/FrameView.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QWindow>

namespace vestari {

// The native window the picture is swapped to. Input passes through it to the view below.
class FrameView::Surface final : public QWindow {
public:
    explicit Surface(FrameView* owner) : owner_(owner) {
        // The type has to be set before the native window is created, since it is read at that
        // point.
        setSurfaceType(QSurface::OpenGLSurface);
        setFlag(Qt::WindowTransparentForInput);
        setFlag(Qt::WindowDoesNotAcceptFocus);
    }

    // The view's members are gone before its children (this window among them).
    void detach() { owner_ = nullptr; }

protected:
    void exposeEvent(QExposeEvent*) override {
        // Expose events also arrive when the window stops being exposed, hence the check. This
        // draw brings up content set while present() was turning requests away.
        if (owner_ && isExposed()) owner_->present();
    }
    bool event(QEvent* event) override {
        // The presenter may be drawing into the native window that is about to go.
        if (owner_ && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            owner_->surfaceGoing();
        return QWindow::event(event);
    }

private:
    // Null after detach(); both handlers test it because this window outlives the view's members.
    FrameView* owner_;
};

bool FrameView::isOpenGLAvailable() {
    // Needs a running QGuiApplication. The first answer is kept for the whole process, so a
    // failure caused by asking too early would stick.
    static const bool available = [] {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void FrameView::limitSoftwareRasteriserThreads() {
    // A variable that is set but empty counts as set and is left alone.
    if (qEnvironmentVariableIsSet(softwareRasteriserThreadsVariable)) return;
    qputenv(softwareRasteriserThreadsVariable, softwareRasteriserThreads);
}

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
    surface_ = new Surface(this);
    container_ = QWidget::createWindowContainer(surface_, this);
    // The surface's own flag covers the native window; the container widget lies over the view as
    // well and must let the mouse through too.
    container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    container_->setFocusPolicy(Qt::NoFocus);
    presenter_ = std::make_unique<FramePresenter>(surface_, surface_->requestedFormat());
    // Without tracking, moves arrive only while a button is held, and plain relative movement
    // would be lost.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    pointer_.cursorHook = [this](bool hidden) {
        if (hidden) setCursor(Qt::BlankCursor);
        else unsetCursor();
    };
    pointer_.focusHook = [this] { setFocus(Qt::MouseFocusReason); };
    displayTimer_.setTimerType(Qt::PreciseTimer);
    // Integer division gives 16 ms, so the timer ticks about 62 times a second.
    displayTimer_.setInterval(1000 / 60);
    connect(&displayTimer_, &QTimer::timeout, this, &FrameView::present);
}

FrameView::~FrameView() {
    pointer_.cursorHook = nullptr; // the widget is going away; its cursor goes with it
    // Destroying the native window later sends a platform surface event, which would otherwise
    // call surfaceGoing() on a presenter that is already gone.
    surface_->detach();
    presenter_.reset(); // before the surface, which goes with the container
}

QWindow* FrameView::surface() const { return surface_; }
bool FrameView::presentsOnItsOwnThread() const { return presenter_ && presenter_->isThreaded(); }

const FramePresenter::Published& FrameView::published() const {
    // The returned reference is to a member that the next call overwrites; copy whatever must
    // outlast it.
    published_ = presenter_->published();
    return published_;
}

const FrameViewCoordinator& FrameView::coordinator() const { return published().coordinator; }

std::uint64_t FrameView::presentCount() const { return published().presents; }

bool FrameView::isGraphicsReady() const { return published().ready; }

FramePresenter::Layout FrameView::layout() const {
    const qreal ratio = devicePixelRatioF();
    FramePresenter::Layout l;
    // Logical size times the ratio, cut down to whole pixels: 801 at 1.25 is 1001.25 and gives
    // 1001. The minimum of 1 keeps an empty view from asking for a zero-sized picture.
    l.viewWidth = std::max(1, static_cast<int>(width() * ratio));
    l.viewHeight = std::max(1, static_cast<int>(height() * ratio));
    l.hasPreferredDrawableHeight = preferredDrawableHeight_.has_value();
    // This may stay empty although a height is preferred; hasPreferredDrawableHeight lets the
    // presenter tell that from no preference.
    if (preferredDrawableHeight_) l.fixedDrawable = preferred_drawable_size(*preferredDrawableHeight_, width(), height());
    l.displayStyle = displayStyle_;
    return l;
}

// Every change of what is shown draws at once; the presenter folds requests that arrive while it draws.
void FrameView::present() {
    // A request made while unexposed is dropped, not queued. The content is already with the
    // presenter, and the next expose event draws it.
    if (!surface_->isExposed()) return;
    presenter_->present(layout());
}

void FrameView::surfaceGoing() { presenter_->releaseSurface(); }

QImage FrameView::grabFramebuffer() {
    // A grab may come before the view was ever shown, when there is no native window yet.
    if (!surface_->handle()) surface_->create();
    QImage image = presenter_->grab(layout());
    published(); // what coordinator() showed before now includes this draw
    return image;
}

void FrameView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the container, so it is fitted to the view by hand.
    container_->setGeometry(rect());
    clipSurface();
}

void FrameView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The view's own rectangle is unchanged, but its parents may now show a different part of it.
    clipSurface();
}

bool FrameView::event(QEvent* event) {
    // A parent given at construction sends no ParentChange: the first show finds the ancestors.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) watchAncestors();
    return QWidget::event(event);
}

bool FrameView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // The chain above the view has changed, so filters on former ancestors must go and new ones be
    // added.
    case QEvent::ParentChange: watchAncestors(); break;
    case QEvent::Move:
    case QEvent::Resize: clipSurface(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void FrameView::watchAncestors() {
    // Ancestors are held as QPointer, so one deleted since the last walk reads as null and is
    // skipped.
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
    ancestors_.clear();
    for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        w->installEventFilter(this);
        ancestors_.emplace_back(w);
    }
    clipSurface();
}

void FrameView::clipSurface() {
    // Works in the view's coordinates. An 800x600 view at (-50, -20) in a 700x500 parent has that
    // parent at (50, 20), which leaves a 700x500 rectangle starting at (50, 20).
    QRect shown = rect();
    for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        shown &= QRect(mapFrom(w, QPoint()), w->size());
    if (shown == surfaceClip_) return;
    surfaceClip_ = shown;
    if (shown == rect()) surface_->setMask(QRegion());
    // An empty region would lift the mask: a rectangle outside the window shows nothing.
    else surface_->setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(shown));
}

void FrameView::setFrame(const EmulatorFrame& frame) {
    presenter_->setFrame(frame);
    // A running timer picks the frame up at its next tick, so drawing here as well would be
    // wasted.
    if (!displayTimer_.isActive()) present();
}

void FrameView::setFrameStore(std::shared_ptr<EmulationFrameStore> store) {
    presenter_->setFrameStore(std::move(store));
    if (!displayTimer_.isActive()) present();
}

void FrameView::setDisplayStyle(PCFXDisplayStyle style) {
    displayStyle_ = style;
    if (!displayTimer_.isActive()) present();
}

void FrameView::setPreferredDrawableHeight(std::optional<int> height) {
    preferredDrawableHeight_ = height;
    present();
}

void FrameView::setUsesDisplaySynchronizedPresentation(bool on) {
    // Starting does not draw at once; the first picture comes one interval later.
    if (on) displayTimer_.start();
    else displayTimer_.stop();
}

void FrameView::setOverlay(const QImage& overlay) {
    // Null after null changes nothing. Null after an overlay goes on, so that the old one is
    // removed and the picture redrawn.
    if (overlay.isNull() && !hasOverlay_) return;
    hasOverlay_ = !overlay.isNull();
    presenter_->setOverlay(hasOverlay_ ? overlay.convertToFormat(QImage::Format_RGBA8888_Premultiplied) : QImage());
    present();
}

void FrameView::setOnTouch(PointerInputModel::TouchHandler handler) { pointer_.onTouch = std::move(handler); }
void FrameView::setOnMouseInput(PointerInputModel::MouseInputHandler handler) {
    pointer_.onMouseInput = std::move(handler);
}

void FrameView::setCapturesMouse(bool captures) {
    pointer_.setCapturesMouse(captures);
    // Forgetting the position makes the first event in the new mode report no movement instead of
    // a jump, and a recentring still pending must not swallow a real move.
    lastPointerPosition_.reset();
    warpTarget_.reset();
}

FramePixelSize FrameView::drawableSize() const {
    const qreal ratio = devicePixelRatioF();
    const FramePixelSize viewPixels{static_cast<int>(width() * ratio), static_cast<int>(height() * ratio)};
    if (!preferredDrawableHeight_) return viewPixels;
    // When the preferred height yields no size for this view, the size last published by the
    // presenter is used, and failing that the view's own.
    if (auto size = preferred_drawable_size(*preferredDrawableHeight_, width(), height())) return *size;
    return published().drawableSize.value_or(viewPixels);
}

// --- Pointer ---------------------------------------------------------------------------------------------------

QPointF FrameView::takeDelta(const QPointF& position) {
    QPointF delta;
    // Without an earlier position the movement is zero. Every call moves the reference point, so a
    // distance is reported once: from (100, 50) to (103, 48) gives (3, -2), and a press at the
    // same spot then gives (0, 0).
    if (lastPointerPosition_) delta = position - *lastPointerPosition_;
    lastPointerPosition_ = position;
    return delta;
}

void FrameView::recentreCursor() {
    // Keeps the captured pointer from running into the screen's edge: each move is measured from the centre.
    if (!pointer_.capturesMouse() || !isVisible()) return;
    const QPoint centre(width() / 2, height() / 2);
    // Moving the cursor to where it already is may cause no event, and the waiting target would
    // then swallow a later real move to the centre.
    if (lastPointerPosition_ && lastPointerPosition_->toPoint() == centre) return;
    // Both are set before the cursor moves, so the resulting event is recognised and the next move
    // counts from the centre: with (400, 300) as centre, (407, 298) gives (7, -2).
    warpTarget_ = QPointF(centre);
    lastPointerPosition_ = QPointF(centre);
    QCursor::setPos(mapToGlobal(centre));
}

void FrameView::enterEvent(QEnterEvent* event) {
    // Counting starts at the entry point, so distance covered outside the view is not reported.
    lastPointerPosition_ = event->position();
    pointer_.mouseEntered();
    QWidget::enterEvent(event);
}

void FrameView::leaveEvent(QEvent* event) {
    pointer_.mouseExited();
    lastPointerPosition_.reset();
    QWidget::leaveEvent(event);
}

void FrameView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (warpTarget_ && position == *warpTarget_) {
        warpTarget_.reset(); // the echo of our own re-centring
        lastPointerPosition_ = position;
        return;
    }
    const QPointF delta = takeDelta(position);
    PointerInputModel::Disposition d;
    // Move events carry the held buttons in buttons(). With both held, the move counts as a left
    // drag.
    if (event->buttons() & Qt::LeftButton)
        d = pointer_.leftDragged(position.x(), position.y(), width(), height(), delta.x(), delta.y());
    else if (event->buttons() & Qt::RightButton)
        d = pointer_.rightDragged(delta.x(), delta.y());
    else
        d = pointer_.mouseMoved(delta.x(), delta.y());
    if (d == PointerInputModel::Disposition::passOn) QWidget::mouseMoveEvent(event);
    else event->accept();
    // Comes last, because it replaces the reference position that this move's delta was measured
    // from.
    recentreCursor();
}

void FrameView::mousePressEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    // Movement since the last event goes out with the press. The reference point advances even for
    // buttons the model is not asked about.
    const QPointF delta = takeDelta(position);
    PointerInputModel::Disposition d = PointerInputModel::Disposition::consumed;
    if (event->button() == Qt::LeftButton)
        d = pointer_.leftDown(position.x(), position.y(), width(), height(), delta.x(), delta.y());
    else if (event->button() == Qt::RightButton)
        d = pointer_.rightDown(delta.x(), delta.y());
    else
        d = PointerInputModel::Disposition::passOn;
    if (d == PointerInputModel::Disposition::passOn) QWidget::mousePressEvent(event);
    else event->accept();
}

void FrameView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    const QPointF delta = takeDelta(position);
    PointerInputModel::Disposition d = PointerInputModel::Disposition::consumed;
    // The released button is in button(); buttons() no longer holds it.
    if (event->button() == Qt::LeftButton)
        d = pointer_.leftUp(position.x(), position.y(), width(), height(), delta.x(), delta.y());
    else if (event->button() == Qt::RightButton)
        d = pointer_.rightUp(delta.x(), delta.y());
    else
        d = PointerInputModel::Disposition::passOn;
    if (d == PointerInputModel::Disposition::passOn) QWidget::mouseReleaseEvent(event);
    else event->accept();
}

} // namespace vestari
