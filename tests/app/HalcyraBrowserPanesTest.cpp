// The library browser's panes that hold a grid, in the real window at its first size: every game is there to
// be scrolled to and seen.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>

#include <set>

#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/CuratedArchiveView.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// The rows of the grid whose whole card the screen shows as the grid draws it.
std::set<int> cards_on_screen(ArchiveGameListView* grid, QScrollArea* scroll) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect shown(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    const QRect inGrid(grid->viewport()->mapToGlobal(QPoint(0, 0)), grid->viewport()->size());
    std::set<int> seen;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        const QRect card = grid->entryRect(row).toAlignedRect();
        const QRect global(grid->viewport()->mapToGlobal(card.topLeft()), card.size());
        if (!shown.contains(global) || !inGrid.contains(global)) continue;
        const QImage own = grid->viewport()->grab(card).toImage().convertToFormat(QImage::Format_RGB32);
        if (share_alike(screen.copy(global), own.scaled(global.size())) > 0.9) seen.insert(row);
    }
    return seen;
}

} // namespace

// Seven played games at the window's first size (1280 × 820): in the library pane and in "继续游玩", after the
// inspector was closed and opened again, every card comes on the screen as the wheel scrolls the pane down.
TEST(HalcyraBrowserPanes, EveryGameOfAGridComesOnScreenAsThePaneScrolls) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    const fs::path rom = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";
    ASSERT_TRUE(fs::exists(rom)) << "the cc65 cartridge is built with the suites";
    IsolatedWindow isolated;
    for (int i = 1; i <= 7; ++i) {
        const fs::path game = isolated.home.path() / "games" / ("Played " + std::to_string(i) + ".nes");
        fs::create_directories(game.parent_path());
        fs::copy_file(rom, game);
        ROMLibraryStore& library = isolated.app.library();
        library.markPlayed(library.importROM(game));
    }
    ASSERT_TRUE(isolated.open());
    ASSERT_EQ(isolated.window->size(), QSize(1280, 820));
    CuratedArchiveView* browser = isolated.view->archiveView();
    ASSERT_TRUE(spin_until([&] { return browser->isVisible() && isolated.view->archiveBrowser().isShown(); }, 10000));

    const struct {
        ArchiveSection section;
        const char* name;
    } panes[] = {{ArchiveSection::library, "library"}, {ArchiveSection::continuePlaying, "continuePlaying"}};
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane.name);
        QListWidget* sections = browser->sidebar()->sectionList();
        const int row = static_cast<int>(pane.section);
        real_click(sections->viewport(), sections->visualItemRect(sections->item(row)).center());
        ASSERT_TRUE(spin_until([&] { return browser->pane(pane.section)->isVisible(); }, 5000));
        QScrollArea* scroll = browser->scrollArea(pane.section);
        ArchiveGameListView* grid = scroll->widget()->findChild<ArchiveGameListView*>();
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(spin_until([&] { return grid->model()->rowCount() == 7; }, 5000));
        // The inspector closed and opened again: the grid grows wider, then narrower.
        for (const bool presented : {false, true}) {
            const int before = grid->width();
            real_click(browser->toolbar()->inspectorToggle());
            ASSERT_TRUE(spin_until([&] { return presented ? grid->width() < before : grid->width() > before; }, 5000));
        }

        // The wheel turned over the pane's scroll bar, a notch at a time, down to the bottom.
        std::set<int> seen;
        const auto look = [&] {
            for (int row : cards_on_screen(grid, scroll)) seen.insert(row);
            return seen.size() == 7;
        };
        QScrollBar* bar = scroll->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        const QPoint wheel = bar->mapToGlobal(bar->rect().center());
        spin_until(look, 2000);
        for (int notch = 0; notch < 40 && bar->value() < bar->maximum(); ++notch) {
            const int before = bar->value();
            XServerScreen().scrollDown(wheel.x(), wheel.y());
            spin_until([&] { return bar->value() != before; }, 5000);
            look();
        }
        spin_until(look, 5000);
        const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / (std::string("halcyra-pane-") + pane.name + ".png");
        fs::create_directories(saved.parent_path());
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(saved.string()));
        EXPECT_EQ(seen.size(), 7u) << "screenshot at the bottom: " << saved;
    }
}
