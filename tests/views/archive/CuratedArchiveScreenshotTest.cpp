#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QScreen>

#include <filesystem>
#include <optional>

#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

Bytes solid_png(QColor colour) {
    QImage image(90, 120, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

enum class Tint { none, red, green, blue };

Tint tint_of(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r > 200 && g < 50 && b < 50) return Tint::red;
    if (g > 200 && r < 50 && b < 50) return Tint::green;
    if (b > 200 && r < 50 && g < 50) return Tint::blue;
    return Tint::none;
}

// The box holding every pixel of one tint inside `area`; none when there is no such pixel.
std::optional<QRect> tint_box(const QImage& shot, const QRect& area, Tint tint) {
    std::optional<QRect> box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (tint_of(shot.pixel(x, y)) == tint) box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    return box;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

// Whether a pixel of `accent` lies between 2 and 6 pixels outside `box` at the middle of each of its four sides.
bool ringed(const QImage& shot, const QRect& box, QColor accent) {
    auto any = [&](auto point) {
        for (int d = 2; d <= 6; ++d) {
            const QPoint p = point(d);
            if (shot.rect().contains(p) && near(shot.pixelColor(p), accent)) return true;
        }
        return false;
    };
    const QPoint c = box.center();
    return any([&](int d) { return QPoint(box.left() - d, c.y()); }) &&
           any([&](int d) { return QPoint(box.right() + d, c.y()); }) &&
           any([&](int d) { return QPoint(c.x(), box.top() - d); }) &&
           any([&](int d) { return QPoint(c.x(), box.bottom() + d); });
}

} // namespace

// The real window over the real store: three local games whose cached covers are solid red, green and blue,
// imported in that order from newest to oldest. The grid shows them as 3:4 tiles in that order, the first
// selected with the accent ring, and the inspector column beside them.
TEST(CuratedArchiveScreenshot, TheGridShowsTheCachedCoversInRecentlyAddedOrderWithTheInspector) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    IsolatedWindow isolated;
    ROMLibraryStore& store = isolated.app.library();
    std::vector<ROMItem> items;
    const std::pair<const char*, QColor> covers[] = {{"Red", Qt::red}, {"Green", Qt::green}, {"Blue", Qt::blue}};
    double importedAt = 3000;
    for (const auto& [title, colour] : covers) {
        ROMItem item = ROMItem::make(title, ConsoleKind::nes, std::string(title) + ".nes", 16);
        write_file(store.storageRoot() / "ROMs" / item.fileName, std::string("rom"));
        item.cachedCoverFileName = "Covers/" + item.id.text() + ".png";
        write_file(store.storageRoot() / *item.cachedCoverFileName, solid_png(colour));
        item.importedAt = Date{importedAt};
        importedAt -= 1000;
        items.push_back(item);
    }
    // Stored out of order: the grid's order is its own.
    store.setItems({items[1], items[2], items[0]});
    ASSERT_TRUE(isolated.open());
    CuratedArchiveView* browser = isolated.view->archiveView();
    ASSERT_TRUE(spin_until([&] { return browser->isVisible() && isolated.view->archiveBrowser().selectedGame(); }));
    EXPECT_EQ(isolated.view->archiveBrowser().selectedGame()->title(), "Red");

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect detail(browser->detail()->mapToGlobal(QPoint(0, 0)), browser->detail()->size());
    const QRect inspector(browser->inspector()->mapToGlobal(QPoint(0, 0)), browser->inspector()->size());
    const QRect window(isolated.window->mapToGlobal(QPoint(0, 0)), isolated.window->size());
    QImage shot;
    std::optional<QRect> red, green, blue;
    // Covers arrive on the main loop: wait for a picture with all three.
    const bool drawn = spin_until([&] {
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        red = tint_box(shot, detail, Tint::red);
        green = tint_box(shot, detail, Tint::green);
        blue = tint_box(shot, detail, Tint::blue);
        return red && green && blue;
    });
    const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / "archive-browser-grid.png";
    fs::create_directories(saved.parent_path());
    shot.copy(window).save(QString::fromStdString(saved.string()));
    ASSERT_TRUE(drawn) << "see " << saved;

    for (const auto& [name, box] : {std::pair{"red", *red}, std::pair{"green", *green}, std::pair{"blue", *blue}}) {
        EXPECT_NEAR(double(box.width()) / box.height(), 0.75, 0.04) << name << " tile " << box.width() << "x" << box.height();
        EXPECT_GE(box.width(), 140) << name;
    }
    // One row, newest import first.
    EXPECT_LT(red->right(), green->left());
    EXPECT_LT(green->right(), blue->left());
    EXPECT_NEAR(red->top(), green->top(), 2);
    EXPECT_NEAR(green->top(), blue->top(), 2);

    const QColor accent = browser->palette().color(QPalette::Highlight);
    EXPECT_TRUE(ringed(shot, *red, accent)) << "the selected card carries the accent ring; see " << saved;
    EXPECT_FALSE(ringed(shot, *green, accent));
    EXPECT_FALSE(ringed(shot, *blue, accent));

    // The inspector column stands right of the grid and shows the selected game's (red) cover.
    EXPECT_TRUE(browser->inspector()->isVisible());
    EXPECT_GE(inspector.left(), blue->right());
    EXPECT_TRUE(tint_box(shot, inspector, Tint::red)) << "see " << saved;
}
