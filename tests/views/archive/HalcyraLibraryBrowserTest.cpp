#include <gtest/gtest.h>

#include <QLayout>
#include <QStackedWidget>

#include "app/WindowTestSupport.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/ArchiveInspector.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

// The main window shows the browser while no game is selected, and is never made smaller than the browser needs;
// a game replaces it (its showing ends), and coming back shows it afresh.
TEST(HalcyraLibraryBrowser, TheBrowserIsTheWindowsContentWithoutAGameAndSetsTheWindowsMinimum) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    IsolatedWindow isolated;
    ASSERT_TRUE(isolated.open());
    EmulatorAppView& view = *isolated.view;
    CuratedArchiveView* browser = view.archiveView();
    CuratedArchiveModel& model = view.archiveBrowser();
    ASSERT_TRUE(spin_until([&] { return browser->isVisible() && model.isShown(); }));
    EXPECT_EQ(browser->geometry(), view.rect());
    // Inside the window's dark game workspace the browser keeps the application's appearance.
    EXPECT_EQ(browser->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(browser->detail()->palette().color(QPalette::Window), archive_style::detailBackground(nullptr));
    auto windowMinimum = [&] { return isolated.window->layout()->minimumSize(); };
    EXPECT_TRUE(spin_until([&] { return windowMinimum().width() >= 1100; })) << windowMinimum().width();
    EXPECT_GE(windowMinimum().height(), 720);
    EXPECT_GE(isolated.window->width(), 1100);

    // The toolbar's search field writes the search text the window shares with its server panel.
    QTest::keyClicks(browser->toolbar()->searchField(), "zel");
    EXPECT_EQ(view.state().bramblecastSearchText, "zel");
    browser->toolbar()->searchField()->clear();
    QTest::keyClicks(browser->toolbar()->searchField(), "x");
    QTest::keyClick(browser->toolbar()->searchField(), Qt::Key_Backspace);
    EXPECT_EQ(view.state().bramblecastSearchText, "");

    model.selectSection(ArchiveSection::runtimes);
    ASSERT_TRUE(spin_until([&] { return view.minimumSize() == QSize(800, 720); }));
    // The window's layout takes it up on its next pass.
    EXPECT_TRUE(spin_until([&] { return windowMinimum().width() < 1100; })) << windowMinimum().width();
    EXPECT_GE(windowMinimum().width(), 800);

    const ROMItem item = view.importPlayableROM(rom);
    view.loadLibraryItem(item, false);
    EmulationSession& session = isolated.app.session();
    ASSERT_TRUE(spin_until([&] { return session.status()->isRunning(); })) << session.status()->displayText();
    ASSERT_TRUE(spin_until([&] { return !browser->isVisible(); }));
    EXPECT_FALSE(model.isShown());
    EXPECT_EQ(view.minimumSize(), QSize(0, 0)) << "the game workspace sets no minimum of the browser's";

    view.returnToROMSelection();
    ASSERT_TRUE(spin_until([&] { return browser->isVisible() && model.isShown(); }));
    EXPECT_EQ(model.state().selectedSection, ArchiveSection::library) << "a new showing starts afresh";
    EXPECT_TRUE(spin_until([&] { return view.minimumSize() == QSize(1100, 720); }));
    EXPECT_TRUE(spin_until([&] { return model.selectedGame().has_value(); }));
    EXPECT_TRUE(browser->inspector()->isVisible());
}
