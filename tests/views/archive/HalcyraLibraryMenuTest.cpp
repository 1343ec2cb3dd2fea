#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QMenuBar>
#include <QStackedWidget>

#include <map>

#include "app/WindowTestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Pixels of a menu row's title that stand out from the row's own background: the glyphs of its text. The
// shortcuts share a column at the right edge, as wide as the widest; left of it (inside the frame) is the title.
int glyph_pixels(const QImage& image, QRect row, int shortcutColumn) {
    row.adjust(3, 2, 0, -2); // inside the menu frame
    row.setWidth(std::max(1, row.width() - shortcutColumn - 24));
    std::map<QRgb, int> counts;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    int glyphs = 0;
    for (const auto& [colour, count] : counts)
        if (std::abs(qGray(colour) - qGray(background)) > 60) glyphs += count;
    return glyphs;
}

} // namespace

TEST(HalcyraLibraryMenu, TheWindowListsTheLibraryMenuAfterTheDiskMenuAndDrawsItsThreeRows) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    QMenuBar* bar = isolated.window->menuBar();
    std::vector<std::string> titles;
    for (QAction* action : bar->actions()) titles.push_back(action->text().toStdString());
    const auto disk = std::find(titles.begin(), titles.end(), "PC-98 Disk");
    ASSERT_NE(disk, titles.end());
    ASSERT_NE(disk + 1, titles.end());
    ASSERT_EQ(*(disk + 1), "游戏库") << ::testing::PrintToString(titles);
    QAction* libraryAction = bar->actions()[static_cast<int>(disk - titles.begin()) + 1];
    QMenu* menu = libraryAction->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu, isolated.window->archiveCommands()->searchAction()->parent());

    bar->setActiveAction(libraryAction); // opens it as a click on its title does
    ASSERT_TRUE(spin_until([&] { return menu->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, window_wait_ms));
    const std::vector<QAction*> rows = {isolated.window->archiveCommands()->searchAction(),
                                        isolated.window->archiveCommands()->inspectorAction(),
                                        isolated.window->archiveCommands()->settingsAction()};
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage shot;
    std::vector<int> glyphs(rows.size(), 0);
    // The first grab can come before the menu is painted: wait for a picture with text in every row.
    const bool drawn = spin_until([&] {
        const QPoint origin = menu->mapToGlobal(QPoint(0, 0));
        shot = screen->grabWindow(0, origin.x(), origin.y(), menu->width(), menu->height())
                   .toImage()
                   .convertToFormat(QImage::Format_RGB32);
        if (shot.size() != menu->size()) return false;
        const QFontMetrics metrics(menu->font());
        int shortcutColumn = 0;
        for (QAction* row : rows)
            shortcutColumn =
                std::max(shortcutColumn, metrics.horizontalAdvance(row->shortcut().toString(QKeySequence::NativeText)));
        for (std::size_t i = 0; i < rows.size(); ++i)
            glyphs[i] = glyph_pixels(shot, menu->actionGeometry(rows[i]), shortcutColumn);
        return std::all_of(glyphs.begin(), glyphs.end(), [](int n) { return n > 40; });
    });
    const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / "halcyra-library-menu.png";
    fs::create_directories(saved.parent_path());
    shot.save(QString::fromStdString(saved.string()));
    EXPECT_TRUE(drawn) << "glyph pixels per row: " << glyphs[0] << ", " << glyphs[1] << ", " << glyphs[2] << "; see "
                       << saved;
    menu->close();
}

TEST(HalcyraLibraryMenu, TheWindowFeedsItsBrowserModelAndRoutesTheMenuToIt) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    CuratedArchiveModel& browser = isolated.view->archiveBrowser();
    EXPECT_TRUE(browser.archiveGames().empty());
    const ROMItem item = isolated.view->importPlayableROM(rom);
    ASSERT_TRUE(spin_until([&] { return browser.archiveGames().size() == 1; }));
    EXPECT_EQ(browser.archiveGames()[0].id(), "local:" + item.id.text());

    // The window shows the browser while no game is selected; hidden, the menu changes nothing. Shown again,
    // the settings command opens the settings section.
    CuratedArchiveView* shown = isolated.view->archiveView();
    ASSERT_TRUE(spin_until([&] { return shown->isVisible() && browser.isShown(); }));
    shown->hide();
    EXPECT_FALSE(browser.isShown());
    isolated.window->archiveCommands()->settingsAction()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.state().selectedSection, ArchiveSection::library);
    shown->show();
    ASSERT_TRUE(spin_until([&] { return browser.state().selectedGameID.has_value(); }));
    isolated.window->archiveCommands()->settingsAction()->trigger();
    EXPECT_TRUE(spin_until([&] { return browser.state().selectedSection == ArchiveSection::settings; }));
    EXPECT_TRUE(spin_until([&] { return shown->detail()->currentWidget() == shown->scrollArea(ArchiveSection::settings); }));

    // A display choice made in the browser is the main window's setting too.
    browser.settings().setPPSSPPDisplayScale(PPSSPPDisplayScale::triple);
    EXPECT_EQ(isolated.view->settings().ppssppDisplayScale(), PPSSPPDisplayScale::triple);
}
