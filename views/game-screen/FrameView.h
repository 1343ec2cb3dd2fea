#pragma once
#include <QImage>
#include <QOpenGLFunctions>
#include <QPoint>
#include <QWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "views/game-screen/FrameViewCoordinator.h"
#include "views/game-screen/PointerInputModel.h"

class QOpenGLContext;
class QWindow;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLBuffer;

namespace vestari {

// The game picture: one textured quad over the whole drawable, fed from the frame it is given or, when it has
// one, from a frame store on every draw. It also turns the mouse into the game's input (relative movement while
// capture is on, touch emulation while it is off). Main thread only.
// The picture is drawn in a native GL window of its own inside the widget: a new frame swaps that surface alone,
// so the rest of the top-level window is not composed through GL on every frame. The surface lets input through,
// so pointer, cursor and focus stay the widget's.
class FrameView final : public QWidget, private QOpenGLFunctions, private FrameTextureDevice,
                        private FrameTextureMaker {
    Q_OBJECT
public:
    static constexpr const char* vertexProgramName = "frame_vertex";
    static constexpr const char* fragmentProgramName = "frame_fragment";

    explicit FrameView(QWidget* parent = nullptr);
    // Whether this display can make an OpenGL context (the offscreen platform cannot). Asked once.
    static bool isOpenGLAvailable();
    // Before the first OpenGL context of the process (and before other threads read the environment): Mesa's
    // software rasteriser draws the picture's one quad with softwareRasteriserThreads workers unless the user
    // chose a number. Each worker is woken on every frame from the GUI thread, and more buy nothing here.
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

    const FrameViewCoordinator& coordinator() const { return coordinator_; }
    const PointerInputModel& pointer() const { return pointer_; }
    // The size the quad is rendered at, in pixels.
    FramePixelSize drawableSize() const;
    bool isGraphicsReady() const { return ready_; }
    // The picture as drawn now, in pixels.
    QImage grabFramebuffer();
    QOpenGLContext* context() const;
    // The native window the picture is swapped to: it takes the per-frame updates instead of the widget.
    QWindow* surface() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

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
    FrameTextureMaker* textureMaker() override { return ready_ ? this : nullptr; }
    void showStorageTexture(std::shared_ptr<FrameTexture> texture) override;
    // FrameTextureMaker
    std::uint64_t textureDeviceIdentity() const override { return textureDeviceIdentity_; }
    std::shared_ptr<FrameTexture> makeFrameTexture(int width, int height) override;
    bool refreshFrameTexture(const FrameTexture& texture, std::span<const std::uint8_t> bytes,
                             int rowLength) override;
    void deleteReleasedTextures();

    class Surface;
    class StorageTexture;
    struct ReleasedTextures;
    // Makes the context on first use; false when the surface cannot take one.
    bool makeCurrent();
    void doneCurrent();
    void initializeGraphics();
    void releaseGraphics();
    void requestDraw();
    // Draws into the framebuffer target of the current context; present() also swaps it to the screen.
    void draw(GLuint target);
    void present();
    void drawOverlay(int viewWidth, int viewHeight);
    void drawStrip(GLuint buffer);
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

    Surface* surface_ = nullptr;
    QWidget* container_ = nullptr;
    std::unique_ptr<QOpenGLContext> context_;
    bool ready_ = false;
    QMetaObject::Connection contextConnection_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLFramebufferObject> drawable_;
    std::unique_ptr<QOpenGLFramebufferObject> grabTarget_; // kept between grabs of one size
    GLuint texture_ = 0;
    // A frame storage's texture drawn instead of texture_ while set.
    std::shared_ptr<FrameTexture> storageTexture_;
    std::uint64_t textureDeviceIdentity_ = 0; // new for every context
    // Storage textures released anywhere, deleted at the next draw in their context.
    std::shared_ptr<ReleasedTextures> releasedTextures_;
    GLuint vertexBuffer_ = 0;
    QImage overlay_;
    bool overlayDirty_ = false;
    GLuint overlayTexture_ = 0;
    GLuint overlayBuffer_ = 0;

    std::optional<QPointF> lastPointerPosition_;
    std::optional<QPointF> warpTarget_;
};

} // namespace vestari
