#include "views/archive/ArchiveStyle.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>
#include <QApplication>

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

bool hasSymbol(std::string_view) { return false; }

void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.0, rect.width() / 12.0));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double side = std::min(rect.width(), rect.height()) * 0.8;
    painter.drawEllipse(QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side));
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
