#include "views/game-screen/FrameView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QResizeEvent>
#include <QWindow>

#include <atomic>
#include <mutex>
#include <vector>

namespace vestari {

// Names of storage textures whose last holder let go, for the view to delete in their context. A context
// that is gone took its textures with it: its list is closed and takes no more.
struct FrameView::ReleasedTextures {
    std::mutex lock;
    std::vector<GLuint> names;
    bool open = true;
    void add(GLuint name) {
        std::lock_guard<std::mutex> guard(lock);
        if (open) names.push_back(name);
    }
    std::vector<GLuint> take(bool close) {
        std::lock_guard<std::mutex> guard(lock);
        if (close) open = false;
        return std::exchange(names, {});
    }
};

class FrameView::StorageTexture final : public FrameTexture {
public:
    StorageTexture(GLuint name, int width, int height, std::shared_ptr<ReleasedTextures> released)
        : name_(name), width_(width), height_(height), released_(std::move(released)) {}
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

std::atomic<std::uint64_t> nextTextureDeviceIdentity{1};

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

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

// The native window the picture is swapped to. Input passes through it to the view below.
class FrameView::Surface final : public QWindow {
public:
    explicit Surface(FrameView* owner) : owner_(owner) {
        setSurfaceType(QSurface::OpenGLSurface);
        setFlag(Qt::WindowTransparentForInput);
        setFlag(Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) owner_->present();
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            owner_->present();
            return true;
        }
        return QWindow::event(event);
    }

private:
    FrameView* owner_;
};

bool FrameView::isOpenGLAvailable() {
    static const bool available = [] {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void FrameView::limitSoftwareRasteriserThreads() {
    if (qEnvironmentVariableIsSet(softwareRasteriserThreadsVariable)) return;
    qputenv(softwareRasteriserThreadsVariable, softwareRasteriserThreads);
}

FrameView::FrameView(QWidget* parent) : QWidget(parent), coordinator_(this) {
    surface_ = new Surface(this);
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    container_->setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    pointer_.cursorHook = [this](bool hidden) {
        if (hidden) setCursor(Qt::BlankCursor);
        else unsetCursor();
    };
    pointer_.focusHook = [this] { setFocus(Qt::MouseFocusReason); };
    displayTimer_.setTimerType(Qt::PreciseTimer);
    displayTimer_.setInterval(1000 / 60);
    connect(&displayTimer_, &QTimer::timeout, this, &FrameView::requestDraw);
}

FrameView::~FrameView() {
    pointer_.cursorHook = nullptr; // the widget is going away; its cursor goes with it
    // The context goes with this destructor: its farewell must not reach the half-destroyed view.
    QObject::disconnect(contextConnection_);
    if (context_ && makeCurrent()) {
        releaseGraphics();
        doneCurrent();
    }
    context_.reset();
}

QOpenGLContext* FrameView::context() const { return context_.get(); }
QWindow* FrameView::surface() const { return surface_; }

bool FrameView::makeCurrent() {
    if (!surface_->handle()) surface_->create();
    if (!context_) {
        context_ = std::make_unique<QOpenGLContext>();
        context_->setFormat(surface_->requestedFormat());
        if (!context_->create()) {
            context_.reset();
            return false;
        }
        if (!context_->makeCurrent(surface_)) return false;
        initializeGraphics();
        return true;
    }
    return context_->makeCurrent(surface_);
}

void FrameView::doneCurrent() {
    if (context_) context_->doneCurrent();
}

void FrameView::requestDraw() { surface_->requestUpdate(); }

void FrameView::present() {
    if (!surface_->isExposed() || !makeCurrent()) return;
    draw(context_->defaultFramebufferObject());
    context_->swapBuffers(surface_);
}

QImage FrameView::grabFramebuffer() {
    if (!makeCurrent()) return {};
    const qreal ratio = devicePixelRatioF();
    const QSize size(std::max(1, static_cast<int>(width() * ratio)), std::max(1, static_cast<int>(height() * ratio)));
    if (!grabTarget_ || grabTarget_->size() != size) grabTarget_ = std::make_unique<QOpenGLFramebufferObject>(size);
    draw(grabTarget_->handle());
    QImage image = grabTarget_->toImage();
    doneCurrent();
    return image;
}

void FrameView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    container_->setGeometry(rect());
}

void FrameView::releaseGraphics() {
    storageTexture_.reset();
    if (releasedTextures_) {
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
    overlayDirty_ = !overlay_.isNull();
    drawable_.reset();
    grabTarget_.reset();
    program_.reset();
    ready_ = false;
}

void FrameView::setFrame(const EmulatorFrame& frame) {
    pendingFrame_ = frame;
    if (!displayTimer_.isActive()) requestDraw();
}

void FrameView::setFrameStore(std::shared_ptr<EmulationFrameStore> store) {
    pendingStore_ = std::move(store);
    hasPendingStore_ = true;
    if (!displayTimer_.isActive()) requestDraw();
}

void FrameView::setDisplayStyle(PCFXDisplayStyle style) {
    displayStyle_ = style;
    coordinator_.updateDisplayStyle(style);
    if (!displayTimer_.isActive()) requestDraw();
}

void FrameView::setPreferredDrawableHeight(std::optional<int> height) {
    preferredDrawableHeight_ = height;
    requestDraw();
}

void FrameView::setUsesDisplaySynchronizedPresentation(bool on) {
    if (on) displayTimer_.start();
    else displayTimer_.stop();
}

void FrameView::setOverlay(const QImage& overlay) {
    if (overlay.isNull() && overlay_.isNull()) return;
    overlay_ = overlay.isNull() ? QImage() : overlay.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    overlayDirty_ = true;
    requestDraw();
}

void FrameView::setOnTouch(PointerInputModel::TouchHandler handler) { pointer_.onTouch = std::move(handler); }
void FrameView::setOnMouseInput(PointerInputModel::MouseInputHandler handler) {
    pointer_.onMouseInput = std::move(handler);
}

void FrameView::setCapturesMouse(bool captures) {
    pointer_.setCapturesMouse(captures);
    lastPointerPosition_.reset();
    warpTarget_.reset();
}

FramePixelSize FrameView::drawableSize() const {
    const qreal ratio = devicePixelRatioF();
    const FramePixelSize viewPixels{static_cast<int>(width() * ratio), static_cast<int>(height() * ratio)};
    if (!preferredDrawableHeight_) return viewPixels;
    if (auto size = preferred_drawable_size(*preferredDrawableHeight_, width(), height())) return *size;
    return drawable_ ? FramePixelSize{drawable_->width(), drawable_->height()} : viewPixels;
}

void FrameView::initializeGraphics() {
    initializeOpenGLFunctions();
    QObject::disconnect(contextConnection_);
    contextConnection_ = connect(context_.get(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGraphics();
        doneCurrent();
        // A new context (the view moved to another window) starts without a texture: forget the old one so
        // the next frame makes it again.
        auto store = coordinator_.frameStore();
        coordinator_ = FrameViewCoordinator(this);
        if (store) coordinator_.setFrameStore(std::move(store));
    });
    program_ = std::make_unique<QOpenGLShaderProgram>();
    auto* vertex = new QOpenGLShader(QOpenGLShader::Vertex, program_.get());
    vertex->setObjectName(vertexProgramName);
    auto* fragment = new QOpenGLShader(QOpenGLShader::Fragment, program_.get());
    fragment->setObjectName(fragmentProgramName);
    if (!vertex->compileSourceCode(vertexSource) || !fragment->compileSourceCode(fragmentSource) ||
        !program_->addShader(vertex) || !program_->addShader(fragment)) {
        program_.reset();
        return; // nothing is drawn without the programs
    }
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
    quadDirty_ = true;
    samplerDirty_ = true;
    textureDeviceIdentity_ = nextTextureDeviceIdentity.fetch_add(1);
    releasedTextures_ = std::make_shared<ReleasedTextures>();
    ready_ = true;
}

bool FrameView::createTexture(int width, int height, EmulatorFramePixelFormat format) {
    if (!ready_) return false;
    if (texture_) glDeleteTextures(1, &texture_);
    texture_ = 0;
    glGenTextures(1, &texture_);
    if (!texture_) return false;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    samplerDirty_ = true;
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLenum sourceFormat = format == EmulatorFramePixelFormat::bgra8 ? GL_BGRA : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, sourceFormat, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
        return false;
    }
    return true;
}

void FrameView::showStorageTexture(std::shared_ptr<FrameTexture> texture) {
    if (texture != storageTexture_) samplerDirty_ = true; // filters are each texture's own
    storageTexture_ = std::move(texture);
}

std::shared_ptr<FrameTexture> FrameView::makeFrameTexture(int width, int height) {
    if (!ready_ || width < 1 || height < 1) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name) return nullptr;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); // complete without mipmaps
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_shared<StorageTexture>(name, width, height, releasedTextures_);
}

bool FrameView::refreshFrameTexture(const FrameTexture& texture, std::span<const std::uint8_t> bytes, int rowLength) {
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
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return glGetError() == GL_NO_ERROR;
}

void FrameView::deleteReleasedTextures() {
    if (!releasedTextures_) return;
    const auto names = releasedTextures_->take(false);
    if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
}

void FrameView::uploadTexture(std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, int width, int height,
                              EmulatorFramePixelFormat format) {
    showStorageTexture(nullptr);
    if (!texture_) return;
    glBindTexture(GL_TEXTURE_2D, texture_);
    const GLenum sourceFormat = format == EmulatorFramePixelFormat::bgra8 ? GL_BGRA : GL_RGBA;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (bytesPerRow == rowBytes) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, sourceFormat, GL_UNSIGNED_BYTE, bytes.data());
    } else if (bytesPerRow % 4 == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, sourceFormat, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // A stride that is no whole number of pixels: pack the rows first.
        std::vector<std::uint8_t> packed(rowBytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            std::copy_n(bytes.data() + y * bytesPerRow, rowBytes, packed.data() + y * rowBytes);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, sourceFormat, GL_UNSIGNED_BYTE, packed.data());
    }
}

void FrameView::setQuad(const FrameQuad& quad) {
    quad_ = quad;
    quadDirty_ = true;
}

void FrameView::setSamplerFilter(FrameSamplerFilter filter) {
    filter_ = filter;
    samplerDirty_ = true;
}

void FrameView::draw(GLuint target) {
    if (hasPendingStore_) {
        coordinator_.setFrameStore(std::move(pendingStore_));
        pendingStore_.reset();
        hasPendingStore_ = false;
    }
    if (ready_) {
        if (coordinator_.frameStore()) {
            coordinator_.updateDisplayStyle(displayStyle_);
            coordinator_.prepareDraw();
        } else if (pendingFrame_) {
            coordinator_.update(*pendingFrame_, displayStyle_);
        }
    }
    pendingFrame_.reset();
    deleteReleasedTextures();
    const GLuint shown = storageTexture_ ? GLuint(storageTexture_->name()) : texture_;

    const qreal ratio = devicePixelRatioF();
    const int viewWidth = static_cast<int>(width() * ratio);
    const int viewHeight = static_cast<int>(height() * ratio);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, viewWidth, viewHeight);
    // The picture's quad covers the whole target with opaque pixels: only without one is there anything to
    // clear. On a software rasteriser a clear is a second full-surface fill on every frame.
    if (!ready_ || !shown) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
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
    if (samplerDirty_) {
        const GLint f = filter_ == FrameSamplerFilter::nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        samplerDirty_ = false;
    }

    std::optional<FramePixelSize> fixed;
    if (preferredDrawableHeight_) fixed = preferred_drawable_size(*preferredDrawableHeight_, width(), height());
    if (fixed) {
        if (!drawable_ || drawable_->width() != fixed->width || drawable_->height() != fixed->height)
            drawable_ = std::make_unique<QOpenGLFramebufferObject>(fixed->width, fixed->height);
        drawable_->bind();
        glViewport(0, 0, fixed->width, fixed->height);
    } else if (!preferredDrawableHeight_) {
        drawable_.reset();
    }

    program_->bind();
    program_->setUniformValue("frameTexture", 0);
    program_->setUniformValue("style", static_cast<GLint>(pcfx_display_style::shaderStyleNumber(displayStyle_)));
    program_->setUniformValue("textureSize", QVector2D(coordinator_.textureSize().width,
                                                       coordinator_.textureSize().height));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, shown);
    drawStrip(vertexBuffer_);
    program_->release();

    if (fixed && drawable_) {
        drawable_->release();
        const GLenum filter = filter_ == FrameSamplerFilter::nearest ? GL_NEAREST : GL_LINEAR;
        auto* extra = context()->extraFunctions();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawable_->handle());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        extra->glBlitFramebuffer(0, 0, fixed->width, fixed->height, 0, 0, viewWidth, viewHeight, GL_COLOR_BUFFER_BIT,
                                 filter);
        glBindFramebuffer(GL_FRAMEBUFFER, target);
    }
    drawOverlay(viewWidth, viewHeight);
}

// One quad of four (position, texture coordinate) vertices.
void FrameView::drawStrip(GLuint buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
}

void FrameView::drawOverlay(int viewWidth, int viewHeight) {
    if (overlayDirty_) {
        overlayDirty_ = false;
        if (overlay_.isNull()) {
            if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
            overlayTexture_ = 0;
        } else {
            if (!overlayTexture_) glGenTextures(1, &overlayTexture_);
            glBindTexture(GL_TEXTURE_2D, overlayTexture_);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, overlay_.width(), overlay_.height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, overlay_.constBits());
        }
    }
    if (!overlayTexture_) return;
    glViewport(0, 0, viewWidth, viewHeight);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    program_->bind();
    program_->setUniformValue("frameTexture", 0);
    program_->setUniformValue("style", 3);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, overlayTexture_);
    drawStrip(overlayBuffer_);
    program_->release();
    glDisable(GL_BLEND);
}

// --- Pointer ---------------------------------------------------------------------------------------------------

QPointF FrameView::takeDelta(const QPointF& position) {
    QPointF delta;
    if (lastPointerPosition_) delta = position - *lastPointerPosition_;
    lastPointerPosition_ = position;
    return delta;
}

void FrameView::recentreCursor() {
    // Keeps the captured pointer from running into the screen's edge: each move is measured from the centre.
    if (!pointer_.capturesMouse() || !isVisible()) return;
    const QPoint centre(width() / 2, height() / 2);
    if (lastPointerPosition_ && lastPointerPosition_->toPoint() == centre) return;
    warpTarget_ = QPointF(centre);
    lastPointerPosition_ = QPointF(centre);
    QCursor::setPos(mapToGlobal(centre));
}

void FrameView::enterEvent(QEnterEvent* event) {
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
    if (event->buttons() & Qt::LeftButton)
        d = pointer_.leftDragged(position.x(), position.y(), width(), height(), delta.x(), delta.y());
    else if (event->buttons() & Qt::RightButton)
        d = pointer_.rightDragged(delta.x(), delta.y());
    else
        d = pointer_.mouseMoved(delta.x(), delta.y());
    if (d == PointerInputModel::Disposition::passOn) QWidget::mouseMoveEvent(event);
    else event->accept();
    recentreCursor();
}

void FrameView::mousePressEvent(QMouseEvent* event) {
    const QPointF position = event->position();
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
