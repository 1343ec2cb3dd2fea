#pragma once
#include <QImage>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "views/game-screen/FrameViewCoordinator.h"

class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QWindow;

namespace vestari {

// Draws the frame view's picture into its native surface on a thread of its own, so that uploading, drawing
// and swapping (on a software rasteriser the costly part of showing a frame) leave the GUI thread to the game
// and the window. The view hands over what to draw and returns at once; a draw that is still waiting when the
// next one is asked for takes the newest content only. Where the platform cannot draw on another thread, each
// request is carried out at once on the caller's thread instead.
// Every public function is for the thread that owns the view.
class FramePresenter final : private QOpenGLFunctions, private FrameTextureDevice, private FrameTextureMaker {
public:
    // The view's side of a draw, in pixels.
    struct Layout {
        int viewWidth = 1, viewHeight = 1;
        // The view asked for a fixed drawable height; fixedDrawable is its size when the view is large enough.
        bool hasPreferredDrawableHeight = false;
        std::optional<FramePixelSize> fixedDrawable;
        PCFXDisplayStyle displayStyle = PCFXDisplayStyle::sharp;
    };
    // What the draws so far have left, for the view to read after a draw it waited for.
    struct Published {
        FrameViewCoordinator coordinator{nullptr};
        bool ready = false;
        std::optional<FramePixelSize> drawableSize; // the fixed-height drawable, when there is one
        std::uint64_t presents = 0;                  // pictures swapped to the surface
    };

    // The surface stays the caller's and must outlive the presenter; format: the context's. threaded: draws on a
    // thread of its own (only where canDrawOnAnotherThread()), else on the caller's.
    FramePresenter(QWindow* surface, const QSurfaceFormat& format, bool threaded = canDrawOnAnotherThread());
    static bool canDrawOnAnotherThread();
    ~FramePresenter(); // waits for the draw under way, lets the graphics go
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    bool isThreaded() const { return thread_.joinable(); }
    // The thread's name, as the system shows it.
    static constexpr const char* threadName = "frame-present";

    // Content of the next draw. A frame is shown when no store is set.
    void setFrame(const EmulatorFrame& frame);
    void setFrameStore(std::shared_ptr<EmulationFrameStore> store);
    void setOverlay(QImage overlay); // premultiplied RGBA; null: none

    // Draws and swaps to the surface (created and exposed) without waiting.
    void present(const Layout& layout);
    // Draws into an image of the view's size and waits for it.
    QImage grab(const Layout& layout);
    // Waits until no draw runs and the surface is let go: before its native window goes.
    void releaseSurface();
    Published published() const;

private:
    struct Request {
        bool present = false, grab = false, release = false, stop = false;
        bool storeChanged = false, overlayChanged = false;
        std::optional<EmulatorFrame> frame;
        std::shared_ptr<EmulationFrameStore> store;
        QImage overlay;
        Layout layout;
    };
    class StorageTexture;
    struct ReleasedTextures;

    void run();
    // Carries out one request on the drawing thread (or inline); returns the grabbed image when asked.
    QImage perform(Request request);
    void submit(Request& into, bool wait);
    void publish();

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
    // Binds the texture, edges clamped; filter: its minifying and magnifying filter.
    void bindEdgeClampedTexture(GLuint name, std::optional<GLint> filter);

    bool makeCurrent();
    void initializeGraphics();
    void releaseGraphics();
    void draw(GLuint target, const Layout& layout);
    void drawOverlay(int viewWidth, int viewHeight);
    void drawStrip(GLuint buffer);

    QWindow* surface_;
    QSurfaceFormat format_;

    // Shared with the owner's thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    Request pending_;
    std::optional<QImage> grabbed_;
    bool released_ = false;
    Published published_;
    std::thread thread_;

    // The drawing thread's own.
    FrameQuad quad_{};
    bool quadDirty_ = true;
    FrameSamplerFilter filter_ = FrameSamplerFilter::nearest;
    bool samplerDirty_ = true;
    FrameViewCoordinator coordinator_;
    std::uint64_t presents_ = 0;
    std::optional<EmulatorFrame> frame_;
    std::unique_ptr<QOpenGLContext> context_;
    bool ready_ = false;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLFramebufferObject> drawable_;
    std::unique_ptr<QOpenGLFramebufferObject> grabTarget_; // kept between grabs of one size
    GLuint texture_ = 0;
    std::shared_ptr<FrameTexture> storageTexture_; // drawn instead of texture_ while set
    std::uint64_t textureDeviceIdentity_ = 0;      // new for every context
    std::shared_ptr<ReleasedTextures> releasedTextures_;
    GLuint vertexBuffer_ = 0;
    QImage overlay_;
    bool overlayDirty_ = false;
    GLuint overlayTexture_ = 0;
    GLuint overlayBuffer_ = 0;
};

} // namespace vestari
