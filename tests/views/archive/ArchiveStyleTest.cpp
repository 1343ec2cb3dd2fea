#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <set>
#include <string>

#include "app/QtTestApplication.h"
#include "views/archive/ArchiveStyle.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class ArchiveStyleTest : public ::testing::Test {
protected:
    // Pixmaps and widgets need a QApplication to exist first, so the fixture obtains it before a
    // test body runs.
    QApplication& app = qt_application();
};

// One fixed pixel format lets images be compared byte for byte. At four bytes a pixel the rows
// carry no padding, so equal drawings of equal size give equal bytes.
QImage rendered(std::string_view name, int size = 32) {
    return archive_style::symbolPixmap(name, Qt::black, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

int inkedPixels(const QImage& image) {
    int count = 0;
    // Alpha above 96 of 255 counts as ink, which leaves out the faint edges made by antialiasing.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 96) ++count;
    return count;
}

// The names the browser's views draw: sidebar, toolbar, cards, rows, inspector, sheet, panes and runtimes.
const char* const kBrowserSymbols[] = {
    "gamecontroller", "gamecontroller.fill", "arcade.stick.console", "cube.fill", "desktopcomputer",
    "star", "star.fill", "trash", "play.fill", "play.circle", "sidebar.right", "square.grid.2x2",
    "list.bullet", "arrow.clockwise", "arrow.up.arrow.down", "magnifyingglass", "books.vertical.fill",
    "arrow.down.circle", "arrow.down.circle.fill", "shippingbox", "gearshape", "checkmark.circle",
    "checkmark.circle.fill", "checkmark.shield", "circle.fill", "circle.dashed", "clock.arrow.circlepath",
    "exclamationmark.triangle", "exclamationmark.triangle.fill", "xmark.octagon.fill", "info.circle",
    "icloud", "icloud.and.arrow.down", "icloud.and.arrow.up", "rectangle.stack", "rectangle.stack.badge.plus",
    "display", "externaldrive", "keyboard", "network", "person.crop.circle", "tray",
};

// The names the main window draws outside the browser, as their layouts name them: the runtime grid, the
// workspace header, the pure-enjoy view and the full-screen player, the game screen, the floating screen, the
// status pills and row badges, the PC-98 controls, and the library panel with its pickers, management toolbar,
// search field and cabinet sections.
const char* const kWindowSymbols[] = {
    "pause.fill", "play.fill", "arrow.counterclockwise", "square.and.arrow.down", "square.and.arrow.up",
    "rectangle.inset.filled", "pin.fill", "pin", "play.rectangle.on.rectangle.fill", "play.rectangle.on.rectangle",
    "arrow.up.left.and.arrow.down.right",
    "house.fill", "sidebar.left", "arrow.down.right.and.arrow.up.left", "exclamationmark.triangle.fill",
    "xmark",
    "battery.100", "tray.full", "checkmark.circle.fill", "circle",
    "cursorarrow", "opticaldiscdrive", "opticaldisc", "checkmark",
    "plus", "checklist", "star.fill", "star.slash", "arrow.clockwise", "trash", "magnifyingglass", "xmark.circle.fill",
    "display", "cpu", "sparkles.rectangle.stack", "circle.lefthalf.filled",
    "person.2.wave.2", "gamecontroller", "plus.circle", "arrow.right.circle", "wifi", "checkmark.shield", "person.fill",
    "point.3.connected.trianglepath.dotted", "antenna.radiowaves.left.and.right", "network",
};

// Share of the pixels inked in either image that only one of them inks.
double inkDifference(const QImage& a, const QImage& b) {
    // If one image inks 60 pixels, the other 50, and 40 are common to both, either is 70 and one
    // is 30, giving about 0.43. Identical images give 0 and disjoint ones 1. Both images must have
    // the same size, because b is read at the coordinates of a.
    int either = 0, one = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool inA = qAlpha(a.pixel(x, y)) > 96, inB = qAlpha(b.pixel(x, y)) > 96;
            either += inA || inB;
            one += inA != inB;
        }
    // Two blank images have no ink to divide by and count as equal.
    return either ? double(one) / either : 0;
}

TEST_F(ArchiveStyleTest, EveryWindowSymbolHasAGlyphOfItsOwn) {
    const QImage unknown = rendered("no.such.symbol");
    std::set<QByteArray> seen;
    // The set starts with the browser glyphs, so a window symbol is compared with those as well as
    // with the window symbols before it.
    for (const char* name : kBrowserSymbols) {
        const QImage image = rendered(name);
        seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    for (const char* name : kWindowSymbols) {
        EXPECT_TRUE(archive_style::hasSymbol(name)) << name;
        const QImage image = rendered(name);
        EXPECT_GT(inkedPixels(image), 24) << name;
        // "circle" is a ring by right; every other name must not look like the stand-in.
        if (std::string_view(name) != "circle") {
            // Being unequal is not enough here: more than 30 percent of the combined ink must
            // differ, so a circle with a small change still fails.
            EXPECT_GT(inkDifference(image, unknown), 0.3) << name << " draws much like the stand-in circle";
        }
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        // A name in both lists, such as "trash", is already in the set and would be reported as
        // its own twin. Such names skip the insertion, but a name found only in the window list
        // must appear there once.
        const bool shared = std::find(std::begin(kBrowserSymbols), std::end(kBrowserSymbols), std::string_view(name)) !=
                            std::end(kBrowserSymbols);
        if (!shared) {
            EXPECT_TRUE(seen.insert(bytes).second) << name << " looks like another symbol";
        }
    }
}

TEST_F(ArchiveStyleTest, EveryBrowserSymbolHasAGlyphOfItsOwn) {
    const QImage unknown = rendered("no.such.symbol");
    ASSERT_GT(inkedPixels(unknown), 0) << "an unknown name still shows something";
    EXPECT_FALSE(archive_style::hasSymbol("no.such.symbol"));
    std::set<QByteArray> seen;
    for (const char* name : kBrowserSymbols) {
        EXPECT_TRUE(archive_style::hasSymbol(name)) << name;
        const QImage image = rendered(name);
        EXPECT_GT(inkedPixels(image), 24) << name;
        // One differing pixel is enough here, unlike the ratio asked of the window symbols.
        EXPECT_NE(image, unknown) << name << " draws the stand-in circle";
        // No two names share a drawing.
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        // insert() reports false when the same bytes are already present. Repeating a name in the
        // browser list would therefore fail too.
        EXPECT_TRUE(seen.insert(bytes).second) << name << " looks like another symbol";
    }
}

TEST_F(ArchiveStyleTest, FilledVariantsInkMoreThanTheirOutlines) {
    const std::pair<const char*, const char*> pairs[] = {
        {"star", "star.fill"},
        {"gamecontroller", "gamecontroller.fill"},
        {"arrow.down.circle", "arrow.down.circle.fill"},
        {"checkmark.circle", "checkmark.circle.fill"},
        {"exclamationmark.triangle", "exclamationmark.triangle.fill"},
        {"pin", "pin.fill"},
        {"play.rectangle.on.rectangle", "play.rectangle.on.rectangle.fill"},
        {"xmark.circle", "xmark.circle.fill"},
    };
    // The filled form needs over a quarter more ink. The product is taken before the integer
    // division: an outline of 100 pixels gives 125, so the filled one needs at least 126. Writing
    // 5 / 4 on its own would give 1 and lose the margin.
    for (const auto& [outline, filled] : pairs)
        EXPECT_GT(inkedPixels(rendered(filled)), inkedPixels(rendered(outline)) * 5 / 4) << filled;
}

TEST_F(ArchiveStyleTest, SymbolsStayInsideTheirSquareAndTakeTheColour) {
    std::vector<const char*> names(std::begin(kBrowserSymbols), std::end(kBrowserSymbols));
    names.insert(names.end(), std::begin(kWindowSymbols), std::end(kWindowSymbols));
    for (const char* name : names) {
        QImage canvas(48, 48, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, which would otherwise count as stray ink.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        archive_style::paintSymbol(painter, QRectF(12, 12, 24, 24), name, QColor(0, 128, 255));
        // Painting has to finish before the pixels are read.
        painter.end();
        bool outside = false, coloured = false;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const QRgb pixel = canvas.pixel(x, y);
                if (qAlpha(pixel) == 0) continue;
                // The square covers pixels 12 to 35 in both directions, so 11 and 36 allow one
                // pixel of antialiased spill on each side. Beyond that, ink of any strength fails.
                if (x < 11 || x > 36 || y < 11 || y > 36) outside = true;
                // One fairly opaque pixel close to the requested colour is enough: red below 10,
                // green from 119 to 137, blue above 245. Faint edge pixels are passed over because
                // their colour is less exact.
                if (qAlpha(pixel) > 128 && qRed(pixel) < 10 && std::abs(qGreen(pixel) - 128) < 10 && qBlue(pixel) > 245)
                    coloured = true;
            }
        EXPECT_FALSE(outside) << name;
        EXPECT_TRUE(coloured) << name;
    }
}

TEST_F(ArchiveStyleTest, LightAndDarkComeFromTheWindowPalette) {
    struct Case {
        QColor window;
        bool light;
    };
    // A light window gets a fixed warm tint as its detail background, while a dark one keeps the
    // palette's own window colour.
    for (const auto& c : {Case{QColor(236, 236, 236), true}, Case{QColor(30, 30, 32), false}}) {
        QWidget widget;
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.light ? Qt::black : Qt::white);
        widget.setPalette(palette);
        EXPECT_EQ(archive_style::isLight(&widget), c.light);
        const QColor background = archive_style::detailBackground(&widget);
        if (c.light) {
            EXPECT_EQ(background, QColor::fromRgbF(0.984f, 0.98f, 0.969f));
        }
        else EXPECT_EQ(background, c.window);
        // Secondary text is the primary's colour, fainter.
        const QColor primary = archive_style::color(ArchiveColor::primary, &widget);
        const QColor secondary = archive_style::color(ArchiveColor::secondary, &widget);
        // rgb() leaves the alpha out, so this compares the colour alone and the next check
        // compares the strength.
        EXPECT_EQ(primary.rgb(), secondary.rgb());
        EXPECT_LT(secondary.alphaF(), primary.alphaF());
        EXPECT_NE(archive_style::color(ArchiveColor::red, &widget), archive_style::color(ArchiveColor::pink, &widget));
    }
}

TEST_F(ArchiveStyleTest, TextStylesGrowFromCaptionToLargeTitle) {
    const ArchiveTextStyle order[] = {ArchiveTextStyle::caption2, ArchiveTextStyle::footnote, ArchiveTextStyle::subheadline,
                                      ArchiveTextStyle::callout, ArchiveTextStyle::body, ArchiveTextStyle::title3,
                                      ArchiveTextStyle::title2, ArchiveTextStyle::title, ArchiveTextStyle::largeTitle};
    // Neighbours may share a size, but none may shrink. Headline and caption are not in this list;
    // they are checked below by weight, and headline by having the same pixel size as body.
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LE(archive_style::pointSize(order[i - 1]), archive_style::pointSize(order[i])) << i;
    EXPECT_EQ(archive_style::font(ArchiveTextStyle::headline).weight(), QFont::DemiBold);
    EXPECT_EQ(archive_style::font(ArchiveTextStyle::headline).pixelSize(),
              archive_style::font(ArchiveTextStyle::body).pixelSize());
    EXPECT_EQ(archive_style::font(ArchiveTextStyle::caption, QFont::Medium).weight(), QFont::Medium);
}

} // namespace
