#pragma once
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "views/game-screen/FrameViewCoordinator.h"
#include "views/game-screen/PointerInputModel.h"

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLBuffer;

namespace vestari {

// The game picture: one textured quad over the whole drawable, fed from the frame it is given or, when it has
// one, from a frame store on every draw. It also turns the mouse into the game's input (relative movement while
// capture is on, touch emulation while it is off). Main thread only.
class FrameView final : public QOpenGLWidget, private QOpenGLFunctions, private FrameTextureDevice {
    Q_OBJECT
public:
    static constexpr const char* vertexProgramName = "frame_vertex";
    static constexpr const char* fragmentProgramName = "frame_fragment";

    explicit FrameView(QWidget* parent = nullptr);
    // Whether this display can make an OpenGL context (the offscreen platform cannot). Asked once.
    static bool isOpenGLAvailable();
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

    const FrameViewCoordinator& coordinator() const { return coordinator_; }
    const PointerInputModel& pointer() const { return pointer_; }
    // The size the quad is rendered at, in pixels.
    FramePixelSize drawableSize() const;
    bool isGraphicsReady() const { return ready_; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // FrameTextureDevice
    bool createTexture(int width, int height, EmulatorFramePixelFormat format) override;
    void uploadTexture(std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, int width, int height,
                       EmulatorFramePixelFormat format) override;
    void setQuad(const FrameQuad& quad) override;
    void setSamplerFilter(FrameSamplerFilter filter) override;

    void releaseGraphics();
    QPointF takeDelta(const QPointF& position);
    void recentreCursor();

    // Recorded by the device hooks (the coordinator calls them from its constructor) and applied while drawing.
    FrameQuad quad_{};
    bool quadDirty_ = true;
    FrameSamplerFilter filter_ = FrameSamplerFilter::nearest;
    bool samplerDirty_ = true;

    FrameViewCoordinator coordinator_;
    PointerInputModel pointer_;
    std::optional<EmulatorFrame> pendingFrame_;
    std::shared_ptr<EmulationFrameStore> pendingStore_;
    bool hasPendingStore_ = false;
    PCFXDisplayStyle displayStyle_ = PCFXDisplayStyle::sharp;
    std::optional<int> preferredDrawableHeight_;
    QTimer displayTimer_;

    bool ready_ = false;
    QMetaObject::Connection contextConnection_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLFramebufferObject> drawable_;
    GLuint texture_ = 0;
    GLuint vertexBuffer_ = 0;

    std::optional<QPointF> lastPointerPosition_;
    std::optional<QPointF> warpTarget_;
};

} // namespace vestari
