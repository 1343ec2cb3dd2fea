/*
 * Paints the shell pictures of the screen skins at run time. A requested name is matched to the
 * skin whose profile carries it; the profile's ratio and screen rectangle then set the image size
 * and the opening, and the same name picks the colours. Finished images stay in memory by name and
 * height, so a repeated request skips the painting.
 */
#include "views/game-screen/SkinArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

#include "views/game-screen/GameScreenSkinProfile.h"

namespace vestari {

namespace {

struct Palette {
    QColor body, bodyDark, trim;
};

// A name without a line of its own takes the last palette, so a newly added skin is still drawn.
Palette palette_for(const std::string& name) {
    if (name == "GBAHandheldSkin") return {QColor(92, 70, 168), QColor(58, 42, 120), QColor(40, 40, 48)};
    if (name == "RetroTVSkin") return {QColor(122, 78, 42), QColor(78, 46, 22), QColor(30, 26, 22)};
    if (name == "ClassicTVSkin") return {QColor(188, 180, 162), QColor(128, 120, 104), QColor(40, 38, 36)};
    if (name == "PlasticTVSkin") return {QColor(208, 68, 58), QColor(150, 40, 34), QColor(36, 30, 30)};
    if (name == "ArcadeCabinetSkin") return {QColor(236, 236, 232), QColor(170, 172, 176), QColor(30, 30, 36)};
    if (name == "JapaneseCandyCabSkin") return {QColor(246, 214, 222), QColor(196, 150, 166), QColor(36, 30, 34)};
    return {QColor(44, 48, 64), QColor(22, 24, 34), QColor(12, 12, 16)}; // UprightArcadeSkin
}

std::optional<GameScreenSkin> skin_named(const std::string& name) {
    for (GameScreenSkin skin : allCases<GameScreenSkin>()) {
        // A skin may have no image name; such skins are passed over and never drawn.
        const auto& image = GameScreenSkinProfile::of(skin).imageName;
        if (image && *image == name) return skin;
    }
    return std::nullopt;
}

QImage draw(GameScreenSkin skin, int height) {
    const auto& profile = GameScreenSkinProfile::of(skin);
    const int h = std::max(height, 16);
    const int w = std::max(1, static_cast<int>(std::lround(h * profile.shellAspectRatio)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The name is dereferenced unchecked, so the skin must have one; skin_named() returns only
    // skins that do.
    const Palette colours = palette_for(*profile.imageName);
    const auto& r = profile.screenRect;
    const QRectF screen(w * r.x, h * r.y, w * r.width, h * r.height);
    {
        // The block ends this painter before the next one opens, as an image takes one active
        // painter at a time.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient body(0, 0, 0, h);
        body.setColorAt(0, colours.body);
        body.setColorAt(1, colours.bodyDark);
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        const double round = std::min(w, h) * 0.06;
        p.drawRoundedRect(QRectF(0, 0, w, h).adjusted(1, 1, -1, -1), round, round);
        // A bezel around the opening, then controls or speaker lines below it.
        const double bezel = std::min(screen.width(), screen.height()) * 0.06 + 4;
        p.setBrush(colours.trim);
        // An opening of 400 by 300 has a bezel of 300 * 0.06 + 4 = 22 pixels. The radius grows by
        // the same amount, which keeps the band even around the corners.
        p.drawRoundedRect(screen.adjusted(-bezel, -bezel, bezel, bezel), profile.screenCornerRadius + bezel,
                          profile.screenCornerRadius + bezel);
        p.setBrush(colours.bodyDark.darker(130));
        const double below = screen.bottom() + bezel * 2;
        if (below < h - 8) {
            // Each round control is half the smaller of the space left and 12% of the width: 100
            // pixels left on a width of 600 give 72 * 0.5 = 36.
            const double size = std::min(h - below, w * 0.12) * 0.5;
            p.drawEllipse(QRectF(w * 0.2, below + size * 0.3, size, size));
            p.drawEllipse(QRectF(w * 0.8 - size, below + size * 0.3, size, size));
        }
    }
    // The opening is cut last, so nothing drawn above covers it.
    QPainter cut(&image);
    // Clear mode makes the covered pixels transparent whatever the brush colour, but a brush must
    // be set for the rectangle to be filled.
    cut.setCompositionMode(QPainter::CompositionMode_Clear);
    cut.setPen(Qt::NoPen);
    cut.setBrush(Qt::black);
    cut.drawRect(screen);
    return image;
}

} // namespace

std::optional<QImage> skin_artwork(const std::string& imageName, int height) {
    static std::map<std::pair<std::string, int>, QImage> cache;
    auto skin = skin_named(imageName);
    if (!skin) return std::nullopt;
    // The key holds the height as asked for, before draw() raises small ones to 16.
    const auto key = std::make_pair(imageName, height);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    QImage image = draw(*skin, height);
    cache.emplace(key, image);
    return image;
}

} // namespace vestari
