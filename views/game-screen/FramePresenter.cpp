/*
 * Draws the game picture and the window's overlay with OpenGL, either on a thread of its own or
 * directly in the caller's. Public calls collect content and wishes in pending_ under mutex_;
 * submit() hands them over, and perform() applies the content, makes the context current and
 * draws. The context and its GL objects belong to the drawing side alone, and others see its state
 * through the copy that publish() makes. The texture, quad and filter methods set up what draw()
 * shows next, and the GL names have to be deleted while the context is still current.
 */
#include "views/game-screen/FramePresenter.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector2D>
#include <QWindow>

#include <pthread.h>

#include <atomic>
#include <vector>

#include "views/game-screen/FrameView.h"

namespace vestari {

// Names of storage textures whose last holder let go, for the view to delete in their context. A context
// that is gone took its textures with it: its list is closed and takes no more.
struct FramePresenter::ReleasedTextures {
    // Needed because the last holder of a texture may let go on any thread while the drawing
    // thread takes the list.
    std::mutex lock;
    std::vector<GLuint> names;
    bool open = true;
    void add(GLuint name) {
        std::lock_guard<std::mutex> guard(lock);
        if (open) names.push_back(name);
    }
    std::vector<GLuint> take(bool close) {
        std::lock_guard<std::mutex> guard(lock);
        // Closing and emptying happen under one lock, so no name can slip in between and be left
        // behind.
        if (close) open = false;
        return std::exchange(names, {});
    }
};

class FramePresenter::StorageTexture final : public FrameTexture {
public:
    StorageTexture(GLuint name, int width, int height, std::shared_ptr<ReleasedTextures> released)
        : name_(name), width_(width), height_(height), released_(std::move(released)) {}
    // Makes no GL call, since the context may not be current on this thread. The shared list stays
    // valid even when the texture outlives the presenter.
    ~StorageTexture() override { released_->add(name_); }
    std::uint32_t name() const override { return name_; }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    GLuint name_;
    int width_, height_;
    std::shared_ptr<ReleasedTextures> released_;
};

namespace {

// Starts at 1 because 0 stands for no device in releaseGraphics(). Atomic, as several presenters
// may set up their contexts on different threads.
std::atomic<std::uint64_t> nextTextureDeviceIdentity{1};

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_SHORT_5_6_5
#define GL_UNSIGNED_SHORT_5_6_5 0x8363
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

// How GL reads a frame's pixels: a core's XRGB8888 words are BGRA bytes (the unused byte lands in alpha, which
// the picture's shader ignores), RGB565 words GL's own 5-6-5 type.
struct TextureSource {
    GLint internalFormat;
    GLenum format;
    GLenum type;
    // The byte boundary that rows start on. An RGB565 row 3 pixels wide has 6 bytes; with an
    // alignment of 4 GL would step 8.
    GLint alignment;
};

TextureSource texture_source(EmulatorFramePixelFormat format) {
    switch (format) {
    case EmulatorFramePixelFormat::bgra8:
    case EmulatorFramePixelFormat::xrgb8888: return {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case EmulatorFramePixelFormat::rgb565: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
    default: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    }
}

const char* const vertexSource = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 frameTexCoord;
void main() {
    frameTexCoord = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// style: 0 sharp, 1 smooth HD, 2 CRT (a light scanline over every other texture row), 3 the window's overlay
// (premultiplied, blended over the picture).
const char* const fragmentSource = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D frameTexture;
uniform int style;
uniform vec2 textureSize;
varying vec2 frameTexCoord;
void main() {
    vec4 color = texture2D(frameTexture, frameTexCoord);
    if (style == 2) {
        float row = floor(frameTexCoord.y * textureSize.y);
        if (mod(row, 2.0) >= 1.0) color.rgb *= 0.82;
    }
    gl_FragColor = style == 3 ? color : vec4(color.rgb, 1.0);
}
)";

} // namespace

FramePresenter::FramePresenter(QWindow* surface, const QSurfaceFormat& format, bool threaded)
    : surface_(surface), format_(format), coordinator_(this) {
    // A context made on one thread is current only there: it is made on the drawing thread, at its first draw.
    if (threaded) thread_ = std::thread([this] { run(); });
}

bool FramePresenter::canDrawOnAnotherThread() { return QOpenGLContext::supportsThreadedOpenGL(); }

FramePresenter::~FramePresenter() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // A present still pending shares this request, but perform() returns at stop before it
            // would draw.
            pending_.stop = true;
        }
        wake_.notify_one();
        thread_.join();
        return;
    }
    // Without a thread the teardown runs here, in the caller's thread.
    Request stop;
    stop.stop = true;
    perform(std::move(stop));
}

void FramePresenter::setFrame(const EmulatorFrame& frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces a frame not yet drawn and wakes nobody; it is shown with the next present() or
    // grab().
    pending_.frame = frame;
}

void FramePresenter::setFrameStore(std::shared_ptr<EmulationFrameStore> store) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.store = std::move(store);
    // The flag tells "take the store away" (null) from "no change"; overlayChanged does the same
    // for a null image.
    pending_.storeChanged = true;
}

void FramePresenter::setOverlay(QImage overlay) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.overlay = std::move(overlay);
    pending_.overlayChanged = true;
}

void FramePresenter::present(const Layout& layout) {
    Request request;
    request.present = true;
    request.layout = layout;
    // Doesn't wait. Presents that come in before the thread gets to them merge into one draw.
    submit(request, false);
}

QImage FramePresenter::grab(const Layout& layout) {
    Request request;
    request.grab = true;
    request.layout = layout;
    submit(request, true);
    std::lock_guard<std::mutex> guard(mutex_);
    // Takes the image out, so it is handed over once and isn't kept alive here.
    return grabbed_ ? *std::exchange(grabbed_, std::nullopt) : QImage();
}

void FramePresenter::releaseSurface() {
    Request request;
    request.release = true;
    // Waits, so that on return the drawing side has let go of the context; the next present() or
    // grab() makes it current again.
    submit(request, true);
}

FramePresenter::Published FramePresenter::published() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return published_;
}

// Merges the request into the pending one (the newest layout wins, content stays until drawn) and hands it to
// the drawing thread; wait: until that thread has carried it out.
void FramePresenter::submit(Request& request, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flags are OR-ed, so a present never cancels a grab or release that is still waiting.
    pending_.present = pending_.present || request.present;
    pending_.grab = pending_.grab || request.grab;
    pending_.release = pending_.release || request.release;
    // A release brings no layout of its own and must not overwrite that of a pending draw.
    if (request.present || request.grab) pending_.layout = request.layout;
    if (!thread_.joinable()) {
        Request now = std::exchange(pending_, Request{});
        // publish(), at the end of perform(), locks mutex_ again; holding it here would deadlock.
        lock.unlock();
        QImage image = perform(std::move(now));
        if (request.grab) grabbed_ = std::move(image);
        return;
    }
    // Old results are cleared before the wake-up, or the wait below could end on the answer to an
    // earlier request.
    if (request.grab) grabbed_.reset();
    if (request.release) released_ = false;
    lock.unlock();
    wake_.notify_one();
    if (!wait) return;
    lock.lock();
    done_.wait(lock, [&] { return (!request.grab || grabbed_) && (!request.release || released_); });
}

void FramePresenter::run() {
    pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        // New content alone doesn't count here: a frame, store or overlay waits for a request that
        // draws.
        wake_.wait(lock, [this] {
            return pending_.present || pending_.grab || pending_.release || pending_.stop;
        });
        Request request = std::exchange(pending_, Request{});
        // Unlocked while drawing, so the setters don't have to wait for GL or for the buffer swap.
        lock.unlock();
        const bool stop = request.stop, grab = request.grab, release = request.release;
        QImage image = perform(std::move(request));
        lock.lock();
        // A null image still fills the optional, so a grab that couldn't draw ends the caller's
        // wait too.
        if (grab) grabbed_ = std::move(image);
        if (release) released_ = true;
        lock.unlock();
        // All of them, because one caller may be waiting for a grab and another for a release.
        done_.notify_all();
        if (stop) return;
    }
}

QImage FramePresenter::perform(Request request) {
    // Content is taken over even when there is no surface to draw on, so it isn't lost with the
    // request.
    if (request.storeChanged) coordinator_.setFrameStore(std::move(request.store));
    // A request without a frame leaves an earlier undrawn one in place.
    if (request.frame) frame_ = std::move(request.frame);
    if (request.overlayChanged) {
        overlay_ = std::move(request.overlay);
        overlayDirty_ = true;
    }
    if (request.stop) {
        // Checking context_ first keeps makeCurrent() from creating a context just to tear it
        // down.
        if (context_ && surface_->handle() && makeCurrent()) {
            releaseGraphics();
            context_->doneCurrent();
        }
        context_.reset();
        return {};
    }
    QImage image;
    // The handle is null until the platform window exists; then nothing is drawn, but the state is
    // still published.
    if ((request.present || request.grab) && surface_->handle() && makeCurrent()) {
        const Layout& layout = request.layout;
        if (request.present) {
            // Asks for the framebuffer by name, since on some platforms the window's isn't number
            // 0.
            draw(context_->defaultFramebufferObject(), layout);
            context_->swapBuffers(surface_);
            ++presents_;
        }
        // Draws again into an offscreen target, because the window's back buffer is undefined
        // after a swap. The target is reused while the size stays the same.
        if (request.grab && ready_) {
            const QSize size(layout.viewWidth, layout.viewHeight);
            if (!grabTarget_ || grabTarget_->size() != size)
                grabTarget_ = std::make_unique<QOpenGLFramebufferObject>(size);
            draw(grabTarget_->handle(), layout);
            image = grabTarget_->toImage();
        }
    }
    if (request.release && context_) context_->doneCurrent();
    // Comes before run() signals the result, so a caller back from grab() finds published() up to
    // date.
    publish();
    return image;
}

void FramePresenter::publish() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy, so that readers never touch the coordinator the drawing side is working with.
    published_.coordinator = coordinator_;
    published_.ready = ready_;
    published_.presents = presents_;
    published_.drawableSize =
        drawable_ ? std::optional<FramePixelSize>(FramePixelSize{drawable_->width(), drawable_->height()})
                  : std::nullopt;
}

// Creates the context on first use, which puts it on the thread that draws.
bool FramePresenter::makeCurrent() {
    if (!context_) {
        context_ = std::make_unique<QOpenGLContext>();
        context_->setFormat(format_);
        if (!context_->create()) {
            // Dropped, so that the next request tries to create it afresh.
            context_.reset();
            return false;
        }
        if (!context_->makeCurrent(surface_)) return false;
        initializeGraphics();
        return true;
    }
    return context_->makeCurrent(surface_);
}

void FramePresenter::releaseGraphics() {
    // Goes first: if this was the last holder, the name joins the list that is emptied just below.
    storageTexture_.reset();
    if (releasedTextures_) {
        // Closes the list for good. Textures still held elsewhere then drop their names quietly,
        // as these end with the context.
        const auto names = releasedTextures_->take(true);
        if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
        releasedTextures_.reset();
    }
    textureDeviceIdentity_ = 0;
    if (texture_) glDeleteTextures(1, &texture_);
    if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
    if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
    if (overlayBuffer_) glDeleteBuffers(1, &overlayBuffer_);
    texture_ = 0;
    vertexBuffer_ = 0;
    overlayTexture_ = 0;
    overlayBuffer_ = 0;
    // The image outlives its texture, so it is marked for another upload.
    overlayDirty_ = !overlay_.isNull();
    drawable_.reset();
    // Framebuffer objects and the program own GL names too and must go while the context is
    // current.
    grabTarget_.reset();
    program_.reset();
    ready_ = false;
}

// Needs the context to be current. ready_ is set at the very end, so after a failed compile or
// link draw() just clears to black.
void FramePresenter::initializeGraphics() {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    // Both shaders are children of program_ and are freed with it.
    auto* vertex = new QOpenGLShader(QOpenGLShader::Vertex, program_.get());
    vertex->setObjectName(FrameView::vertexProgramName);
    auto* fragment = new QOpenGLShader(QOpenGLShader::Fragment, program_.get());
    fragment->setObjectName(FrameView::fragmentProgramName);
    if (!vertex->compileSourceCode(vertexSource) || !fragment->compileSourceCode(fragmentSource) ||
        !program_->addShader(vertex) || !program_->addShader(fragment)) {
        program_.reset();
        return; // nothing is drawn without the programs
    }
    // Attribute locations take effect only at link time, so these come before link(). drawStrip()
    // relies on 0 and 1.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("texCoord", 1);
    if (!program_->link()) {
        program_.reset();
        return;
    }
    glGenBuffers(1, &vertexBuffer_);
    glGenBuffers(1, &overlayBuffer_);
    // The overlay covers the whole view, its first row at the top.
    const float overlayQuad[] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(overlayQuad), overlayQuad, GL_STATIC_DRAW);
    overlayDirty_ = !overlay_.isNull();
    // A new context has empty buffers and default filters, so quad and filter are sent again at
    // the first draw.
    quadDirty_ = true;
    samplerDirty_ = true;
    textureDeviceIdentity_ = nextTextureDeviceIdentity.fetch_add(1);
    releasedTextures_ = std::make_shared<ReleasedTextures>();
    ready_ = true;
}

// Leaves the texture bound, which callers rely on for the glTexImage2D() that follows. Without a
// filter GL's default expects mipmaps, so one has to be set before the texture is drawn.
void FramePresenter::bindEdgeClampedTexture(GLuint name, std::optional<GLint> filter) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!filter) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, *filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, *filter);
}

bool FramePresenter::createTexture(int width, int height, EmulatorFramePixelFormat format) {
    if (!ready_) return false;
    if (texture_) glDeleteTextures(1, &texture_);
    // Zeroed at once, so that a failure further down can't leave a deleted name behind.
    texture_ = 0;
    glGenTextures(1, &texture_);
    if (!texture_) return false;
    bindEdgeClampedTexture(texture_, std::nullopt); // its filter is set at the next draw
    samplerDirty_ = true;
    // Empties old errors, so the check below speaks for this allocation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    const TextureSource source = texture_source(format);
    // Reserves storage only; the pixels are undefined until uploadTexture() fills them.
    glTexImage2D(GL_TEXTURE_2D, 0, source.internalFormat, width, height, 0, source.format, source.type, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
        return false;
    }
    return true;
}

void FramePresenter::showStorageTexture(std::shared_ptr<FrameTexture> texture) {
    if (texture != storageTexture_) samplerDirty_ = true; // filters are each texture's own
    storageTexture_ = std::move(texture);
}

std::shared_ptr<FrameTexture> FramePresenter::makeFrameTexture(int width, int height) {
    if (!ready_ || width < 1 || height < 1) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) return nullptr;
    // Each texture carries its own filter; showStorageTexture() has it set again when this one is
    // put on show.
    bindEdgeClampedTexture(name, GL_NEAREST); // complete without mipmaps
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_shared<StorageTexture>(name, width, height, releasedTextures_);
}

// rowLength counts pixels, not bytes. A texture of 256 × 240 with a rowLength of 272 needs 272 × 4
// × 240 = 261120 bytes.
bool FramePresenter::refreshFrameTexture(const FrameTexture& texture, std::span<const std::uint8_t> bytes, int rowLength) {
    if (!ready_ || rowLength < texture.width() ||
        bytes.size() < std::size_t(rowLength) * 4 * std::size_t(texture.height()))
        return false;
    glBindTexture(GL_TEXTURE_2D, texture.name());
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), texture.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                    bytes.data());
    // Row length is state of the whole context, and the tightly packed upload in uploadTexture()
    // counts on 0.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return glGetError() == GL_NO_ERROR;
}

void FramePresenter::deleteReleasedTextures() {
    if (!releasedTextures_) return;
    // The list stays open, as textures will go on being released while the context lives.
    const auto names = releasedTextures_->take(false);
    if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
}

// Fills texture_ from the top-left corner. The caller answers for bytes holding bytesPerRow ×
// height and for a size and format that fit what createTexture() reserved.
void FramePresenter::uploadTexture(std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, int width, int height,
                              EmulatorFramePixelFormat format) {
    // draw() prefers a storage texture, so it has to go for this upload to be seen.
    showStorageTexture(nullptr);
    if (!texture_) return;
    glBindTexture(GL_TEXTURE_2D, texture_);
    const TextureSource source = texture_source(format);
    const std::size_t pixelBytes = frame_bytes_per_pixel(format);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    glPixelStorei(GL_UNPACK_ALIGNMENT, source.alignment);
    if (bytesPerRow == rowBytes) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, source.format, source.type, bytes.data());
    } else if (bytesPerRow % pixelBytes == 0) {
        // GL wants the stride in pixels: 1088 bytes at 4 a pixel make 272.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / pixelBytes));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, source.format, source.type, bytes.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // A stride that is no whole number of pixels: pack the rows first.
        std::vector<std::uint8_t> packed(rowBytes * static_cast<std::size_t>(height));
        // RGB565, 3 pixels wide with a stride of 7: rows of 6 bytes move from 0, 7, 14 to 0, 6,
        // 12.
        for (int y = 0; y < height; ++y)
            std::copy_n(bytes.data() + y * bytesPerRow, rowBytes, packed.data() + y * rowBytes);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, source.format, source.type, packed.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Only notes the quad; draw() sends it to the buffer, so no GL call is made here.
void FramePresenter::setQuad(const FrameQuad& quad) {
    quad_ = quad;
    quadDirty_ = true;
}

void FramePresenter::setSamplerFilter(FrameSamplerFilter filter) {
    filter_ = filter;
    samplerDirty_ = true;
}

// Draws picture and overlay into the target, which is the window or the grab's framebuffer. The
// context must be current.
void FramePresenter::draw(GLuint target, const Layout& layout) {
    if (ready_) {
        coordinator_.updateDisplayStyle(layout.displayStyle);
        // A frame store takes precedence over a frame handed in with setFrame().
        if (coordinator_.frameStore()) coordinator_.prepareDraw();
        else if (frame_) coordinator_.update(*frame_, layout.displayStyle);
    }
    // Dropped whether used or not; later draws without a new frame show the texture as it is.
    frame_.reset();
    deleteReleasedTextures();
    // Read after the coordinator has run, so a texture switched on the way is the one drawn. Zero
    // means there is no picture.
    const GLuint shown = storageTexture_ ? GLuint(storageTexture_->name()) : texture_;

    const int viewWidth = layout.viewWidth;
    const int viewHeight = layout.viewHeight;
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, viewWidth, viewHeight);
    // The picture's quad covers the whole target with opaque pixels: only without one is there anything to
    // clear. On a software rasteriser a clear is a second full-surface fill on every frame.
    if (!ready_ || !shown) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The overlay doesn't depend on a picture and shows on plain black as well.
        if (ready_) drawOverlay(viewWidth, viewHeight);
        return;
    }

    if (quadDirty_) {
        const auto data = quad_.vertexData();
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof(float) * data.size(), data.data(), GL_STATIC_DRAW);
        quadDirty_ = false;
    }
    glBindTexture(GL_TEXTURE_2D, shown);
    // Filters apply to the bound texture, which is why the shown one is bound just before.
    if (samplerDirty_) {
        const GLint f = filter_ == FrameSamplerFilter::nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        samplerDirty_ = false;
    }

    const std::optional<FramePixelSize>& fixed = layout.fixedDrawable;
    if (fixed) {
        // Rebuilt only when the size changes, not on every frame.
        if (!drawable_ || drawable_->width() != fixed->width || drawable_->height() != fixed->height)
            drawable_ = std::make_unique<QOpenGLFramebufferObject>(fixed->width, fixed->height);
        drawable_->bind();
        glViewport(0, 0, fixed->width, fixed->height);
    } else if (!layout.hasPreferredDrawableHeight) {
        // With a preferred height but no usable view size neither branch runs, and the old
        // drawable is kept.
        drawable_.reset();
    }

    program_->bind();
    program_->setUniformValue("frameTexture", 0);
    program_->setUniformValue("style", static_cast<GLint>(pcfx_display_style::shaderStyleNumber(layout.displayStyle)));
    // The CRT style needs the height to turn v into a row: 0.5 of 240 is row 120.
    program_->setUniformValue("textureSize", QVector2D(coordinator_.textureSize().width,
                                                       coordinator_.textureSize().height));
    glActiveTexture(GL_TEXTURE0);
    // Bound again because making a new drawable_ changes the texture binding.
    glBindTexture(GL_TEXTURE_2D, shown);
    drawStrip(vertexBuffer_);
    program_->release();

    // Scales the fixed drawable to the view: 533 × 400 in a view of 800 × 600 grows by about 1.5,
    // with the picture's own filter.
    if (fixed && drawable_) {
        drawable_->release();
        const GLenum filter = filter_ == FrameSamplerFilter::nearest ? GL_NEAREST : GL_LINEAR;
        auto* extra = context_->extraFunctions();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawable_->handle());
        // Names the target outright, as release() goes back to the default framebuffer and a grab
        // draws elsewhere.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        extra->glBlitFramebuffer(0, 0, fixed->width, fixed->height, 0, 0, viewWidth, viewHeight, GL_COLOR_BUFFER_BIT,
                                 filter);
        // The overlay goes straight onto the target at view size, so it isn't scaled with the
        // picture.
        glBindFramebuffer(GL_FRAMEBUFFER, target);
    }
    drawOverlay(viewWidth, viewHeight);
}

// One quad of four (position, texture coordinate) vertices.
void FramePresenter::drawStrip(GLuint buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    // A vertex is 16 bytes: the position starts at byte 0, the texture coordinate at byte 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
}

void FramePresenter::drawOverlay(int viewWidth, int viewHeight) {
    // The image is sent only after a change; a null one deletes the texture, and the overlay is
    // gone.
    if (overlayDirty_) {
        overlayDirty_ = false;
        if (overlay_.isNull()) {
            if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
            overlayTexture_ = 0;
        } else {
            if (!overlayTexture_) glGenTextures(1, &overlayTexture_);
            bindEdgeClampedTexture(overlayTexture_, GL_LINEAR);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // The pixels are read as 4-byte RGBA with no conversion, so setOverlay() must be given
            // an image in that layout.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, overlay_.width(), overlay_.height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, overlay_.constBits());
        }
    }
    if (!overlayTexture_) return;
    // The fixed-drawable path leaves the viewport at the drawable's size.
    glViewport(0, 0, viewWidth, viewHeight);
    glEnable(GL_BLEND);
    // Colours are already multiplied by alpha, so they are added whole: 0.5 at half alpha over a
    // 1.0 background gives 0.5 + 0.5 = 1.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    program_->bind();
    program_->setUniformValue("frameTexture", 0);
    // The program is shared with the picture, which sets its own style again in draw().
    program_->setUniformValue("style", 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, overlayTexture_);
    drawStrip(overlayBuffer_);
    program_->release();
    // Blending would otherwise stay on in the context for the next picture, which is drawn opaque.
    glDisable(GL_BLEND);
}

} // namespace vestari
