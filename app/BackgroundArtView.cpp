/*
 * Paints two generated pictures behind the game workspace, at a place and opacity that follow from
 * the window's size and the background mode. Each picture is drawn in code at its first use and
 * kept in a static image. A paint computes the layout afresh from the widget's size and the
 * pictures' aspect ratios, and ends early when the layout says there is nothing to draw.
 */
#include "app/BackgroundArtView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/EmulatorAppSettings.h"

namespace vestari {

namespace {

// Fits an image of the aspect ratio into maxWidth × maxHeight (either may be unbounded: <= 0).
std::pair<double, double> fit(double aspect, double maxWidth, double maxHeight) {
    // The width is tried first and the height takes over when the result is too tall: art of 460 ×
    // 820 in 300 × 400 would be 535 high, so it becomes 400 high and 224 wide.
    double w = maxWidth;
    double h = w / aspect;
    if (maxHeight > 0 && h > maxHeight) {
        h = maxHeight;
        w = h * aspect;
    }
    return {std::max(0.0, w), std::max(0.0, h)};
}

QImage drawArcadeIllustration() {
    QImage image(460, 820, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cabinet;
    cabinet.moveTo(90, 40);
    cabinet.lineTo(370, 40);
    cabinet.lineTo(400, 300);
    cabinet.lineTo(360, 420);
    cabinet.lineTo(400, 800);
    cabinet.lineTo(60, 800);
    cabinet.lineTo(100, 420);
    cabinet.lineTo(60, 300);
    cabinet.closeSubpath();
    p.fillPath(cabinet, QColor(214, 122, 58));
    p.fillRect(QRectF(110, 110, 240, 180), QColor(34, 40, 66));
    p.fillRect(QRectF(100, 360, 260, 50), QColor(120, 64, 36));
    p.setBrush(QColor(232, 70, 70));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(170, 385), 14, 14);
    p.drawEllipse(QPointF(290, 385), 14, 14);
    p.fillRect(QRectF(190, 560, 80, 60), QColor(60, 30, 20));
    return image;
}

QImage drawCharacters() {
    // Blocky sprites in the manner of the 8-bit era.
    static const char* sprite[] = {"..XXXX..", ".XXXXXX.", "XX.XX.XX", "XXXXXXXX",
                                   "XX....XX", ".XX..XX.", "..XXXX..", ".X....X."};
    QImage image(520, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor colors[] = {QColor(240, 200, 60), QColor(90, 180, 240), QColor(230, 90, 120)};
    for (int c = 0; c < 3; ++c) {
        // Eight cells of 18 make a sprite 144 wide, so a step of 170 leaves 26 between two of them
        // and the last one ends at 504 of 520. The middle sprite stands 60 lower than the others.
        const double cell = 18;
        const double ox = 20 + c * 170;
        const double oy = 60 + (c % 2) * 60;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (sprite[y][x] == 'X') p.fillRect(QRectF(ox + x * cell, oy + y * cell, cell, cell), colors[c]);
    }
    return image;
}

} // namespace

BackgroundArtLayout BackgroundArtLayout::make(double width, double height, BackgroundArtMode mode, double arcadeAspect,
                                              double charactersAspect) {
    BackgroundArtLayout layout;
    // An early return leaves drawsNothing at its initial true, which the painting code checks
    // before it uses the placements.
    if (mode == BackgroundArtMode::off || width <= 0 || height <= 0) return layout;
    const auto opacity = background_art_opacity(mode);
    const double rowX = freeLeadingWidth;
    const double rowWidth = std::max(0.0, width - freeLeadingWidth - trailingPadding);
    // A window 1200 wide leaves a row of 843 and gives each picture 417.5. The clamps give 0 and
    // not a negative width when the window is narrower than the free area.
    const double half = std::max(0.0, (rowWidth - spacing) / 2);

    auto [aw, ah] = fit(arcadeAspect, std::min(460.0, half), std::min(820.0, height));
    auto [cw, ch] = fit(charactersAspect, std::min(520.0, half), height);
    // The offsets are added after the fitting, so a picture can pass the widget's edge and is
    // clipped there: at a width of 1200 the character art ends at 1264.
    layout.arcadeLeftIllustration = {rowX + 24, (height - ah) / 2 + 28, aw, ah, opacity.arcadeLeftIllustration};
    layout.fcEraCharacters = {rowX + rowWidth - cw + 80, (height - ch) / 2 + 28, cw, ch, opacity.fcEraCharacters};
    layout.drawsNothing = false;
    return layout;
}

BackgroundArtView::BackgroundArtView(std::function<BackgroundArtMode()> mode, QWidget* parent)
    : QWidget(parent), mode_(std::move(mode)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

const QImage& BackgroundArtView::arcadeLeftIllustration() {
    static const QImage image = drawArcadeIllustration();
    return image;
}

const QImage& BackgroundArtView::fcEraCharacters() {
    static const QImage image = drawCharacters();
    return image;
}

void BackgroundArtView::paintEvent(QPaintEvent*) {
    const auto& arcade = arcadeLeftIllustration();
    const auto& characters = fcEraCharacters();
    // Without a callback the light mode applies. The cast matters: the integer division 460 / 820
    // would be 0, and fit() divides by the ratio.
    const auto layout = BackgroundArtLayout::make(width(), height(), mode_ ? mode_() : BackgroundArtMode::light,
                                                  double(arcade.width()) / arcade.height(),
                                                  double(characters.width()) / characters.height());
    if (layout.drawsNothing) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    auto draw = [&](const QImage& image, const BackgroundArtLayout::Placement& at) {
        p.setOpacity(at.opacity);
        p.drawImage(QRectF(at.x, at.y, at.width, at.height), image);
    };
    draw(arcade, layout.arcadeLeftIllustration);
    draw(characters, layout.fcEraCharacters);
}

} // namespace vestari
