#pragma once
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "views/game-screen/FramePresenter.h"
#include "views/game-screen/FrameViewCoordinator.h"
#include "views/game-screen/PointerInputModel.h"

class QWindow;

namespace vestari {

// The game picture: one textured quad over the whole drawable, fed from the frame it is given or, when it has
// one, from a frame store on every draw. It also turns the mouse into the game's input (relative movement while
// capture is on, touch emulation while it is off). Main thread only.
// The picture is drawn in a native GL window of its own inside the widget: a new frame swaps that surface alone,
// so the rest of the top-level window is not composed through GL on every frame. The surface lets input through,
// so pointer, cursor and focus stay the widget's. Uploading, drawing and swapping run on the presenter's thread.
// No widget can paint over that surface: what lies over the picture is a NativeLayer.
class FrameView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* vertexProgramName = "frame_vertex";
    static constexpr const char* fragmentProgramName = "frame_fragment";

    explicit FrameView(QWidget* parent = nullptr);
    // Whether this display can make an OpenGL context (the offscreen platform cannot). Asked once.
    static bool isOpenGLAvailable();
    // Before the first OpenGL context of the process (and before other threads read the environment): Mesa's
    // software rasteriser draws the picture's one quad with softwareRasteriserThreads workers unless the user
    // chose a number. Each worker is woken on every frame, and more buy nothing here.
    static constexpr const char* softwareRasteriserThreadsVariable = "LP_NUM_THREADS";
    static constexpr const char* softwareRasteriserThreads = "2";
    static void limitSoftwareRasteriserThreads();
    ~FrameView() override;

    // The frame shown when no frame store is given.
    void setFrame(const EmulatorFrame& frame);
    void setFrameStore(std::shared_ptr<EmulationFrameStore> store);
    void setDisplayStyle(PCFXDisplayStyle style);
    // A fixed drawable height in pixels (the picture is drawn at that size and scaled to the view); none: the
    // drawable follows the view.
    void setPreferredDrawableHeight(std::optional<int> height);
    // true: redraws 60 times a second on its own; false: draws when updated.
    void setUsesDisplaySynchronizedPresentation(bool on);
    void setOnTouch(PointerInputModel::TouchHandler handler);
    void setOnMouseInput(PointerInputModel::MouseInputHandler handler);
    void setCapturesMouse(bool captures);
    // What the window draws over the picture, the view's size (premultiplied alpha; null: nothing). Widgets
    // cannot paint over the native surface, so it is blended into the picture instead.
    void setOverlay(const QImage& overlay);

    // As the draws so far left it (a draw still under way on the presenter's thread is not in it yet).
    const FrameViewCoordinator& coordinator() const;
    const PointerInputModel& pointer() const { return pointer_; }
    // The size the quad is rendered at, in pixels.
    FramePixelSize drawableSize() const;
    bool isGraphicsReady() const;
    // The picture as drawn now, in pixels (waits for the draw).
    QImage grabFramebuffer();
    // The native window the picture is swapped to: it takes the per-frame updates instead of the widget.
    QWindow* surface() const;
    bool presentsOnItsOwnThread() const;
    // Pictures swapped to the surface so far.
    std::uint64_t presentCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Surface;
    // What the presenter needs of the view for one draw.
    FramePresenter::Layout layout() const;
    // Draws the newest content when the surface is on screen, without waiting.
    void present();
    // Takes the presenter's latest figures into published_.
    const FramePresenter::Published& published() const;
    void surfaceGoing();
    // The surface is a window of its own, which the widgets around it do not clip: it is cut to the part of the
    // view that its parents show, so a picture larger than its place leaves the menu bar and the edges alone.
    void clipSurface();
    void watchAncestors();
    QPointF takeDelta(const QPointF& position);
    void recentreCursor();

    PointerInputModel pointer_;
    PCFXDisplayStyle displayStyle_ = PCFXDisplayStyle::sharp;
    std::optional<int> preferredDrawableHeight_;
    QTimer displayTimer_;

    Surface* surface_ = nullptr;
    QWidget* container_ = nullptr;
    std::unique_ptr<FramePresenter> presenter_;
    mutable FramePresenter::Published published_;
    bool hasOverlay_ = false;
    std::vector<QPointer<QWidget>> ancestors_;
    QRect surfaceClip_;

    std::optional<QPointF> lastPointerPosition_;
    std::optional<QPointF> warpTarget_;
};

} // namespace vestari
