#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QPixmap>
#include <QRectF>

#include <string_view>
#include <vector>

class QPainter;
class QPushButton;
class QWidget;

namespace vestari {

// The library browser's look in one place: the platform's named colours, its text styles (sizes in
// points, one point one device-independent pixel) and the symbols we draw ourselves.
enum class ArchiveColor {
    accent,
    primary,   // label text
    secondary, // secondary label text
    tertiary,
    separator,
    windowBackground,
    controlBackground,
    red,
    orange,
    yellow,
    green,
    mint,
    teal,
    cyan,
    blue,
    indigo,
    purple,
    pink,
    brown,
    gray,
};

enum class ArchiveTextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2,
};

namespace archive_style {

// Light or dark from the widget's palette (its window colour), as Qt 6.4 has no colour-scheme query.
bool isLight(const QWidget* widget);
QColor color(ArchiveColor color, const QWidget* widget = nullptr);
QFont font(ArchiveTextStyle style, QFont::Weight weight = QFont::Normal);
double pointSize(ArchiveTextStyle style);
// The detail pane's background: sRGB (0.984, 0.98, 0.969) in the light appearance, the window colour else.
QColor detailBackground(const QWidget* widget);

// Draws the named symbol (the names the views use, "gamecontroller.fill", "star", ...) into `rect` in
// `color`. An unknown name draws a plain circle so a missing glyph is seen, not hidden.
void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);
bool hasSymbol(std::string_view name);
// Every name with a glyph of its own.
std::vector<std::string_view> symbolNames();
QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(std::string_view name, const QColor& color, int size = 16);

// The space our buttons keep between their text and their border.
QMargins buttonPadding();
// A style-drawn button given that padding, so a long text does not run to its border.
void padButton(QPushButton& button);

} // namespace archive_style

} // namespace vestari
