/*
 * Supplies the look shared by the archive views: colours, fonts, button padding and a set of
 * one-colour symbols drawn from vector paths. Colours are derived from a widget's palette, with a
 * light and a dark variant chosen by the brightness of its window colour. A symbol name leads
 * through builders() to a function that composes a path on the 24-unit square; glyph() keeps the
 * finished path, and paintSymbol() scales and fills it. symbolPixmap() and symbolIcon() are built
 * on paintSymbol(), so an unknown name gives a plain circle there too.
 */
#include "views/archive/ArchiveStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPushButton>
#include <QPalette>
#include <QTransform>
#include <QWidget>
#include <QApplication>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace vestari::archive_style {

namespace {

// With no widget at hand the application's palette stands in, so the functions below accept a null
// pointer.
QPalette paletteOf(const QWidget* widget) { return widget ? widget->palette() : QApplication::palette(); }

// Handles only the named hues; any other value gives an invalid QColor. color() deals with the
// palette-based values before it calls this.
QColor system(ArchiveColor c, bool light) {
    // The platform's system colours, light and dark variants.
    switch (c) {
    case ArchiveColor::red: return light ? QColor(255, 59, 48) : QColor(255, 69, 58);
    case ArchiveColor::orange: return light ? QColor(255, 149, 0) : QColor(255, 159, 10);
    case ArchiveColor::yellow: return light ? QColor(255, 204, 0) : QColor(255, 214, 10);
    case ArchiveColor::green: return light ? QColor(40, 205, 65) : QColor(50, 215, 75);
    case ArchiveColor::mint: return light ? QColor(0, 199, 190) : QColor(102, 212, 207);
    case ArchiveColor::teal: return light ? QColor(89, 173, 196) : QColor(106, 196, 220);
    case ArchiveColor::cyan: return light ? QColor(85, 190, 240) : QColor(90, 200, 245);
    case ArchiveColor::blue: return light ? QColor(0, 122, 255) : QColor(10, 132, 255);
    case ArchiveColor::indigo: return light ? QColor(88, 86, 214) : QColor(94, 92, 230);
    case ArchiveColor::purple: return light ? QColor(175, 82, 222) : QColor(191, 90, 242);
    case ArchiveColor::pink: return light ? QColor(255, 45, 85) : QColor(255, 55, 95);
    case ArchiveColor::brown: return light ? QColor(162, 132, 94) : QColor(172, 142, 104);
    case ArchiveColor::gray: return QColor(142, 142, 147);
    default: return {};
    }
}

} // namespace

// Goes by the window colour actually in use: a background of 236, 236, 236 has a lightness of
// about 0.93 and counts as light.
bool isLight(const QWidget* widget) { return paletteOf(widget).color(QPalette::Window).lightnessF() >= 0.5; }

// The result is a fixed colour taken from the palette as it is now, so a caller that stores it has
// to ask again after the palette changes.
QColor color(ArchiveColor c, const QWidget* widget) {
    const QPalette palette = paletteOf(widget);
    const bool light = isLight(widget);
    QColor text = palette.color(QPalette::WindowText);
    switch (c) {
    case ArchiveColor::accent: return palette.color(QPalette::Highlight);
    case ArchiveColor::primary: return text;
    // The muted shades are the text colour with less opacity, so they follow both light and dark
    // palettes and blend with whatever lies beneath.
    case ArchiveColor::secondary: text.setAlphaF(0.5); return text;
    case ArchiveColor::tertiary: text.setAlphaF(0.26); return text;
    case ArchiveColor::separator: text.setAlphaF(0.1); return text;
    case ArchiveColor::windowBackground: return palette.color(QPalette::Window);
    case ArchiveColor::controlBackground: return palette.color(QPalette::Base);
    default: return system(c, light);
    }
}

double pointSize(ArchiveTextStyle style) {
    switch (style) {
    case ArchiveTextStyle::largeTitle: return 26;
    case ArchiveTextStyle::title: return 22;
    case ArchiveTextStyle::title2: return 17;
    case ArchiveTextStyle::title3: return 15;
    case ArchiveTextStyle::headline: return 13;
    case ArchiveTextStyle::body: return 13;
    case ArchiveTextStyle::callout: return 12;
    case ArchiveTextStyle::subheadline: return 11;
    case ArchiveTextStyle::footnote: return 10;
    case ArchiveTextStyle::caption: return 10;
    case ArchiveTextStyle::caption2: return 10;
    }
    // Reached only by a value that matches no enumerator. The switch has no default, so a compiler
    // that checks enum switches can point out a style added without a size.
    return 13;
}

QFont font(ArchiveTextStyle style, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Set in pixels, which replaces the point size of the application's font: only its family and
    // other traits carry over.
    f.setPixelSize(static_cast<int>(pointSize(style)));
    // The headline style is the body size, semibold.
    f.setWeight(style == ArchiveTextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QColor detailBackground(const QWidget* widget) {
    // A warm off-white, about 251, 250, 247 in 8-bit terms. Dark palettes use their own window
    // colour instead.
    if (isLight(widget)) return QColor::fromRgbF(0.984f, 0.98f, 0.969f, 1.0f);
    return paletteOf(widget).color(QPalette::Window);
}

namespace {

// The glyphs are drawn on a 24-point square and filled; outlines are strokes turned into areas, and marks on a
// filled shape are cut out of it, so every symbol paints in one colour with one fill.
constexpr double kLine = 1.6;

// Returns the area a round pen of this width would cover, so the result can be united with or cut
// from other shapes like any filled path.
QPainterPath stroked(const QPainterPath& path, double width = kLine) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Simplifying merges the places where the stroke crosses itself into one outline, ready for
    // the set operations that follow.
    return stroker.createStroke(path).simplified();
}

// The round caps reach half the width past both end points: from x 5.4 to 9.6 at width 1.5, the
// mark covers 4.65 to 10.35. Leave that room when placing a line near an edge.
QPainterPath line(std::initializer_list<QPointF> points, double width = kLine) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first) path.moveTo(point);
        else path.lineTo(point);
        first = false;
    }
    return stroked(path, width);
}

// A filled shape with sharp corners; callers that want them rounded unite it with its own stroke.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath disc(double x, double y, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), r, r);
    return path;
}

// The stroke is centred on the radius, so a ring of radius 9.5 at the default width of 1.6 spans
// 8.7 to 10.3 and stays inside the 24-unit square.
QPainterPath ring(double x, double y, double r, double width = kLine) { return stroked(disc(x, y, r), width); }

QPainterPath rounded(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// A true union rather than paths laid side by side: under the path's default odd-even fill,
// overlapping parts would turn into holes.
QPainterPath unite(std::initializer_list<QPainterPath> parts) {
    QPainterPath all;
    for (const QPainterPath& part : parts) all = all.united(part);
    return all;
}

// Angles follow Qt: 0 is at three o'clock and positive sweeps run counter-clockwise. A start of 90
// with a sweep of -300 therefore begins at the top and runs clockwise.
QPainterPath arc(double x, double y, double r, double startDegrees, double sweepDegrees, double width = kLine) {
    QPainterPath path;
    const QRectF box(x - r, y - r, 2 * r, 2 * r);
    // Starts the path on the arc itself; without it arcTo() would first draw a straight line from
    // the origin.
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, sweepDegrees);
    return stroked(path, width);
}

// Ten corners, 36 degrees apart, alternate between the outer and the inner radius, beginning with
// the top point.
QPainterPath star(double outer, double inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        // The centre lies at 12.8 because a five-pointed star reaches less far down than up: with
        // an outer radius of 9.6 it spans about 3.2 to 20.6, which is balanced around the middle
        // of the square.
        const QPointF point(12 + r * std::cos(angle), 12.8 + r * std::sin(angle));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

// A rounded bar from y 7 to 17 with two discs that reach down to 18.7 as the grips.
QPainterPath controllerBody() {
    return unite({rounded(2.5, 7, 19, 10, 5), disc(6.5, 14.5, 4.2), disc(17.5, 14.5, 4.2)});
}

// A cross on the left and two buttons on the right, all within the body: the outlined symbol adds
// them to it and the filled one cuts them out.
QPainterPath controllerMarks() {
    return unite({line({{5.4, 12}, {9.6, 12}}, 1.5), line({{7.5, 9.9}, {7.5, 14.1}}, 1.5), disc(16, 10.8, 1.1),
                  disc(18.2, 13.2, 1.1)});
}

QPainterPath checkmark(double width = kLine) { return line({{7.6, 12.4}, {10.7, 15.4}, {16.4, 8.9}}, width); }

// The head's arms start 3.6 above the tip and 3.6 to each side, so they run at 45 degrees. With
// the defaults they go from (8.4, 13) and (15.6, 13) to the tip at (12, 16.6).
QPainterPath downArrow(double top = 7.2, double bottom = 16.6, double width = kLine) {
    return unite({line({{12, top}, {12, bottom}}, width), line({{8.4, bottom - 3.6}, {12, bottom}, {15.6, bottom - 3.6}}, width)});
}

// Here the tip is at top, so top must be the smaller number, as y grows downwards.
QPainterPath upArrow(double top, double bottom, double width = kLine) {
    return unite({line({{12, top}, {12, bottom}}, width), line({{8.6, top + 3.4}, {12, top}, {15.4, top + 3.4}}, width)});
}

// The corners at (3.5, 7), (20.5, 7) and (12, 21.5) are repeated in cubeEdges(); change them
// together or the cube's edges no longer meet its outline.
QPainterPath hexagon() {
    return polygon({{12, 2.5}, {20.5, 7}, {20.5, 17}, {12, 21.5}, {3.5, 17}, {3.5, 7}});
}

// The three inner edges meet at (12, 11.5). The solid cube cuts them out and the box symbol draws
// them.
QPainterPath cubeEdges(double width) {
    return unite({line({{3.5, 7}, {12, 11.5}, {20.5, 7}}, width), line({{12, 11.5}, {12, 21.5}}, width)});
}

QPainterPath triangle() {
    // Rounded corners: the triangle grown by a round-joined stroke.
    const QPainterPath shape = polygon({{12, 4}, {20.8, 19.4}, {3.2, 19.4}});
    // Half of the stroke's 2.2 lies outside the shape, so the tip rises from y 4 to 2.9 and the
    // base drops from 19.4 to 20.5.
    return shape.united(stroked(shape, 2.2));
}

// Only the stem follows the width; the dot keeps its radius of 1.15.
QPainterPath exclamation(double width) { return unite({line({{12, 9.2}, {12, 13.6}}, width), disc(12, 16.7, 1.15)}); }

QPainterPath cloud() {
    // The rounded rectangle fills the space under the middle disc, whose lowest point is at 16.1,
    // well above the base.
    QPainterPath body = unite({disc(8, 14, 4.3), disc(12.8, 10.8, 5.3), disc(17.4, 14.3, 3.9), rounded(8, 12, 9.4, 6.2, 1)});
    QPainterPath below;
    // Cuts everything below y 18.2 for a flat base; the left disc would otherwise hang down to
    // 18.3.
    below.addRect(QRectF(0, 18.2, 24, 6));
    return body.subtracted(below);
}

QPainterPath monitor() { return stroked(rounded(2.5, 3.5, 19, 13, 2)); }

// A filled wheel without its hole: each symbol that uses it adds a ring or cuts a disc in the
// middle.
QPainterPath gear() {
    QPainterPath body = disc(12, 12, 7);
    for (int i = 0; i < 8; ++i) {
        // Each tooth is drawn upright around the origin, from radius 5 to 10, so it begins well
        // inside the body of radius 7 and leaves no seam.
        QPainterPath tooth = rounded(-1.8, -10, 3.6, 5, 1);
        QTransform turn;
        // The tooth is turned about the origin first and then moved to the centre, because
        // QTransform applies the call written last to the points first.
        turn.translate(12, 12);
        turn.rotate(i * 45);
        body = body.united(turn.map(tooth));
    }
    return body;
}

// A card with two shorter lines above it, each narrower than the one below, as the edges of cards
// behind.
QPainterPath stack() {
    return unite({stroked(rounded(3, 9, 18, 11.5, 2.5)), line({{5.5, 6.3}, {18.5, 6.3}}, 1.5),
                  line({{8, 3.6}, {16, 3.6}}, 1.5)});
}

QPainterPath sidebarFrame() { return stroked(rounded(2.5, 4.5, 19, 15, 3)); }

// A four-pointed sparkle centred on (x, y).
QPainterPath sparkle(double x, double y, double outer, double inner) {
    // Eight corners, 45 degrees apart, alternate between the two radii. A small inner radius gives
    // thin points: with 3.9 and 1.1 at (12, 14.75) the top one is at y 10.85.
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        const double r = i % 2 ? inner : outer;
        const double angle = -M_PI / 2 + i * M_PI / 4;
        const QPointF point(x + r * std::cos(angle), y + r * std::sin(angle));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

// A larger inset gives a smaller cross. At 8.4 the ends lie about 5.1 from the centre, clear of
// the surrounding ring's inner edge at 8.7.
QPainterPath xmarkLines(double inset, double width) {
    return unite({line({{inset, inset}, {24 - inset, 24 - inset}}, width), line({{24 - inset, inset}, {inset, 24 - inset}}, width)});
}

QPainterPath plusLines(double half, double width) {
    return unite({line({{12, 12 - half}, {12, 12 + half}}, width), line({{12 - half, 12}, {12 + half, 12}}, width)});
}

// An open box whose lid is left out for an arrow to pass.
QPainterPath openBox() { return line({{8.2, 9.5}, {5, 9.5}, {5, 21}, {19, 21}, {19, 9.5}, {15.8, 9.5}}); }

QPainterPath pinOutline() {
    return unite({rounded(8, 2.5, 8, 3, 1.2), polygon({{9, 5.5}, {15, 5.5}, {15.8, 10.8}, {18.6, 13.6}, {5.4, 13.6}, {8.2, 10.8}})});
}

// The second line repeats the tray's corners at (3, 13) and (21, 13) and dips between them to form
// the lip.
QPainterPath trayOutline() {
    return unite({line({{3, 13}, {6.5, 4.5}, {17.5, 4.5}, {21, 13}, {21, 19.5}, {3, 19.5}, {3, 13}}, 1.5),
                  line({{3, 13}, {8, 13}, {9.5, 15.6}, {14.5, 15.6}, {16, 13}, {21, 13}}, 1.5)});
}

// A head above half an ellipse. With headY 7.5, headR 4, shoulderY 21 and shoulderRY 7, the head
// ends at 11.5 and the shoulders begin at 14, which leaves a gap of 2.5 as the neck.
QPainterPath personShape(double x, double headY, double headR, double shoulderY, double shoulderRX, double shoulderRY) {
    QPainterPath shoulders;
    shoulders.addEllipse(QPointF(x, shoulderY), shoulderRX, shoulderRY);
    QPainterPath above;
    // Covers the upper half of the ellipse with a margin of 1 at the top and sides; its lower edge
    // lies exactly on shoulderY, which gives the shoulders a flat base.
    above.addRect(QRectF(x - shoulderRX - 1, shoulderY - shoulderRY - 1, 2 * shoulderRX + 2, shoulderRY + 1));
    return unite({disc(x, headY, headR), shoulders.intersected(above)});
}

QPainterPath playRectangleFront() { return rounded(2.5, 7.5, 15.5, 11.5, 2.2); }
QPainterPath playTriangle() { return polygon({{8.2, 10.2}, {8.2, 16.3}, {13.2, 13.25}}); }
// Only the top and right edges are drawn, the part that shows from behind the front rectangle.
QPainterPath playRectangleBack() { return line({{6, 4.2}, {19.5, 4.2}, {21.5, 6.2}, {21.5, 15}}); }

using Builder = QPainterPath (*)();

// Maps each symbol name to the function that builds its path. The table is created on first use
// and builds no paths itself. Its keys are views of string literals, so they stay valid for the
// whole run; a name entered twice would keep only one of its entries.
const std::map<std::string_view, Builder>& builders() {
    static const std::map<std::string_view, Builder> table = {
        {"gamecontroller", [] { return unite({stroked(controllerBody()), controllerMarks()}); }},
        {"gamecontroller.fill", [] { return controllerBody().subtracted(controllerMarks()); }},
        {"arcade.stick.console",
         [] {
             // The buttons are holes in the base, so they are cut from it before the stick and its
             // ball are added.
             const QPainterPath buttons = unite({disc(14.6, 16.6, 1.3), disc(18, 16.6, 1.3)});
             return unite({rounded(3, 13, 18, 8, 2).subtracted(buttons), line({{8.5, 13}, {8.5, 6.5}}, 1.8),
                           disc(8.5, 5.2, 2.6)});
         }},
        {"cube.fill", [] { return hexagon().subtracted(cubeEdges(1.2)); }},
        {"desktopcomputer",
         [] {
             return unite({monitor(), line({{2.5, 13}, {21.5, 13}}, 1.4), polygon({{10, 16.5}, {14, 16.5}, {15, 20}, {9, 20}}),
                           line({{7.5, 20.5}, {16.5, 20.5}})});
         }},
        {"display", [] { return unite({monitor(), line({{12, 16.5}, {12, 20.3}}), line({{8.5, 20.5}, {15.5, 20.5}})}); }},
        {"star", [] { return stroked(star(9.6, 4.1), 1.5); }},
        {"star.fill", [] { return star(9.6, 4.1).united(stroked(star(9.6, 4.1), 1)); }},
        {"trash",
         [] {
             return unite({line({{3.5, 6}, {20.5, 6}}), line({{9, 6}, {9.5, 3.2}, {14.5, 3.2}, {15, 6}}, 1.4),
                           line({{5.8, 6}, {7, 20.6}, {17, 20.6}, {18.2, 6}}), line({{10, 9.5}, {10.3, 17.4}}, 1.3),
                           line({{14, 9.5}, {13.7, 17.4}}, 1.3)});
         }},
        {"play.fill",
         [] {
             // The stroke of 2 grows the triangle by 1 on each side and rounds its corners.
             const QPainterPath shape = polygon({{7.5, 4.5}, {7.5, 19.5}, {19.5, 12}});
             return shape.united(stroked(shape, 2));
         }},
        {"play.circle", [] { return unite({ring(12, 12, 9.5), polygon({{10, 8}, {10, 16}, {16.5, 12}})}); }},
        {"sidebar.right",
         [] {
             return unite({stroked(rounded(2.5, 4.5, 19, 15, 3)), line({{15, 4.5}, {15, 19.5}}),
                           line({{17.3, 8}, {19.2, 8}}, 1.3), line({{17.3, 11}, {19.2, 11}}, 1.3)});
         }},
        {"square.grid.2x2",
         [] {
             return unite({stroked(rounded(3, 3, 7.5, 7.5, 2)), stroked(rounded(13.5, 3, 7.5, 7.5, 2)),
                           stroked(rounded(3, 13.5, 7.5, 7.5, 2)), stroked(rounded(13.5, 13.5, 7.5, 7.5, 2))});
         }},
        {"list.bullet",
         [] {
             return unite({disc(4.5, 6, 1.5), disc(4.5, 12, 1.5), disc(4.5, 18, 1.5), line({{8.5, 6}, {20.5, 6}}),
                           line({{8.5, 12}, {20.5, 12}}), line({{8.5, 18}, {20.5, 18}})});
         }},
        {"arrow.clockwise",
         [] { return unite({arc(12, 13, 7.5, 90, -300, 1.8), polygon({{11, 2}, {11, 9}, {15.6, 5.5}})}); }},
        {"arrow.up.arrow.down",
         [] {
             return unite({line({{8, 4}, {8, 20}}), line({{4.6, 7.4}, {8, 4}, {11.4, 7.4}}), line({{16, 4}, {16, 20}}),
                           line({{12.6, 16.6}, {16, 20}, {19.4, 16.6}})});
         }},
        {"magnifyingglass", [] { return unite({ring(10, 10, 6.5, 1.8), line({{14.8, 14.8}, {20.5, 20.5}}, 2.4)}); }},
        {"books.vertical.fill",
         [] {
             // Cut from both upright books at once: the lines run from x 2 to 14, past the outer
             // edges of the pair.
             const QPainterPath bands = unite({line({{2, 7.5}, {14, 7.5}}, 1), line({{2, 16.5}, {14, 16.5}}, 1)});
             // The leaning book is built with its lower left corner at the origin, so that it
             // turns about that corner.
             QPainterPath leaning = rounded(0, -15.5, 4.4, 15.5, 1).subtracted(
                 unite({line({{-1, -12.5}, {6, -12.5}}, 1), line({{-1, -3.5}, {6, -3.5}}, 1)}));
             QTransform tilt;
             // Puts the corner at y 20.5, the base line of the upright books, which end at 4.5 +
             // 16. A positive angle turns clockwise on screen, so the book leans to the right.
             tilt.translate(15.2, 20.5);
             tilt.rotate(14);
             return unite({unite({rounded(2.5, 4.5, 4.4, 16, 1), rounded(8, 4.5, 4.4, 16, 1)}).subtracted(bands),
                           tilt.map(leaning)});
         }},
        {"arrow.down.circle", [] { return unite({ring(12, 12, 9.5), downArrow()}); }},
        {"arrow.down.circle.fill", [] { return disc(12, 12, 10).subtracted(downArrow(7.2, 16.6, 1.9)); }},
        {"shippingbox",
         [] {
             return unite({stroked(hexagon()), cubeEdges(kLine), line({{7.75, 4.75}, {16.25, 9.25}, {16.25, 13.5}}, 1.4)});
         }},
        {"gearshape", [] { return unite({stroked(gear(), 1.5), ring(12, 12, 3, 1.5)}); }},
        {"checkmark.circle", [] { return unite({ring(12, 12, 9.5), checkmark()}); }},
        {"checkmark.circle.fill", [] { return disc(12, 12, 10).subtracted(checkmark(2)); }},
        {"checkmark.shield",
         [] {
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(19.8, 5.5);
             shield.lineTo(19.8, 11);
             // The two curves mirror each other about x 12: 19.8 matches 4.2 and 16.5 matches 7.5.
             // Edit both sides together.
             shield.cubicTo(19.8, 16, 16.5, 19.5, 12, 21.5);
             shield.cubicTo(7.5, 19.5, 4.2, 16, 4.2, 11);
             shield.lineTo(4.2, 5.5);
             shield.closeSubpath();
             return unite({stroked(shield), line({{8.6, 12}, {11, 14.4}, {15.6, 9.2}})});
         }},
        {"circle.fill", [] { return disc(12, 12, 9.5); }},
        {"circle.dashed",
         [] {
             QPainterPath dashes;
             // Eight dashes of 29 degrees at steps of 45 leave 16 degrees between them. The round
             // caps take about 5 degrees from each end, so roughly 6 remain open.
             for (int i = 0; i < 8; ++i) dashes = dashes.united(arc(12, 12, 9.5, i * 45 + 8, 29));
             return dashes;
         }},
        {"clock.arrow.circlepath",
         [] {
             // The arc runs from 200 to 510 degrees, which is 150 again, and so leaves 50 degrees
             // open on the left.
             return unite({arc(13, 12, 8, 200, 310, 1.6), polygon({{2, 12.8}, {8.2, 12.8}, {5.1, 16.6}}),
                           line({{13, 7.5}, {13, 12}, {16, 14}}, 1.5)});
         }},
        {"exclamationmark.triangle", [] { return unite({stroked(polygon({{12, 3.4}, {21.3, 19.8}, {2.7, 19.8}})), exclamation(1.8)}); }},
        {"exclamationmark.triangle.fill", [] { return triangle().subtracted(exclamation(2)); }},
        {"xmark.octagon.fill",
         [] {
             QPainterPath octagon;
             for (int i = 0; i < 8; ++i) {
                 // Starting at 22.5 degrees gives the octagon flat sides at the top, bottom, left
                 // and right instead of corners.
                 const double angle = M_PI / 8 + i * M_PI / 4;
                 const QPointF point(12 + 10.2 * std::cos(angle), 12 + 10.2 * std::sin(angle));
                 if (i == 0) octagon.moveTo(point);
                 else octagon.lineTo(point);
             }
             octagon.closeSubpath();
             return octagon.subtracted(unite({line({{8.6, 8.6}, {15.4, 15.4}}, 2), line({{15.4, 8.6}, {8.6, 15.4}}, 2)}));
         }},
        {"info.circle",
         [] { return unite({ring(12, 12, 9.5), line({{12, 10.6}, {12, 16.8}}, 1.8), disc(12, 7.4, 1.2)}); }},
        {"icloud", [] { return stroked(cloud()); }},
        {"icloud.and.arrow.down", [] { return unite({stroked(cloud()), downArrow(10.5, 17, 1.5)}); }},
        {"icloud.and.arrow.up", [] { return unite({stroked(cloud()), upArrow(10.5, 17, 1.5)}); }},
        {"rectangle.stack", [] { return stack(); }},
        {"rectangle.stack.badge.plus",
         [] {
             // The plus is cut out of the badge's disc, not painted over it, since the whole
             // symbol has a single colour.
             const QPainterPath plus = unite({line({{18.5, 15.7}, {18.5, 21.3}}, 1.6), line({{15.7, 18.5}, {21.3, 18.5}}, 1.6)});
             // The hole in the stack has radius 6.4 and the badge 5, so a clear band of 1.4
             // separates them.
             return unite({stack().subtracted(disc(18.5, 18.5, 6.4)), disc(18.5, 18.5, 5).subtracted(plus)});
         }},
        {"externaldrive",
         [] { return unite({stroked(rounded(2.5, 7, 19, 10, 3)), disc(17, 12, 1.2), line({{5.8, 12}, {11.5, 12}}, 1.4)}); }},
        {"keyboard",
         [] {
             QPainterPath keys;
             for (int row = 0; row < 2; ++row)
                 for (int column = 0; column < 6; ++column)
                     keys.addRect(QRectF(4.6 + column * 2.7, 8.6 + row * 2.8, 1.6, 1.6));
             return unite({stroked(rounded(2, 5.5, 20, 13, 2)), keys, line({{8, 15.2}, {16, 15.2}}, 1.5)});
         }},
        {"network",
         [] {
             QPainterPath meridian;
             meridian.addEllipse(QPointF(12, 12), 4.2, 9.5);
             // The upper and lower lines are shortened to fit the circle: 4.6 from the centre its
             // half-width is about 8.3, and each line reaches 7.7 plus a cap of 0.6.
             return unite({ring(12, 12, 9.5), stroked(meridian, 1.3), line({{2.5, 12}, {21.5, 12}}, 1.3),
                           line({{4.3, 7.4}, {19.7, 7.4}}, 1.2), line({{4.3, 16.6}, {19.7, 16.6}}, 1.2)});
         }},
        {"person.crop.circle",
         [] {
             QPainterPath shoulders;
             shoulders.addEllipse(QPointF(12, 21.5), 7.2, 5.6);
             // The shoulders are clipped to radius 9, just past the ring's inner edge at 8.7, so
             // they join the ring without showing outside it.
             return unite({ring(12, 12, 9.5), disc(12, 9.6, 3.3), shoulders.intersected(disc(12, 12, 9))});
         }},
        {"tray", [] { return trayOutline(); }},
        // The workspace, its runtime grid, the status pills, the floating screen and the full-screen player.
        {"pause.fill", [] { return unite({rounded(6, 4.5, 4.2, 15, 1.3), rounded(13.8, 4.5, 4.2, 15, 1.3)}); }},
        {"arrow.counterclockwise",
         [] { return unite({arc(12, 13, 7.5, 90, 300, 1.8), polygon({{13, 2}, {13, 9}, {8.4, 5.5}})}); }},
        {"square.and.arrow.down", [] { return unite({openBox(), downArrow(2.5, 15)}); }},
        {"square.and.arrow.up", [] { return unite({openBox(), upArrow(2.5, 15)}); }},
        {"rectangle.inset.filled", [] { return unite({sidebarFrame(), rounded(5.6, 7.6, 12.8, 8.8, 1.5)}); }},
        {"pin", [] { return unite({stroked(pinOutline(), 1.5), line({{12, 13.6}, {12, 21.5}})}); }},
        {"pin.fill", [] { return unite({pinOutline(), stroked(pinOutline(), 1), line({{12, 13.6}, {12, 21.5}})}); }},
        {"play.rectangle.on.rectangle",
         [] { return unite({stroked(playRectangleFront()), playTriangle(), playRectangleBack()}); }},
        {"play.rectangle.on.rectangle.fill",
         [] { return unite({playRectangleFront().subtracted(playTriangle()), playRectangleBack()}); }},
        {"arrow.up.left.and.arrow.down.right",
         [] {
             return unite({line({{4.5, 4.5}, {10, 10}}), line({{4, 10}, {4, 4}, {10, 4}}), line({{14, 14}, {19.5, 19.5}}),
                           line({{14, 20}, {20, 20}, {20, 14}})});
         }},
        {"arrow.down.right.and.arrow.up.left",
         [] {
             return unite({line({{3.5, 3.5}, {10, 10}}), line({{10, 4.5}, {10, 10}, {4.5, 10}}), line({{20.5, 20.5}, {14, 14}}),
                           line({{14, 19.5}, {14, 14}, {19.5, 14}})});
         }},
        {"house.fill",
         [] {
             // The outline runs around the doorway, from x 9.6 to 14.4. The stroke added below
             // grows inwards there as well and narrows the opening from 4.8 to 3.6.
             const QPainterPath shape = polygon({{12, 3}, {21.5, 11.6}, {19.3, 11.6}, {19.3, 21}, {14.4, 21}, {14.4, 15},
                                                 {9.6, 15}, {9.6, 21}, {4.7, 21}, {4.7, 11.6}, {2.5, 11.6}});
             return shape.united(stroked(shape, 1.2));
         }},
        {"xmark", [] { return xmarkLines(6, 1.9); }},
        {"xmark.circle", [] { return unite({ring(12, 12, 9.5), xmarkLines(8.4, 1.6)}); }},
        {"xmark.circle.fill", [] { return disc(12, 12, 10).subtracted(xmarkLines(8.2, 1.9)); }},
        {"sidebar.left",
         [] {
             return unite({sidebarFrame(), line({{9, 4.5}, {9, 19.5}}), line({{4.8, 8}, {6.7, 8}}, 1.3),
                           line({{4.8, 11}, {6.7, 11}}, 1.3)});
         }},
        {"battery.100",
         [] {
             return unite({stroked(rounded(2, 7, 17.5, 10, 2.6)), rounded(4.3, 9.3, 12.9, 5.4, 1.2),
                           rounded(20.2, 10, 2.2, 4, 1)});
         }},
        {"tray.full",
         [] { return unite({trayOutline(), line({{8.4, 7.6}, {15.6, 7.6}}, 1.4), line({{7.4, 10.4}, {16.6, 10.4}}, 1.4)}); }},
        {"cursorarrow",
         [] {
             const QPainterPath shape =
                 polygon({{6, 3}, {6, 19.2}, {10, 15.4}, {12.7, 21.2}, {15.3, 20}, {12.6, 14.2}, {18, 14.2}});
             return shape.united(stroked(shape, 1.2));
         }},
        {"opticaldisc",
         [] { return unite({ring(12, 12, 9.5), ring(12, 12, 2.8, 1.4), arc(12, 12, 6.4, 100, 55, 1.3)}); }},
        {"opticaldiscdrive",
         [] {
             return unite({stroked(rounded(2.5, 6.5, 19, 11, 2.5)), line({{6, 10.3}, {18, 10.3}}, 1.4), disc(17, 14, 1.1)});
         }},
        // The library panel: import, manage, the management toolbar, the pickers and the cabinet sections.
        {"plus", [] { return plusLines(7.5, 1.9); }},
        {"plus.circle", [] { return unite({ring(12, 12, 9.5), plusLines(4.6, 1.6)}); }},
        {"checkmark", [] { return line({{5, 12.6}, {9.8, 17.3}, {19, 6.8}}, 1.9); }},
        {"checklist",
         [] {
             QPainterPath rows;
             // One tick and one line for each row; y is the height of the line, and the tick is
             // placed around it.
             for (double y : {6.0, 12.0, 18.0})
                 rows = unite({rows, line({{2.6, y}, {4.2, y + 1.6}, {7.2, y - 1.9}}, 1.5), line({{10.5, y}, {21, y}})});
             return rows;
         }},
        {"star.slash",
         [] {
             // A band of 4.4 is cut from the star before the slash of 1.6 is drawn, which leaves a
             // gap of 1.4 on either side of it.
             return unite({stroked(star(9.6, 4.1), 1.5).subtracted(line({{3, 3}, {21, 21}}, 4.4)),
                           line({{3.5, 3.5}, {20.5, 20.5}})});
         }},
        {"sparkles.rectangle.stack", [] { return unite({stack(), sparkle(12, 14.75, 3.9, 1.1), sparkle(16.5, 11.6, 1.6, 0.5)}); }},
        {"circle", [] { return ring(12, 12, 9.5); }},
        {"circle.lefthalf.filled",
         [] {
             QPainterPath left;
             // Covers the square up to x 12, so the intersection keeps the left half of the disc.
             left.addRect(QRectF(0, 0, 12, 24));
             return unite({ring(12, 12, 9.5), disc(12, 12, 9.5).intersected(left)});
         }},
        {"cpu",
         [] {
             QPainterPath pins;
             // The same three positions serve all four sides, with y and x exchanged for the pins
             // on the left and right.
             for (double at : {9.0, 12.0, 15.0})
                 pins = unite({pins, line({{at, 2.5}, {at, 5.5}}, 1.3), line({{at, 18.5}, {at, 21.5}}, 1.3),
                               line({{2.5, at}, {5.5, at}}, 1.3), line({{18.5, at}, {21.5, at}}, 1.3)});
             return unite({stroked(rounded(5.5, 5.5, 13, 13, 2)), rounded(9, 9, 6, 6, 1), pins});
         }},
        {"person.fill", [] { return personShape(12, 7.5, 4, 21, 8, 7); }},
        {"person.2.wave.2",
         [] {
             return unite({personShape(9.3, 9, 2.8, 19.5, 5, 5).united(personShape(15.2, 9.8, 2.3, 19.5, 4, 4.4)),
                           arc(12, 12, 10.6, 150, 60, 1.4), arc(12, 12, 10.6, -30, 60, 1.4)});
         }},
        {"wifi",
         [] {
             // The three waves share the dot's centre. The outermost sweeps 80 degrees instead of
             // 90, so its ends lie near x 3 and 21.
             return unite({arc(12, 19.5, 5, 45, 90, 1.8), arc(12, 19.5, 9.5, 45, 90, 1.8), arc(12, 19.5, 14, 50, 80, 1.8),
                           disc(12, 19.5, 1.7)});
         }},
        {"arrow.right.circle",
         [] { return unite({ring(12, 12, 9.5), line({{7, 12}, {16.6, 12}}), line({{13, 8.4}, {16.6, 12}, {13, 15.6}})}); }},
        {"antenna.radiowaves.left.and.right",
         [] {
             // Each pair of arcs is centred on 180 degrees for the left side and on 0 for the
             // right: 135 plus half of 90 is 180.
             return unite({disc(12, 12, 2), arc(12, 12, 5.5, 135, 90), arc(12, 12, 9.5, 140, 80), arc(12, 12, 5.5, -45, 90),
                           arc(12, 12, 9.5, -40, 80)});
         }},
        {"point.3.connected.trianglepath.dotted",
         [] {
             const QPointF corners[] = {{12, 4.5}, {4.5, 18.5}, {19.5, 18.5}};
             QPainterPath all;
             for (int i = 0; i < 3; ++i) {
                 // The remainder wraps the last corner round to the first, which closes the
                 // triangle.
                 const QPointF a = corners[i], b = corners[(i + 1) % 3];
                 all = all.united(disc(a.x(), a.y(), 2.5));
                 // Three small dots on each side, placed evenly about its middle: 0.32 and 0.68
                 // are equally far from 0.5.
                 for (double t : {0.32, 0.5, 0.68}) all = all.united(disc(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, 0.9));
             }
             return all;
         }},
        {"gear", [] { return gear().subtracted(disc(12, 12, 3.2)); }},
        {"terminal",
         [] {
             return unite({stroked(rounded(2.5, 4, 19, 16, 2.5)), line({{6.5, 9}, {9.5, 12}, {6.5, 15}}, 1.5),
                           line({{11.5, 15.5}, {16.5, 15.5}}, 1.5)});
         }},
        {"record.circle", [] { return unite({ring(12, 12, 9.5), disc(12, 12, 5)}); }},
    };
    return table;
}

// Built once per name; painting then only maps the path.
const QPainterPath* glyph(std::string_view name) {
    // Guards the cache, which all callers share; it is held while a missing path is built, so two
    // threads do not build the same one twice.
    static std::mutex mutex;
    // The keys are owned strings, because a caller's view may not outlive the call. The
    // transparent comparison lets find() take the view without making a string first.
    static std::map<std::string, QPainterPath, std::less<>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    // The address can be handed out after the lock is released: map nodes do not move when others
    // are added, and nothing is erased here.
    if (auto found = cache.find(name); found != cache.end()) return &found->second;
    const auto& table = builders();
    const auto builder = table.find(name);
    // An unknown name gives null and is not remembered, so the cache holds only names from the
    // table.
    if (builder == table.end()) return nullptr;
    return &cache.emplace(std::string(name), builder->second()).first->second;
}

} // namespace

// Asks the table and not the cache, so the answer does not depend on what has been painted and no
// path is built.
bool hasSymbol(std::string_view name) { return builders().count(name) > 0; }

// The names come out in alphabetical order, since the table is a sorted map.
std::vector<std::string_view> symbolNames() {
    std::vector<std::string_view> names;
    for (const auto& [name, builder] : builders()) names.push_back(name);
    return names;
}

// Draws the symbol centred in rect at the largest square size that fits, and restores the painter
// afterwards, so the caller's transform, pen and brush are unaffected.
void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    if (const QPainterPath* path = glyph(name)) {
        // Moves to the corner of the centred square, then scales its 24 units to fit. In a rect of
        // 48 by 24 at the origin, side is 24, so the symbol starts at x 12 with a scale of 1.
        painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
        painter.scale(side / 24, side / 24);
        painter.fillPath(*path, color);
    } else {
        // A missing glyph shows as a plain circle rather than nothing.
        painter.setPen(QPen(color, std::max(1.0, rect.width() / 12.0)));
        painter.setBrush(Qt::NoBrush);
        const double d = side * 0.8;
        painter.drawEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
    }
    painter.restore();
}

QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio) {
    // The size is in logical units: 16 at a ratio of 2 makes a pixmap of 32 by 32 pixels. With the
    // ratio set before painting starts, the painter still works in 0 to 16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, so it has to be cleared before the symbol is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, size, size), name, color);
    return pixmap;
}

// Holds versions for ratios 1 and 2, so the symbol stays sharp on high-density screens. The colour
// is painted in, so a new palette needs a new icon.
QIcon symbolIcon(std::string_view name, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, color, size, 1.0));
    icon.addPixmap(symbolPixmap(name, color, size, 2.0));
    return icon;
}

QMargins buttonPadding() { return {12, 4, 12, 4}; }

void padButton(QPushButton& button) {
    const QMargins p = buttonPadding();
    // QMargins lists left, top, right, bottom, while the style sheet expects top, right, bottom,
    // left, hence the order of the arguments; the result is 4px 12px 4px 12px. This replaces any
    // style sheet the button had before.
    button.setStyleSheet(QStringLiteral("QPushButton { padding: %1px %2px %3px %4px; }")
                             .arg(p.top()).arg(p.right()).arg(p.bottom()).arg(p.left()));
}

} // namespace vestari::archive_style
