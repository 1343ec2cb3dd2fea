/*
 * Shows the emulator picture inside a skin's shell, in layers: this widget paints the shell and
 * the black backing, a FrameView child shows the picture, and an overlay and an error card go
 * above. The setters store an input and then refresh the widgets, push settings to the frame view,
 * or both. Geometry is recomputed by layout() from the inputs, the current frame and the widget
 * size. New frames arrive through frameChanged, which skips the full refresh while the layout
 * stays equal. What the overlay draws over the picture is also handed to the frame view as an
 * image.
 */
#include "views/game-screen/GameScreenWindow.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "views/game-screen/FrameView.h"
#include "views/game-screen/GameErrorPanel.h"
#include "views/game-screen/SkinArtwork.h"
#include "views/game-screen/WidgetStacking.h"

namespace vestari {

namespace {

// Layout rectangles are relative to their container, and dx and dy add the container's origin.
// With the shell at x 40, the screen at 100 and the picture at 10, the screen lands at 140 and the
// picture at 150.
QRectF qt_rect(const ScreenRect& r, double dx = 0, double dy = 0) { return QRectF(r.x + dx, r.y + dy, r.width, r.height); }

// Darkens the corners of the box with one radial gradient each, centred on the corner that unitX
// and unitY select and fading to transparent at the shade's side length. The square is computed
// relative to the box, hence the shift by the box origin when filling.
void draw_corner_shades(QPainter& p, const QRectF& box, double radius) {
    using C = ScreenCornerShade::Corner;
    for (C corner : {C::topLeading, C::topTrailing, C::bottomLeading, C::bottomTrailing}) {
        ScreenCornerShade shade{corner, radius};
        const ScreenRect square = shade.square(box.width(), box.height());
        const QPointF centre(box.x() + shade.unitX() * box.width(), box.y() + shade.unitY() * box.height());
        QRadialGradient gradient(centre, shade.side(box.width(), box.height()));
        gradient.setColorAt(0, QColor(0, 0, 0, static_cast<int>(ScreenCornerShade::innerOpacity * 255)));
        gradient.setColorAt(0.5, QColor(0, 0, 0, static_cast<int>(ScreenCornerShade::middleOpacity * 255)));
        gradient.setColorAt(1, Qt::transparent);
        p.fillRect(qt_rect(square, box.x(), box.y()), gradient);
    }
}

} // namespace

// Everything drawn above the picture; lets every pointer event through to the picture below.
class GameScreenWindow::Overlay final : public QWidget {
public:
    explicit Overlay(GameScreenWindow* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // The part over the picture, for the frame view to blend in: widgets cannot paint over its native surface.
    // Null when nothing is drawn there.
    QImage pictureArea(const QRect& picture) const {
        // An empty rectangle would give a null image that no painter can open, so it ends here.
        if (picture.isEmpty()) return {};
        const qreal ratio = devicePixelRatioF();
        // The image is sized in device pixels: a 200 by 150 picture at ratio 2 takes 400 by 300.
        // Setting the same ratio on it lets paint() go on working in logical units.
        QImage image(picture.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage has uninitialised pixels; without this the scan below would read leftovers.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own scope so that it has finished with the image before the
            // pixels are read.
            QPainter p(&image);
            // paint() draws in window coordinates; this moves the picture's top-left corner to the
            // image origin, and what lies outside the picture is cut off.
            p.translate(-picture.topLeft());
            paint(p);
        }
        // Stops at the first pixel that is not fully transparent. A completely clear image is
        // scanned to the end and then replaced by a null one. constScanLine reads without
        // detaching the image data.
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(row[x])) return image;
        }
        return {};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint(p);
    }

private:
    // Shared by paintEvent and pictureArea, so both show the same content; anything drawn here
    // must use window coordinates. Later steps cover earlier ones: tint, artwork, soft edge, frame
    // outline, controller sign, diagnostic strip.
    void paint(QPainter& p) const {
        const GameScreenLayout layout = owner_->layout();
        p.setRenderHint(QPainter::Antialiasing);
        const double sx = layout.shell.x, sy = layout.shell.y;
        const QRectF box = qt_rect(layout.screen, sx, sy);
        const QRectF picture = qt_rect(layout.picture, box.x(), box.y());
        // A flat dark tint over the picture: 0.06 of 255 truncates to an alpha of 15.
        if (layout.hasScanlineOverlay) p.fillRect(picture, QColor(0, 0, 0, static_cast<int>(0.06 * 255)));
        // Artwork that is not drawn under the picture shows it through its opening.
        if (layout.imageName && !layout.drawsScreenOverImage) {
            // The other half of the choice made in paintEvent: artwork is drawn either there,
            // below the picture, or here, above it.
            if (auto art = skin_artwork(*layout.imageName)) p.drawImage(qt_rect(layout.shell), *art);
        }
        if (layout.softMaskRadius) {
            const double r = *layout.softMaskRadius;
            QPainterPath edge;
            edge.addRoundedRect(box, r, r);
            p.setPen(QPen(QColor(0, 0, 0, static_cast<int>(0.42 * 255)), 2));
            p.drawPath(edge);
            p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.08 * 255)), 1));
            p.drawPath(edge);
            draw_corner_shades(p, box, r);
        }
        if (layout.showsScreenFrame) {
            const double r = GameScreenSkinProfile::of(owner_->inputs_.skin).screenCornerRadius;
            QPainterPath outline;
            outline.addRoundedRect(box, r, r);
            p.fillPath(outline, QColor(0, 255, 0, static_cast<int>(0.08 * 255)));
            QPen dashed(Qt::green, 2);
            dashed.setMiterLimit(10);
            // Qt counts dash lengths in pen widths, so with a pen 2 wide the values 4 and 2.5 give
            // dashes of 8 and gaps of 5. Changing the pen width means changing the divisors.
            dashed.setDashPattern({8.0 / 2, 5.0 / 2});
            p.setPen(dashed);
            p.drawPath(outline);
            QFont caption("monospace");
            caption.setPointSizeF(9);
            p.setFont(caption);
            const QString text = QString::fromStdString(layout.frameDebugText);
            // Measured with the painter's font, so the caption font has to be set first. Text 100
            // wide gets a tag 110 wide, 5 spare on either side.
            const QRectF label(box.x() + 6, box.y() + 6, p.fontMetrics().horizontalAdvance(text) + 10,
                               p.fontMetrics().height() + 6);
            QPainterPath tag;
            tag.addRoundedRect(label, 4, 4);
            p.fillPath(tag, QColor(0, 255, 0, static_cast<int>(0.88 * 255)));
            p.setPen(Qt::black);
            p.drawText(label, Qt::AlignCenter, text);
        }
        const QRectF shell = qt_rect(layout.shell);
        if (layout.showsControllerIcon) {
            QFont icon = font();
            icon.setPointSizeF(36);
            icon.setWeight(QFont::DemiBold);
            p.setFont(icon);
            p.setPen(QColor(255, 255, 255, static_cast<int>(0.22 * 255)));
            p.drawText(shell, Qt::AlignCenter, QString::fromUtf8("\U0001F3AE"));
        }
        if (layout.showsDiagnosticStrip && owner_->frame_.diagnosticText) {
            QFont caption("monospace");
            caption.setPointSizeF(9);
            p.setFont(caption);
            const QString text = QString::fromStdString(*owner_->frame_.diagnosticText);
            // The strip hugs its text with 8 on either side but stays within the shell: in a shell
            // 300 wide, text of 400 is held to 284.
            const double w = std::min(shell.width() - 16, p.fontMetrics().horizontalAdvance(text) + 16.0);
            const double h = p.fontMetrics().height() + 10;
            // Centred across the shell, with its lower edge 8 above the shell's bottom.
            const QRectF strip(shell.center().x() - w / 2, shell.bottom() - 8 - h, w, h);
            QPainterPath back;
            back.addRoundedRect(strip, 5, 5);
            p.fillPath(back, QColor(0, 0, 0, static_cast<int>(0.65 * 255)));
            p.setPen(QColor(255, 255, 255, static_cast<int>(0.85 * 255)));
            p.drawText(strip, Qt::AlignCenter, text);
        }
    }

    GameScreenWindow* owner_;
};

// Takes the current frame at once, so layout() has one before any signal arrives. Without OpenGL
// frameView_ stays null, which is why its uses are guarded. The closing refresh() needs the error
// panel and the overlay to exist already.
GameScreenWindow::GameScreenWindow(EmulationVideoOutput& videoOutput, QWidget* parent)
    : QWidget(parent), videoOutput_(videoOutput), frame_(videoOutput.frame()), alive_(std::make_shared<int>(0)) {
    setObjectName("GameScreenWindow");
    setAttribute(Qt::WA_TranslucentBackground);
    if (FrameView::isOpenGLAvailable()) {
        frameView_ = new FrameView(this);
        frameView_->setObjectName("GameScreenFrameView");
    }
    errorPanel_ = new GameErrorPanel("", std::nullopt, this);
    errorPanel_->hide();
    overlay_ = new Overlay(this);
    // The callbacks hold a weak reference, because a strong copy would keep the token alive and
    // the expiry test would never succeed.
    std::weak_ptr<int> alive = alive_;
    // The frame passed in is ignored: frameChanged reads the current one from the output, so a
    // call that was queued for a while still picks up the latest frame. AutoConnection runs the
    // call directly on this object's thread and queues it from another.
    auto connection = videoOutput_.frameChanged.connect([this, alive](std::shared_ptr<const EmulatorFrame>) {
        // The frame may be presented off the main thread: the view follows on its own.
        QMetaObject::invokeMethod(
            this,
            [this, alive] {
                if (alive.expired()) return;
                frameChanged();
            },
            Qt::AutoConnection);
    });
    // Stored as shared_ptr<void>, which hides the connection's type from the header yet still
    // destroys it as what it is.
    frameConnection_ = std::make_shared<decltype(connection)>(std::move(connection));
    applyFrameViewInputs();
    refresh();
}

// The token expires before the connection is dropped, and both happen while the rest of the object
// still exists.
GameScreenWindow::~GameScreenWindow() {
    alive_.reset();
    frameConnection_.reset();
}

// The console decides both the frame source and the layout, so both updates are needed.
void GameScreenWindow::setConsole(std::optional<ConsoleKind> console) {
    inputs_.console = console;
    applyFrameViewInputs();
    refresh();
}
void GameScreenWindow::setSize(GameScreenSize size) {
    inputs_.size = size;
    refresh();
}
void GameScreenWindow::setSkin(GameScreenSkin skin) {
    inputs_.skin = skin;
    refresh();
}
void GameScreenWindow::setStatus(EmulatorStatus status) {
    inputs_.status = std::move(status);
    refresh();
}
void GameScreenWindow::setPresentation(GameScreenPresentation presentation) {
    inputs_.presentation = presentation;
    refresh();
}
void GameScreenWindow::setScreenMaskMode(GameScreenMaskMode mode) {
    inputs_.screenMaskMode = mode;
    refresh();
}
void GameScreenWindow::setShowsScreenFrame(bool shows) {
    inputs_.showsScreenFrame = shows;
    refresh();
}
// The display style is not an input of the layout, so the frame view alone is told; the same goes
// for the touch, mouse and drawable height setters.
void GameScreenWindow::setDisplayStyle(PCFXDisplayStyle style) {
    displayStyle_ = style;
    applyFrameViewInputs();
}
void GameScreenWindow::setOnTouch(PointerInputModel::TouchHandler handler) {
    onTouch_ = std::move(handler);
    applyFrameViewInputs();
}
void GameScreenWindow::setCapturesMouse(bool captures) {
    capturesMouse_ = captures;
    applyFrameViewInputs();
}
void GameScreenWindow::setOnMouseInput(PointerInputModel::MouseInputHandler handler) {
    onMouseInput_ = std::move(handler);
    applyFrameViewInputs();
}

void GameScreenWindow::setPreferredDrawableHeight(std::optional<int> height) {
    if (preferredDrawableHeight_ == height) return;
    preferredDrawableHeight_ = height;
    applyFrameViewInputs();
}

// Pushes the complete set of settings each time, so a setter need not know which others matter.
// One flag selects both the live store and display-synchronised presentation, keeping the two in
// agreement; for other consoles the store is null and frames come through setFrame alone.
void GameScreenWindow::applyFrameViewInputs() {
    if (!frameView_) return;
    const bool live = uses_live_frame_store(inputs_.console);
    frameView_->setFrameStore(live ? videoOutput_.liveFrameStore() : nullptr);
    frameView_->setUsesDisplaySynchronizedPresentation(live);
    frameView_->setDisplayStyle(displayStyle_);
    frameView_->setPreferredDrawableHeight(preferredDrawableHeight_);
    frameView_->setOnTouch(onTouch_);
    frameView_->setOnMouseInput(onMouseInput_);
    frameView_->setCapturesMouse(capturesMouse_);
}

GameScreenLayout GameScreenWindow::layout() const { return game_screen_layout(inputs_, frame_, width(), height()); }

// Adds up the nested offsets and rounds once at the end: 40.4 + 100.2 + 10 gives 150.6, hence 151.
// The frame view's geometry and the overlay image both use this result, which keeps them aligned.
QRect GameScreenWindow::pictureGeometry() const {
    const auto l = layout();
    return QRectF(l.shell.x + l.screen.x + l.picture.x, l.shell.y + l.screen.y + l.picture.y, l.picture.width,
                  l.picture.height)
        .toRect();
}

// The old layout and diagnostic text must be taken before frame_ is replaced, since layout() reads
// frame_.
void GameScreenWindow::frameChanged() {
    const GameScreenLayout before = layout();
    const auto diagnostic = frame_.diagnosticText;
    frame_ = videoOutput_.frame();
    // A new picture of the same shape is the frame view's alone; the shell and its overlay stay as painted.
    if (layout() != before) {
        refresh();
        return;
    }
    if (frameView_) frameView_->setFrame(frame_);
    // The layout is known to be equal here, so the old strip flag also holds for the new frame.
    // The strip may lie over the picture, so its image is rendered again along with the overlay
    // widget.
    if (before.showsDiagnosticStrip && frame_.diagnosticText != diagnostic) {
        overlay_->update();
        if (frameView_) frameView_->setOverlay(overlay_->pictureArea(pictureGeometry()));
    }
}

// Brings the child widgets in line with the current layout and schedules a repaint. It starts from
// the stored inputs each time, so it can be called after any change to them.
void GameScreenWindow::refresh() {
    const GameScreenLayout l = layout();
    if (frameView_) {
        frameView_->setFrame(frame_);
        frameView_->setGeometry(pictureGeometry());
        // The picture is a native surface: no widget paints over it, so it makes way for the error card.
        frameView_->setVisible(!l.showsErrorPanel);
    }
    if (l.showsErrorPanel) {
        errorPanel_->setMessage(inputs_.status.text(), inputs_.console);
        // Leaves 28 free on each side of the shell. A shell only 40 wide would give -16, which the
        // lower bound turns into 0.
        const QRectF shell(l.shell.x + 28, l.shell.y + 28, std::max(0.0, l.shell.width - 56),
                           std::max(0.0, l.shell.height - 56));
        const int w = std::min(GameErrorPanel::maximumCardWidth, static_cast<int>(shell.width()));
        // heightForWidth returns -1 for a widget without such a rule, and the size hint is used
        // then. Either height is capped by the room left in the shell.
        const int h = std::min(errorPanel_->heightForWidth(w) > 0 ? errorPanel_->heightForWidth(w)
                                                                   : errorPanel_->sizeHint().height(),
                               static_cast<int>(shell.height()));
        // Subtracts half the card size from the centre: a card 300 wide around 200 starts at 50.
        errorPanel_->setGeometry(static_cast<int>(shell.center().x() - w / 2.0),
                                 static_cast<int>(shell.center().y() - h / 2.0), w, h);
        errorPanel_->show();
    } else {
        errorPanel_->hide();
    }
    overlay_->setGeometry(rect());
    if (frameView_) frameView_->setOverlay(overlay_->pictureArea(pictureGeometry()));
    if (errorPanel_->isVisible()) stack_on_top({overlay_, errorPanel_});
    else stack_on_top({overlay_});
    overlay_->update();
    update();
}

// All rectangles derive from the widget's width and height, so a new size needs a full refresh.
void GameScreenWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

// Paints what lies beneath the picture. Skins without an image are drawn as shapes here; an image
// is drawn here if the picture goes over it, and otherwise left to the overlay.
void GameScreenWindow::paintEvent(QPaintEvent*) {
    const GameScreenLayout l = layout();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shell = qt_rect(l.shell);
    const QRectF box = qt_rect(l.screen, l.shell.x, l.shell.y);
    if (!l.imageName) {
        if (inputs_.skin == GameScreenSkin::crt) {
            QPainterPath body;
            body.addRoundedRect(shell, 8, 8);
            p.fillPath(body, QColor::fromRgbF(0.08f, 0.075f, 0.065f));
            QPainterPath inner;
            // The inner outline sits 12 inside the body on each side, so a shell of 400 by 300
            // gets one of 376 by 276.
            inner.addRoundedRect(shell.adjusted(12, 12, -12, -12), 5, 5);
            p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.10 * 255)), 2));
            p.drawPath(inner);
            // Two lamps at the lower left: red, then grey.
            const double y = shell.bottom() - 14 - 9;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 0, 0, static_cast<int>(0.55 * 255)));
            p.drawEllipse(QRectF(shell.x() + 22, y, 9, 9));
            p.setBrush(QColor(128, 128, 128, static_cast<int>(0.45 * 255)));
            // The first lamp covers 22 to 31 from the shell's left edge; after a gap of 8 this one
            // starts at 39.
            p.drawEllipse(QRectF(shell.x() + 22 + 9 + 8, y, 9, 9));
        } else if (inputs_.skin == GameScreenSkin::clean) {
            QPainterPath body;
            body.addRoundedRect(shell, 8, 8);
            p.fillPath(body, Qt::black);
        }
    } else if (l.drawsScreenOverImage) {
        if (auto art = skin_artwork(*l.imageName)) p.drawImage(shell, *art);
    }
    // Fills the whole screen opening, not just the picture, so bars beside a narrower picture are
    // black. The clip radius, when there is one, rounds this backing.
    if (l.showsBacking) {
        QPainterPath backing;
        if (l.clipRadius) backing.addRoundedRect(box, *l.clipRadius, *l.clipRadius);
        else backing.addRect(box);
        p.fillPath(backing, Qt::black);
    }
}

} // namespace vestari
