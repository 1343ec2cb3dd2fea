
/*
 * Drives the library panel's widgets as a user would, with search text, mouse clicks and the
 * scroll bar, and reads the result back from labels, row models and the list of launched titles.
 * The tests fill the store, build a panel view over the fixture's shared models, act on it and
 * compare. A click on a row travels through the list model to the fixture's launch callback, which
 * records the title. Two of the tests guard the re-use of row widgets, where a row could show one
 * game and launch another.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ScreenPixels.h"
#include "app/LaunchTestSupport.h"
#include "app/QtTestApplication.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveStateStore.h"
#include "server/TestHTTPServer.h"
#include "support/TestSupport.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/LibraryImportModel.h"
#include "views/sidebar/LibraryViews.h"
#include "views/sidebar/SidebarTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The models hold on to the state, store and session, so those are declared ahead of them. Panel
// views are locals of the tests and are gone before the fixture's members are destroyed.
class LibraryPanelViewTest : public ::testing::Test {
protected:
    QApplication& app = qt_application();
    ScopedHome home;
    TempDir root;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ManualClock clock;
    ManualMainLoop loop{clock};
    ROMLibraryStore store;
    LibraryViewState state;
    RecordingSessionControls session;
    // Lies under the temporary home, so a test can write a save file here without touching the
    // user's own.
    BatterySaveStore batteries = BatterySaveStore::at(home.path() / ".local/share/Vestari");
    SaveStateStore states;
    std::vector<std::string> launched;
    LibraryListModel list{state, store, session,
                          [this](const ROMItem& item, bool) { launched.push_back(item.title); }, &batteries, &states};
    LibraryImportModel importer{state, store, session, loop};
    CabinetLinkState cabinet;
    UserDefaults defaults{home.path() / "defaults.json"};
    // The hooks are left empty, as these tests work with the list, its rows and the search field.
    LibraryPanelModel panelModel{state, cabinet, store, session, defaults, {}};

    // Keeps the order in which the panel gives its headers, so a comparison checks the order of
    // sections as well as their presence.
    std::vector<std::string> headerIDs(const LibraryPanelView& panel) {
        std::vector<std::string> ids;
        for (auto* header : panel.sectionHeaders()) ids.push_back(header->property("sectionID").toString().toStdString());
        return ids;
    }
};

TEST_F(LibraryPanelViewTest, ShowsSectionsSearchesAndLaunchesFromARow) {
    // Built while the store still holds nothing, to see the empty state. The null argument leaves
    // out the cover cache.
    LibraryPanelView empty(panelModel, list, importer, state, nullptr);
    EXPECT_NE(empty.findChild<QLabel*>("EmptyLibraryTitle"), nullptr);
    EXPECT_EQ(empty.findChild<QLabel*>("LibraryCountLabel")->text(), "0");

    auto items = twelveItemLibrary();
    // The played date and the save file are both in place before the panel is built, and the date
    // is set on the local copy before setItems hands it over.
    items[0].lastPlayedAt = Date::now();
    write_file(batteries.saveURL(items[0]), std::string("sram"));
    store.setItems(items);
    LibraryPanelView panel(panelModel, list, importer, state, nullptr);
    panel.resize(520, 900);
    // The comparison is exact: twelve games give eight sections, and the game with a played date
    // adds no section of its own.
    EXPECT_EQ(headerIDs(panel), (std::vector<std::string>{"console-nes", "console-32x", "console-gba", "console-ngc",
                                                          "console-model3", "arcade-cps2", "arcade-naomi2", "arcade-psikyo"}));
    // The picture is left in the build tree for a person to look at; no check reads it.
    const auto shot = std::filesystem::path(VESTARI_BINARY_DIR) / "Testing" / "library-panel.png";
    std::filesystem::create_directories(shot.parent_path());
    panel.grab().save(QString::fromStdString(shot.string()));
    // The played game's row has its battery chip, the symbol drawn before the text.
    QLabel* chip = nullptr;
    // The panel is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the chip would appear if the panel did.
    for (auto* candidate : panel.findChildren<QLabel*>("SaveChip"))
        if (candidate->property("symbol").toString() == "battery.100" && candidate->isVisibleTo(&panel)) chip = candidate;
    ASSERT_NE(chip, nullptr);
    // Drawn over the panel's dark colour, as it shows.
    QImage drawnChip(chip->size(), QImage::Format_RGB32);
    drawnChip.fill(QColor(0x1c, 0x1e, 0x24));
    // DrawChildren without the window background flag keeps the dark fill from being painted over.
    chip->render(&drawnChip, QPoint(), QRegion(), QWidget::DrawChildren);
    // The strip covers columns 6 to 18, where the symbol belongs. The pixel at x = 2, half-way
    // down, gives the chip's own background to compare with, so the chip's tint does not pass for
    // a symbol.
    EXPECT_GT(inkAgainst(drawnChip.copy(6, 0, 13, drawnChip.height()), drawnChip.pixel(2, drawnChip.height() / 2)), 10);

    // The title of the game found is "Metroid Prime", so the match comes from its platform and not
    // from its name. The label then reads matches over total, 1 of 12.
    panel.searchField()->setText("ngc");
    EXPECT_EQ(panel.findChild<QLabel*>("LibraryCountLabel")->text(), "1/12");
    EXPECT_EQ(headerIDs(panel), std::vector<std::string>{"console-ngc"});
    ROMRowView* row = panel.rowFor(items[2].id);
    ASSERT_NE(row, nullptr);
    // Set by hand so that the false read after the click proves that the click closed the panel.
    state.isLibraryPanelPresented = true;
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(launched, std::vector<std::string>{"Metroid Prime"});
    EXPECT_FALSE(state.isLibraryPanelPresented);

    panel.searchField()->setText("zzz");
    EXPECT_NE(panel.findChild<QLabel*>("NoMatchesLabel"), nullptr);
}

TEST_F(LibraryPanelViewTest, ARowShowsItsCachedCoverWithoutAskingTheServer) {
    TestHTTPServer server;
    TestHTTPServer::Response png;
    png.headers = {{"Content-Type", "image/png"}};
    QImage picture(4, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    png.body.assign(encoded.constData(), encoded.constData() + encoded.size());
    // The server could really answer with this picture, so a stray request would succeed and be
    // seen in the request log instead of passing unnoticed.
    server.route("/covers/1.png", png);

    ROMItem item = ROMItem::make("Served", ConsoleKind::nes, "served.nes", 1);
    item.sourceKind = ROMSourceKind::bramblecast;
    item.sourceServerURL = server.baseURL();
    item.remoteCoverURL = "covers/1.png";
    // The name is relative to the storage root, and the file is written there before the panel
    // looks for it.
    item.cachedCoverFileName = "Covers/" + item.id.text() + ".png";
    write_file(root.path() / *item.cachedCoverFileName, png.body);
    store.setItems({item});

    WorkerPool workers(1);
    CoverImageLoader loader(loop, workers);
    CoverPixmapCache covers(&loader);
    LibraryPanelView panel(panelModel, list, importer, state, &covers);
    ROMRowView* row = panel.rowFor(item.id);
    ASSERT_NE(row, nullptr);
    auto* thumbnail = row->findChild<GameCoverThumbnailView*>();
    ASSERT_NE(thumbnail, nullptr);
    // The test has not run the main loop yet, so the cached cover must already be in place when
    // the panel has been built.
    EXPECT_FALSE(thumbnail->showsPlaceholder());
    // The worker runs on a real thread that the manual clock does not control. The wait gives a
    // request time to reach the server before the log is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    loop.runPending();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LibraryPanelViewTest, CollapsedSectionsHideTheirRowsAndLoadingDisablesThem) {
    store.setItems(twelveItemLibrary());
    LibraryPanelView panel(panelModel, list, importer, state, nullptr);
    // The panel already exists, so these changes test refresh() and not the first build. A
    // collapsed section has no row at all, while the GBA row stays but is disabled.
    state.collapsedLibrarySections.insert("console-nes");
    session.loading = true;
    panel.refresh();
    EXPECT_EQ(panel.rowFor(store.items()[0].id), nullptr);
    ROMRowView* gba = panel.rowFor(store.items()[11].id);
    ASSERT_NE(gba, nullptr);
    EXPECT_FALSE(gba->isEnabled());
    EXPECT_TRUE(gba->row().isSelected == false);
}

// Rows are re-used across searches: a row now showing another game must show and launch that game.
TEST_F(LibraryPanelViewTest, ARowReusedByAnotherSearchShowsAndLaunchesItsNewGame) {
    const auto items = twelveItemLibrary();
    store.setItems(items);
    LibraryPanelView panel(panelModel, list, importer, state, nullptr);
    panel.resize(520, 900);
    // Returns null without a failure when the game has no row, and leaves that to the caller. The
    // checks are EXPECT because ASSERT cannot be used in a lambda that returns a value.
    const auto shown = [&](const ROMItem& item) -> ROMRowView* {
        ROMRowView* row = panel.rowFor(item.id);
        if (!row) return nullptr;
        EXPECT_EQ(row->row().item.id, item.id);
        EXPECT_EQ(row->findChild<QLabel*>("ROMRowTitle")->text().toStdString(), item.title);
        EXPECT_EQ(row->findChild<QLabel*>("FavoriteStar")->isVisibleTo(row), item.isFavorite) << item.title;
        return row;
    };
    const ROMItem& zelda = items[7];
    const ROMItem& game10 = items[0];
    struct Step {
        const char* search;
        const ROMItem& launched;
        const ROMItem* absent;
    };
    // The rows go from one match to the full list and back, so widgets have to change games in
    // both directions. With an empty search nothing is filtered out, hence no absent game in the
    // middle step.
    const Step steps[] = {{"zelda", zelda, &game10}, {"", game10, nullptr}, {"zelda", zelda, &game10}};
    for (const Step& step : steps) {
        panel.searchField()->setText(step.search);
        if (step.absent) {
            EXPECT_EQ(panel.rowFor(step.absent->id), nullptr) << step.search;
        }
        ROMRowView* row = shown(step.launched);
        ASSERT_NE(row, nullptr) << step.search;
        // Cleared for each round, so a launch left from the step before cannot satisfy the check
        // below.
        launched.clear();
        state.isLibraryPanelPresented = true;
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(launched, std::vector<std::string>{step.launched.title}) << step.search;
        app.processEvents();
    }
    // Every listed row shows its own game after the rounds of re-binding.
    for (const ROMItem& item : items) shown(item);
}

} // namespace

namespace {
// The rows in sight of the list, top to bottom, found at their places on the screen as a pointer would.
std::vector<ROMRowView*> rowsInSight(QScrollArea* scroll) {
    std::vector<ROMRowView*> rows;
    QWidget* viewport = scroll->viewport();
    // Steps of 6 pixels are far smaller than a row, so none is stepped over. A row 72 pixels high
    // is hit 12 times in succession and added once, because it is compared with the last one
    // found. A row cut off at an edge counts too.
    for (int y = 1; y < viewport->height(); y += 6) {
        // childAt() gives the innermost widget, often a label, so the climb goes up to the row
        // that holds it. Between rows or on a header the climb ends at null and nothing is added.
        QWidget* hit = viewport->childAt(viewport->width() / 2, y);
        while (hit && !qobject_cast<ROMRowView*>(hit)) hit = hit->parentWidget();
        auto* row = qobject_cast<ROMRowView*>(hit);
        if (row && (rows.empty() || rows.back() != row)) rows.push_back(row);
    }
    return rows;
}

// A long library scrolled from end to end: a screenful of rows at any time, each showing, in display order,
// the game the rules put there, and a click on one launches the game it shows.
TEST_F(LibraryPanelViewTest, ALongLibraryScrollsThroughAScreenfulOfRowsInDisplayOrder) {
    std::vector<ROMItem> games;
    const ConsoleKind consoles[] = {ConsoleKind::nes, ConsoleKind::gba, ConsoleKind::md};
    // The remainder spreads the games evenly, 1000 to a console, so neighbours in this vector do
    // not end up as neighbours in the sections.
    for (int i = 0; i < 3000; ++i)
        games.push_back(libraryItem("Game " + std::to_string(i), consoles[i % 3], "game" + std::to_string(i) + ".bin",
                                    1000, i % 250 == 0));
    // One long title wraps to two lines: rows are not all of one height.
    games[3].title = "A game whose title is long enough to wrap onto a second line in the panel's list";
    store.setItems(games);
    // The expected order comes from the same rules the list uses, with an empty search, flattened
    // across the sections. The test thus checks that the view follows the rules, not what the
    // rules are.
    std::vector<std::string> order;
    for (const auto& section : LibraryListModel::sections(store.items(), ""))
        for (const ROMItem& item : section.items) order.push_back(item.title);

    LibraryPanelView panel(panelModel, list, importer, state, nullptr);
    panel.resize(520, 720);
    panel.show();
    // Rows are found by their place on the screen, so the window must really be up before places
    // are read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, window_wait_ms));
    auto* scroll = panel.findChild<QScrollArea*>("LibraryListScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    app.processEvents();
    // The bar spans every game from the start: a row is at least its cover and padding high.
    EXPECT_GE(bar->maximum(), 3000 * (52 + 20));
    // Kept for the whole loop: the bar's range must not change as rows come into sight, even past
    // the taller wrapped one, or the same value would mean another place.
    const int end = bar->maximum();
    const std::vector<int> places = {0, end / 3, end / 2, end * 2 / 3, end};
    for (const int place : places) {
        SCOPED_TRACE("scrolled to " + std::to_string(place) + " of " + std::to_string(end));
        bar->setValue(place);
        app.processEvents();
        app.processEvents();
        EXPECT_EQ(bar->maximum(), end);
        const auto rows = rowsInSight(scroll);
        ASSERT_FALSE(rows.empty());
        // findChildren() counts hidden rows as well, so this limits the widgets that exist and not
        // just those in sight. At 72 pixels or more a row, about ten fit in the 720 pixel panel,
        // which leaves room for spares.
        EXPECT_LE(panel.findChildren<ROMRowView*>().size(), 40);
        std::vector<std::string> shown;
        for (ROMRowView* row : rows) {
            EXPECT_EQ(row->findChild<QLabel*>("ROMRowTitle")->text().toStdString(), row->row().item.title);
            shown.push_back(row->row().item.title);
        }
        // The top title fixes the place in the expected order, and the whole run after it must
        // then match. A skipped, repeated or swapped row breaks the comparison.
        const auto first = std::find(order.begin(), order.end(), shown.front());
        ASSERT_NE(first, order.end());
        const auto at = static_cast<std::size_t>(first - order.begin());
        // Checked before the range below is formed, since an iterator moved past the end would be
        // undefined behaviour.
        ASSERT_LE(at + shown.size(), order.size());
        EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(shown.size())), shown);
        if (place == 0) {
            EXPECT_EQ(shown.front(), order.front());
        }
        if (place == end) {
            EXPECT_EQ(shown.back(), order.back());
        }
    }

    // Scrolled on by one row, a game still in sight keeps its row: a focused row still holds its game.
    bar->setValue(end / 2);
    app.processEvents();
    const auto before = rowsInSight(scroll);
    ASSERT_GE(before.size(), 3u);
    // The second row is taken because the first may leave the list when it moves on by one row.
    ROMRowView* kept = before[1];
    const std::string keptTitle = kept->row().item.title;
    bar->setValue(bar->value() + kept->height() + 8);
    app.processEvents();
    const auto after = rowsInSight(scroll);
    // The widget and its title are checked together: it is not enough that the game is still in
    // sight if another widget now shows it.
    EXPECT_EQ(kept->row().item.title, keptTitle);
    EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end());

    // Half-way down, the row in the middle of the list launches the game it shows.
    bar->setValue(bar->maximum() / 2);
    app.processEvents();
    const auto rows = rowsInSight(scroll);
    ASSERT_GE(rows.size(), 2u);
    // With nine rows this is index 4, away from the edges, so the point clicked is in sight.
    ROMRowView* middle = rows[rows.size() / 2];
    // Read from the label and before the click, so the launch is compared with what the user saw,
    // not with the row's model.
    const std::string title = middle->findChild<QLabel*>("ROMRowTitle")->text().toStdString();
    launched.clear();
    state.isLibraryPanelPresented = true;
    QTest::mouseClick(middle, Qt::LeftButton, {}, middle->rect().center());
    EXPECT_EQ(launched, std::vector<std::string>{title});
}
} // namespace
