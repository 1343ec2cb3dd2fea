#pragma once
// What the X server shows of a widget, and whether text on it can be read.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "app/QtTestApplication.h"
#include "support/XServerScreen.h"

namespace vestari::testing {

// WCAG relative luminance of an sRGB pixel.
inline double luminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

inline double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The area's background is its most common colour; its text is what stands out most from it, taken at the
// twelfth strongest pixel so that a stray pixel of an edge does not count. Returns the contrast of the two.
inline double textContrast(const QImage& area) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) ++counts[area.pixel(x, y) | 0xff000000];
    if (counts.empty()) return 0;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    std::vector<double> ratios;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) ratios.push_back(contrast(area.pixel(x, y), background));
    std::sort(ratios.rbegin(), ratios.rend());
    return ratios.size() > 12 ? ratios[11] : 0;
}

// Pixels of the area whose colour differs clearly from the given one.
inline int inkAgainst(const QImage& area, QRgb background) {
    int count = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) count += contrast(area.pixel(x, y), background) > 1.6;
    return count;
}

// The whole screen as the X server has it, cut to the widget (or to a part of it, in its coordinates); the
// whole screen is saved beside the test results under the name. Once the server has shown the window, a
// repaint there and then reaches it on the connection the grab reads from, ahead of the grab.
inline QImage on_screen(QWidget* widget, const char* name, QRect part = {}) {
    QCoreApplication::processEvents();
    if (QWindow* window = widget->window()->windowHandle()) (void)QTest::qWaitForWindowExposed(window, window_wait_ms);
    widget->window()->repaint();
    QCoreApplication::processEvents();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const std::filesystem::path saved = std::filesystem::path(VESTARI_BINARY_DIR) / "Testing" / name;
    std::filesystem::create_directories(saved.parent_path());
    screen.save(QString::fromStdString(saved.string()));
    if (part.isNull()) part = widget->rect();
    return screen.copy(QRect(widget->mapToGlobal(part.topLeft()), part.size()));
}

} // namespace vestari::testing

namespace vestari::testing {

// Share of the pixels in which two images of one size agree, within a small tolerance on each channel.
inline double share_alike(const QImage& shown, const QImage& own) {
    if (shown.isNull() || shown.size() != own.size()) return 0;
    std::int64_t same = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = own.pixel(x, y);
            same += std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
                    std::abs(qBlue(a) - qBlue(b)) <= 12;
        }
    return double(same) / (double(shown.width()) * shown.height());
}

// Pixels of the area near the colour: each channel within the tolerance, so anti-aliased edges that blend
// the colour into its background count only where they keep its hue.
inline int pixels_near(const QImage& area, const QColor& colour, int tolerance = 40) {
    int count = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = area.pixel(x, y);
            count += std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance &&
                     std::abs(qBlue(p) - colour.blue()) <= tolerance;
        }
    return count;
}

// Pixels that carry a clear hue (the channels more than `spread` apart): none in grey or black text.
inline int coloured_pixels(const QImage& area, int spread = 60) {
    int count = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = area.pixel(x, y);
            count += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > spread;
        }
    return count;
}

// Share of the widget's pixels that the screen shows as the widget draws itself: near 1 when the widget is on
// screen and unhidden, low when something else is there.
inline double screen_match(QWidget* widget, const char* name) {
    const QImage shown = on_screen(widget, name);
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32).scaled(shown.size());
    return share_alike(shown, own);
}

// The screen's pixels in the rectangle, read through a connection of the caller's own (any thread).
inline QImage x_screen_image(XServerScreen& screen, QRect area) {
    const std::vector<std::uint32_t> pixels = screen.pixels(area.x(), area.y(), area.width(), area.height());
    if (pixels.empty()) return {};
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(y) * area.width(), area.width(),
                    reinterpret_cast<QRgb*>(image.scanLine(y)));
    return image;
}

// A click of the real pointer, as the X server delivers it, on the widget's point (its centre by default).
inline void real_click(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
    const QPoint global = widget->mapToGlobal(at.value_or(widget->rect().center()));
    XServerScreen().click(global.x(), global.y());
}

} // namespace vestari::testing
