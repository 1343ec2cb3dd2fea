#include "views/archive/ArchiveStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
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

QPalette paletteOf(const QWidget* widget) { return widget ? widget->palette() : QApplication::palette(); }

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

bool isLight(const QWidget* widget) { return paletteOf(widget).color(QPalette::Window).lightnessF() >= 0.5; }

QColor color(ArchiveColor c, const QWidget* widget) {
    const QPalette palette = paletteOf(widget);
    const bool light = isLight(widget);
    QColor text = palette.color(QPalette::WindowText);
    switch (c) {
    case ArchiveColor::accent: return palette.color(QPalette::Highlight);
    case ArchiveColor::primary: return text;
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
    return 13;
}

QFont font(ArchiveTextStyle style, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(static_cast<int>(pointSize(style)));
    // The headline style is the body size, semibold.
    f.setWeight(style == ArchiveTextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QColor detailBackground(const QWidget* widget) {
    if (isLight(widget)) return QColor::fromRgbF(0.984f, 0.98f, 0.969f, 1.0f);
    return paletteOf(widget).color(QPalette::Window);
}

namespace {

// The glyphs are drawn on a 24-point square and filled; outlines are strokes turned into areas, and marks on a
// filled shape are cut out of it, so every symbol paints in one colour with one fill.
constexpr double kLine = 1.6;

QPainterPath stroked(const QPainterPath& path, double width = kLine) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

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

QPainterPath ring(double x, double y, double r, double width = kLine) { return stroked(disc(x, y, r), width); }

QPainterPath rounded(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath unite(std::initializer_list<QPainterPath> parts) {
    QPainterPath all;
    for (const QPainterPath& part : parts) all = all.united(part);
    return all;
}

QPainterPath arc(double x, double y, double r, double startDegrees, double sweepDegrees, double width = kLine) {
    QPainterPath path;
    const QRectF box(x - r, y - r, 2 * r, 2 * r);
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, sweepDegrees);
    return stroked(path, width);
}

QPainterPath star(double outer, double inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(12 + r * std::cos(angle), 12.8 + r * std::sin(angle));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QPainterPath controllerBody() {
    return unite({rounded(2.5, 7, 19, 10, 5), disc(6.5, 14.5, 4.2), disc(17.5, 14.5, 4.2)});
}

QPainterPath controllerMarks() {
    return unite({line({{5.4, 12}, {9.6, 12}}, 1.5), line({{7.5, 9.9}, {7.5, 14.1}}, 1.5), disc(16, 10.8, 1.1),
                  disc(18.2, 13.2, 1.1)});
}

QPainterPath checkmark(double width = kLine) { return line({{7.6, 12.4}, {10.7, 15.4}, {16.4, 8.9}}, width); }

QPainterPath downArrow(double top = 7.2, double bottom = 16.6, double width = kLine) {
    return unite({line({{12, top}, {12, bottom}}, width), line({{8.4, bottom - 3.6}, {12, bottom}, {15.6, bottom - 3.6}}, width)});
}

QPainterPath upArrow(double top, double bottom, double width = kLine) {
    return unite({line({{12, top}, {12, bottom}}, width), line({{8.6, top + 3.4}, {12, top}, {15.4, top + 3.4}}, width)});
}

QPainterPath hexagon() {
    return polygon({{12, 2.5}, {20.5, 7}, {20.5, 17}, {12, 21.5}, {3.5, 17}, {3.5, 7}});
}

QPainterPath cubeEdges(double width) {
    return unite({line({{3.5, 7}, {12, 11.5}, {20.5, 7}}, width), line({{12, 11.5}, {12, 21.5}}, width)});
}

QPainterPath triangle() {
    // Rounded corners: the triangle grown by a round-joined stroke.
    const QPainterPath shape = polygon({{12, 4}, {20.8, 19.4}, {3.2, 19.4}});
    return shape.united(stroked(shape, 2.2));
}

QPainterPath exclamation(double width) { return unite({line({{12, 9.2}, {12, 13.6}}, width), disc(12, 16.7, 1.15)}); }

QPainterPath cloud() {
    QPainterPath body = unite({disc(8, 14, 4.3), disc(12.8, 10.8, 5.3), disc(17.4, 14.3, 3.9), rounded(8, 12, 9.4, 6.2, 1)});
    QPainterPath below;
    below.addRect(QRectF(0, 18.2, 24, 6));
    return body.subtracted(below);
}

QPainterPath monitor() { return stroked(rounded(2.5, 3.5, 19, 13, 2)); }

QPainterPath gear() {
    QPainterPath body = disc(12, 12, 7);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth = rounded(-1.8, -10, 3.6, 5, 1);
        QTransform turn;
        turn.translate(12, 12);
        turn.rotate(i * 45);
        body = body.united(turn.map(tooth));
    }
    return body;
}

QPainterPath stack() {
    return unite({stroked(rounded(3, 9, 18, 11.5, 2.5)), line({{5.5, 6.3}, {18.5, 6.3}}, 1.5),
                  line({{8, 3.6}, {16, 3.6}}, 1.5)});
}

using Builder = QPainterPath (*)();

const std::map<std::string_view, Builder>& builders() {
    static const std::map<std::string_view, Builder> table = {
        {"gamecontroller", [] { return unite({stroked(controllerBody()), controllerMarks()}); }},
        {"gamecontroller.fill", [] { return controllerBody().subtracted(controllerMarks()); }},
        {"arcade.stick.console",
         [] {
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
             const QPainterPath bands = unite({line({{2, 7.5}, {14, 7.5}}, 1), line({{2, 16.5}, {14, 16.5}}, 1)});
             QPainterPath leaning = rounded(0, -15.5, 4.4, 15.5, 1).subtracted(
                 unite({line({{-1, -12.5}, {6, -12.5}}, 1), line({{-1, -3.5}, {6, -3.5}}, 1)}));
             QTransform tilt;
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
             for (int i = 0; i < 8; ++i) dashes = dashes.united(arc(12, 12, 9.5, i * 45 + 8, 29));
             return dashes;
         }},
        {"clock.arrow.circlepath",
         [] {
             return unite({arc(13, 12, 8, 200, 310, 1.6), polygon({{2, 12.8}, {8.2, 12.8}, {5.1, 16.6}}),
                           line({{13, 7.5}, {13, 12}, {16, 14}}, 1.5)});
         }},
        {"exclamationmark.triangle", [] { return unite({stroked(polygon({{12, 3.4}, {21.3, 19.8}, {2.7, 19.8}})), exclamation(1.8)}); }},
        {"exclamationmark.triangle.fill", [] { return triangle().subtracted(exclamation(2)); }},
        {"xmark.octagon.fill",
         [] {
             QPainterPath octagon;
             for (int i = 0; i < 8; ++i) {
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
             const QPainterPath plus = unite({line({{18.5, 15.7}, {18.5, 21.3}}, 1.6), line({{15.7, 18.5}, {21.3, 18.5}}, 1.6)});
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
             return unite({ring(12, 12, 9.5), stroked(meridian, 1.3), line({{2.5, 12}, {21.5, 12}}, 1.3),
                           line({{4.3, 7.4}, {19.7, 7.4}}, 1.2), line({{4.3, 16.6}, {19.7, 16.6}}, 1.2)});
         }},
        {"person.crop.circle",
         [] {
             QPainterPath shoulders;
             shoulders.addEllipse(QPointF(12, 21.5), 7.2, 5.6);
             return unite({ring(12, 12, 9.5), disc(12, 9.6, 3.3), shoulders.intersected(disc(12, 12, 9))});
         }},
        {"tray",
         [] {
             return unite({line({{3, 13}, {6.5, 4.5}, {17.5, 4.5}, {21, 13}, {21, 19.5}, {3, 19.5}, {3, 13}}, 1.5),
                           line({{3, 13}, {8, 13}, {9.5, 15.6}, {14.5, 15.6}, {16, 13}, {21, 13}}, 1.5)});
         }},
    };
    return table;
}

// Built once per name; painting then only maps the path.
const QPainterPath* glyph(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, QPainterPath, std::less<>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = cache.find(name); found != cache.end()) return &found->second;
    const auto& table = builders();
    const auto builder = table.find(name);
    if (builder == table.end()) return nullptr;
    return &cache.emplace(std::string(name), builder->second()).first->second;
}

} // namespace

bool hasSymbol(std::string_view name) { return builders().count(name) > 0; }

std::vector<std::string_view> symbolNames() {
    std::vector<std::string_view> names;
    for (const auto& [name, builder] : builders()) names.push_back(name);
    return names;
}

void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    if (const QPainterPath* path = glyph(name)) {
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
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, size, size), name, color);
    return pixmap;
}

QIcon symbolIcon(std::string_view name, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, color, size, 1.0));
    icon.addPixmap(symbolPixmap(name, color, size, 2.0));
    return icon;
}

} // namespace vestari::archive_style
